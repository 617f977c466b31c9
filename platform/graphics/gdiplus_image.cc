#include "platform/graphics/gdiplus_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace Gdiplus {

const CLSID ImageEncoderPNG = {0x6f0d3c59, 0x3a51, 0x4d7e, {0x9b, 0x84, 0x2e, 0x61, 0xc0, 0x4a, 0x7d, 0x15}};

struct GpImage {
  GdkPixbuf* pixbuf = nullptr;
  REAL dpiX = 0, dpiY = 0;
  ~GpImage() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

namespace {

constexpr size_t kReadPiece = 65536;

struct LoadState {
  bool tooLarge = false;
};

// Called with the size from the picture's header, before the decoder takes
// pixel memory: a picture beyond the limit is cut to no size, which makes
// the decoder stop.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* state = static_cast<LoadState*>(data);
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kImageMaxPixels) {
    state->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

REAL OptionDpi(GdkPixbuf* pixbuf, const char* key) {
  const char* value = gdk_pixbuf_get_option(pixbuf, key);
  if (!value) return 0;
  char* end = nullptr;
  const double dpi = std::strtod(value, &end);
  return end != value && dpi > 0 && dpi < 1e6 ? static_cast<REAL>(dpi) : 0;
}

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// A Windows bitmap's resolution, which the decoder does not report: pixels
// per metre in its info header (the header is at least 40 bytes long
// whenever it holds them).
void BitmapHeaderDpi(const std::string& head, REAL* dpiX, REAL* dpiY) {
  if (head.size() < 54 || head[0] != 'B' || head[1] != 'M' || Le32(head, 14) < 40) return;
  const int32_t x = static_cast<int32_t>(Le32(head, 38)), y = static_cast<int32_t>(Le32(head, 42));
  if (x > 0 && y > 0) {
    *dpiX = static_cast<REAL>(x * 0.0254);
    *dpiY = static_cast<REAL>(y * 0.0254);
  }
}

// The decoder of Windows bitmaps takes the info header's length, the
// colour table's entries and the offset of the pixel data as the header
// states them, each as memory to hold what comes before, before it reports
// the picture's size: a bitmap whose header states a length no info header
// has, a table of more than 256 colours or data more than 1 MiB in is no
// picture to decode (a few bytes of header would take gigabytes).
bool PlausibleBitmapHeader(const std::string& head) {
  if (head.size() < 18 || head[0] != 'B' || head[1] != 'M') return true;
  if (Le32(head, 10) > (1u << 20)) return false;
  const uint32_t infoSize = Le32(head, 14);
  static const uint32_t kInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), infoSize) == std::end(kInfoSizes)) return false;
  return infoSize < 40 || head.size() < 50 || Le32(head, 46) <= 256;
}

// Whether a bitmap holds all its rows: an uncompressed one from its data
// offset |height| rows of whole 32-bit words; run-length data (which states
// no length) its end-of-bitmap mark.
bool BitmapComplete(const std::string& head, const std::string& tail, uint64_t total) {
  if (head.size() < 26) return false;
  const uint32_t infoSize = Le32(head, 14);
  int64_t width, height;
  unsigned bits, compression = 0;
  if (infoSize < 40) {
    width = uint8_t(head[18]) | uint8_t(head[19]) << 8;
    height = uint8_t(head[20]) | uint8_t(head[21]) << 8;
    bits = uint8_t(head[24]) | uint8_t(head[25]) << 8;
  } else {
    if (head.size() < 34) return false;
    width = static_cast<int32_t>(Le32(head, 18));
    height = static_cast<int32_t>(Le32(head, 22));
    bits = uint8_t(head[28]) | uint8_t(head[29]) << 8;
    compression = Le32(head, 30);
  }
  if (compression == 1 || compression == 2) {  // the mark ends the data, padding after it aside
    const size_t end = tail.find_last_not_of('\0');
    return end != std::string::npos && end >= 1 && tail[end] == 1 && tail[end - 1] == 0;
  }
  if (compression != 0 && compression != 3) return true;  // 3: bit fields, uncompressed
  const uint64_t stride = (uint64_t(width < 0 ? -width : width) * bits + 31) / 32 * 4;
  return total >= uint64_t(Le32(head, 10)) + stride * uint64_t(height < 0 ? -height : height);
}

// Whether the picture's data reaches its format's end mark: the decoder
// draws what a cut-off PNG, JPEG, GIF or bitmap holds and leaves the rest
// blank.
bool ReachesEnd(GdkPixbufLoader* loader, const std::string& head, const std::string& tail, uint64_t total) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  const std::string kind = name ? name : "";
  g_free(name);
  if (kind == "png") {
    static const char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xAE', '\x42', '\x60', '\x82'};
    return tail.find(std::string(kEnd, sizeof kEnd)) != std::string::npos;
  }
  if (kind == "jpeg") return tail.find("\xFF\xD9") != std::string::npos;
  if (kind == "gif") return tail.find(';') != std::string::npos;
  if (kind == "bmp") return BitmapComplete(head, tail, total);
  return true;
}

void PngSink(png_structp png, png_bytep data, png_size_t n) {
  auto* stream = static_cast<IStream*>(png_get_io_ptr(png));
  while (n > 0) {
    const ULONG piece = n > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n);
    ULONG written = 0;
    if (FAILED(stream->Write(data, piece, &written)) || written == 0) png_error(png, "stream write failed");
    data += written;
    n -= written;
  }
}
void PngFlush(png_structp) {}

}  // namespace

Status GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  if (!stream || !image) return InvalidParameter;
  *image = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (!loader) return OutOfMemory;
  LoadState state;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &state);
  std::string head, tail;
  Status status = Ok;
  uint64_t total = 0;
  bool decoding = true;
  // The first bytes are held until the header can be judged.
  std::string pending;
  bool judged = false;
  auto feed = [&](const unsigned char* data, size_t n) {
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, data, n, &error)) {
      if (error) g_error_free(error);
      decoding = false;
      status = state.tooLarge ? ValueOverflow : UnknownImageFormat;
      return false;
    }
    if (state.tooLarge) {
      status = ValueOverflow;
      return false;
    }
    return true;
  };
  auto judge = [&] {
    judged = true;
    if (PlausibleBitmapHeader(head)) return true;
    decoding = false;
    status = UnknownImageFormat;
    return false;
  };
  unsigned char buffer[kReadPiece];
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(buffer, sizeof buffer, &got))) {
      status = Win32Error;
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > kImageMaxEncodedBytes) {
      status = ValueOverflow;
      break;
    }
    if (head.size() < 64) head.append(reinterpret_cast<char*>(buffer), std::min<size_t>(got, 64 - head.size()));
    tail.append(reinterpret_cast<char*>(buffer), got);
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    if (!judged) {
      pending.append(reinterpret_cast<char*>(buffer), got);
      if (head.size() < 64) continue;
      if (!judge()) break;
      const bool fed = feed(reinterpret_cast<const unsigned char*>(pending.data()), pending.size());
      std::string().swap(pending);
      if (!fed) break;
      continue;
    }
    if (!feed(buffer, got)) break;
  }
  if (status == Ok && !judged && judge() && !pending.empty())
    feed(reinterpret_cast<const unsigned char*>(pending.data()), pending.size());
  GError* error = nullptr;
  const gboolean closed = gdk_pixbuf_loader_close(loader, &error);
  if (error) g_error_free(error);
  if (status == Ok && state.tooLarge) status = ValueOverflow;
  if (status == Ok && (!closed || !decoding || !ReachesEnd(loader, head, tail, total))) status = UnknownImageFormat;
  GdkPixbuf* pixbuf = status == Ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (status == Ok && !pixbuf) status = UnknownImageFormat;
  if (status == Ok && (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
                       gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
                       gdk_pixbuf_get_n_channels(pixbuf) != (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3))) {
    status = UnknownImageFormat;
  }
  if (status != Ok) {
    g_object_unref(loader);
    return status;
  }
  auto* out = new (std::nothrow) GpImage;
  if (!out) {
    g_object_unref(loader);
    return OutOfMemory;
  }
  out->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  g_object_unref(loader);
  out->dpiX = OptionDpi(out->pixbuf, "x-dpi");
  out->dpiY = OptionDpi(out->pixbuf, "y-dpi");
  if (out->dpiX == 0 || out->dpiY == 0) BitmapHeaderDpi(head, &out->dpiX, &out->dpiY);
  *image = out;
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(gdk_pixbuf_get_width(image->pixbuf));
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(gdk_pixbuf_get_height(image->pixbuf));
  return Ok;
}

Status GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi) {
  if (!image || !dpi) return InvalidParameter;
  *dpi = image->dpiX;
  return Ok;
}

Status GdipGetImageVerticalResolution(GpImage* image, REAL* dpi) {
  if (!image || !dpi) return InvalidParameter;
  *dpi = image->dpiY;
  return Ok;
}

Status GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const void* parameters) {
  if (!image || !stream || !encoder || parameters) return InvalidParameter;
  if (!IsEqualGUID(*encoder, ImageEncoderPNG)) return FileNotFound;
  GdkPixbuf* pixbuf = image->pixbuf;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return OutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return OutOfMemory;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Win32Error;
  }
  png_set_write_fn(png, stream, PngSink, PngFlush);
  // Fast compression: the picture is written once per job, but on the
  // job's first page.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image->dpiX > 0 && image->dpiY > 0) {
    png_set_pHYs(png, info, static_cast<png_uint_32>(image->dpiX / 0.0254 + 0.5),
                 static_cast<png_uint_32>(image->dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + size_t(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return Ok;
}

}  // namespace Gdiplus
