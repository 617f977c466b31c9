// PNG frames through libpng, in the image's own format: palette images stay
// indexed (1, 2, 4, 8 bits), grey stays grey (BlackWhite, 2, 4, 8, 16
// bits), colour becomes BGR/BGRA at 8 bits and RGB/RGBA at 16 bits (samples
// little-endian); grey with alpha and a transparent colour (tRNS) become
// the matching alpha format.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/graphics/wic_image.h"

namespace wic {
namespace {

// The largest side libpng is asked to read; the frame byte limit applies too.
constexpr png_uint_32 kMaxSide = 1u << 20;

struct Reader {
  const BYTE* data;
  size_t size;
  size_t at;
};

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->size - r->at) png_error(png, "truncated");
  std::memcpy(out, r->data + r->at, n);
  r->at += n;
}

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Guard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Guard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Chooses the transforms and the format; false for a layout not handled.
bool ChooseFormat(png_structp png, png_infop info, WICPixelFormatGUID* format) {
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    switch (depth) {
      case 1: *format = GUID_WICPixelFormat1bppIndexed; return true;
      case 2: *format = GUID_WICPixelFormat2bppIndexed; return true;
      case 4: *format = GUID_WICPixelFormat4bppIndexed; return true;
      case 8: *format = GUID_WICPixelFormat8bppIndexed; return true;
      default: return false;
    }
  }
  if (depth == 16) png_set_swap(png);
  if (type == PNG_COLOR_TYPE_GRAY && !trns) {
    switch (depth) {
      case 1: *format = GUID_WICPixelFormatBlackWhite; return true;
      case 2: *format = GUID_WICPixelFormat2bppGray; return true;
      case 4: *format = GUID_WICPixelFormat4bppGray; return true;
      case 8: *format = GUID_WICPixelFormat8bppGray; return true;
      case 16: *format = GUID_WICPixelFormat16bppGray; return true;
      default: return false;
    }
  }
  const bool alpha = trns || (type & PNG_COLOR_MASK_ALPHA);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (depth == 16) {
    *format = alpha ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat48bppRGB;
  } else {
    png_set_bgr(png);
    *format = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  }
  return true;
}

// Everything that may long-jump lives here, with no object to destroy.
HRESULT Decode(Guard* g, Reader* reader, DecodedImage* image, png_bytep* rows, size_t rowCount) {
  if (setjmp(png_jmpbuf(g->png))) return image->pixels.empty() ? WINCODEC_ERR_BADHEADER : WINCODEC_ERR_BADIMAGE;
  png_set_read_fn(g->png, reader, ReadData);
  png_set_user_limits(g->png, kMaxSide, kMaxSide);
  // An index past the palette is the printer's to resolve, not an error.
  png_set_check_for_invalid_index(g->png, 0);
  png_read_info(g->png, g->info);
  const png_uint_32 width = png_get_image_width(g->png, g->info);
  const png_uint_32 height = png_get_image_height(g->png, g->info);
  if (!rows) return S_OK;  // the sizing pass
  if (height > rowCount) return WINCODEC_ERR_BADHEADER;
  WICPixelFormatGUID format;
  if (!ChooseFormat(g->png, g->info, &format)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (png_get_interlace_type(g->png, g->info) != PNG_INTERLACE_NONE) png_set_interlace_handling(g->png);
  png_read_update_info(g->png, g->info);
  HRESULT hr = AllocatePixels(image, width, height, format);
  if (FAILED(hr)) return hr;
  if (png_get_rowbytes(g->png, g->info) != image->stride) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(g->png, g->info, &colors, &count) && png_get_color_type(g->png, g->info) == PNG_COLOR_TYPE_PALETTE) {
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_get_tRNS(g->png, g->info, &alphas, &alphaCount, nullptr);
    image->palette.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const WICColor a = i < alphaCount ? alphas[i] : 255;
      image->palette[i] = a << 24 | WICColor(colors[i].red) << 16 | WICColor(colors[i].green) << 8 | colors[i].blue;
    }
  }
  png_uint_32 ppmX = 0, ppmY = 0;
  int unitType = 0;
  if (png_get_pHYs(g->png, g->info, &ppmX, &ppmY, &unitType) && unitType == PNG_RESOLUTION_METER) {
    image->dpiX = ppmX * 0.0254;
    image->dpiY = ppmY * 0.0254;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(g->png, g->info, &name, &compression, &profile, &profileLength) && profile && profileLength)
    image->profile.assign(profile, profile + profileLength);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image->pixels.data() + size_t(y) * image->stride;
  png_read_image(g->png, rows);
  png_read_end(g->png, nullptr);
  return S_OK;
}

HRESULT NewReader(Guard* g) {
  g->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!g->png) return E_OUTOFMEMORY;
  g->info = png_create_info_struct(g->png);
  return g->info ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

bool IsPng(const BYTE* data, size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

HRESULT DecodePng(const BYTE* data, size_t size, DecodedImage* image) {
  // A first pass reads the header only, so that the row table is sized from
  // a height libpng has checked.
  size_t height = 0;
  {
    Guard g;
    HRESULT hr = NewReader(&g);
    if (FAILED(hr)) return hr;
    Reader reader{data, size, 0};
    hr = Decode(&g, &reader, image, nullptr, 0);
    if (FAILED(hr)) return hr;
    height = png_get_image_height(g.png, g.info);
  }
  if (height == 0 || height > kMaxSide) return WINCODEC_ERR_BADHEADER;
  std::vector<png_bytep> rows;
  try {
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  Guard g;
  HRESULT hr = NewReader(&g);
  if (FAILED(hr)) return hr;
  Reader reader{data, size, 0};
  return Decode(&g, &reader, image, rows.data(), rows.size());
}

}  // namespace wic
