// The PWG Raster encoder: one raster page per printed page, written with the
// libcups raster writer. The page header comes from the page's DEVMODE and
// device values: media size (the paper as fed, portrait), resolution, colour
// space and bits (sgray or srgb at the device's bits per sample; black_1 at
// one bit), duplex and tumble, copies. The converter draws each page on the
// encoder's raster device, which renders it at the page's resolution, turned
// onto the paper as fed; the rows are converted to the header's colour space
// and depth band by band.
#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "maker/draw/raster_device.h"
#include "maker/encoders/encoder_guard.h"

namespace {

struct PwgEncoder {
  EncoderSink sink;
  cups_raster_t* raster = nullptr;
  bool failed = false;
  bool pageOpen = false;
  cups_page_header2_t header{};
  int quarterTurns = 0;  // the page onto the paper, counter-clockwise
  xpsdraw::RasterDevice device;
};

ssize_t WriteRaster(void* context, unsigned char* data, size_t size) {
  auto* e = static_cast<PwgEncoder*>(context);
  if (e->sink.write(e->sink.context, data, size) != 0) {
    e->failed = true;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

void* Open(const EncoderSink* sink, const EncoderJob*) {
  auto* e = new PwgEncoder();
  e->sink = *sink;
  e->raster = cupsRasterOpenIO(WriteRaster, e, CUPS_RASTER_WRITE_PWG);
  if (!e->raster) {
    delete e;
    return nullptr;
  }
  return e;
}

const char* PwgType(const EncoderPage& p) {
  if (p.bitsPerPixel == 1) return "black_1";
  if (p.bitsPerPixel == 16) return p.color ? "srgb_16" : "sgray_16";
  return p.color ? "srgb_8" : "sgray_8";
}

const char* Sides(int32_t duplex) {
  switch (duplex) {
    case DMDUP_VERTICAL: return "two-sided-long-edge";
    case DMDUP_HORIZONTAL: return "two-sided-short-edge";
    default: return "one-sided";
  }
}

// The quarter turns that put the page onto the paper as fed (portrait): a
// landscape page turns by the device's rotation (270 unless it says 90), a
// portrait page stays or turns half way round.
int QuarterTurns(const EncoderPage& p) {
  if (p.landscape) return p.rotationDegrees == 90 ? 1 : 3;
  return p.rotationDegrees == 180 ? 2 : 0;
}

cups_orient_t Orientation(int quarterTurns) {
  switch (quarterTurns) {
    case 1: return CUPS_ORIENT_90;
    case 2: return CUPS_ORIENT_180;
    case 3: return CUPS_ORIENT_270;
    default: return CUPS_ORIENT_0;
  }
}

int32_t BeginPage(void* encoder, const EncoderPage* p) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  if (e->pageOpen || p->widthMicrons <= 0 || p->heightMicrons <= 0 || p->resolutionX <= 0 || p->resolutionY <= 0)
    return -1;
  // The paper as it is fed: portrait; a landscape page is turned onto it.
  int32_t width = p->widthMicrons, height = p->heightMicrons;
  if (p->landscape) std::swap(width, height);
  pwg_media_t* media = pwgMediaForSize(width / 10, height / 10);
  if (!media) return -1;
  if (!cupsRasterInitPWGHeader(&e->header, media, PwgType(*p), p->resolutionX, p->resolutionY, Sides(p->duplex),
                               nullptr))
    return -1;
  e->header.NumCopies = static_cast<unsigned>(std::max(1, p->copies));
  e->quarterTurns = QuarterTurns(*p);
  e->header.Orientation = Orientation(e->quarterTurns);
  // The sheet as the page lies on it: the paper's pixels, turned back.
  const bool turned = e->quarterTurns % 2 == 1;
  const int sheetW = int(turned ? e->header.cupsHeight : e->header.cupsWidth);
  const int sheetH = int(turned ? e->header.cupsWidth : e->header.cupsHeight);
  const double dpiX = turned ? p->resolutionY : p->resolutionX, dpiY = turned ? p->resolutionX : p->resolutionY;
  if (!e->device.StartSheet(sheetW, sheetH, dpiX, dpiY)) return -1;
  e->pageOpen = true;
  return 0;
}

// The grey of an RGB24 pixel: 0.30 R + 0.59 G + 0.11 B.
inline unsigned char GreyOf(uint32_t v) {
  return static_cast<unsigned char>(((v >> 16 & 0xFF) * 77 + (v >> 8 & 0xFF) * 151 + (v & 0xFF) * 28 + 128) >> 8);
}

// Rows of the device (cairo RGB24) in the header's colour space and depth.
// An 8 x 8 ordered dither matrix, for one bit per pixel.
const unsigned char kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

// Only columns [x0, x1) are read: the rest is white. `in` is RGB24, or ink
// (one byte, 255 - grey) when `ink`. In `out`, columns outside [*dirty0,
// *dirty1) are white already (a band converted before into the same
// buffer): only the rest is made white; on return the range holds
// [x0, x1).
void ConvertRows(const cups_page_header2_t& h, int y0, int count, const uint8_t* rows, bool ink, size_t stride,
                 unsigned x0, unsigned x1, unsigned char* out, unsigned* dirty0, unsigned* dirty1) {
  const unsigned char white = h.cupsColorSpace == CUPS_CSPACE_K ? 0x00 : 0xFF;
  const size_t pixelBytes = h.cupsBitsPerPixel / 8;
  const unsigned d0 = *dirty0, d1 = *dirty1;
  *dirty0 = x1 > x0 ? x0 : 0;
  *dirty1 = x1 > x0 ? x1 : 0;
  // The columns to whiten, either side of [x0, x1), within [d0, d1).
  const unsigned a0 = d0, a1 = x1 > x0 ? std::max(d0, std::min(d1, x0)) : d1;
  const unsigned b0 = x1 > x0 ? std::min(d1, std::max(d0, x1)) : d1, b1 = d1;
  for (int i = 0; i < count; ++i) {
    unsigned char* line = out + size_t(i) * h.cupsBytesPerLine;
    if (h.cupsColorSpace == CUPS_CSPACE_K) {
      std::memset(line, white, h.cupsBytesPerLine);
      if (x1 <= x0) continue;
    } else {
      if (a1 > a0) std::memset(line + a0 * pixelBytes, white, (a1 - a0) * pixelBytes);
      if (b1 > b0) std::memset(line + b0 * pixelBytes, white, (b1 - b0) * pixelBytes);
      if (x1 <= x0) continue;
    }
    const unsigned w = x1 - x0;
    unsigned char* o = line + x0 * pixelBytes;
    if (ink) {
      // Grey is what the ink leaves.
      const uint8_t* src = rows + i * stride + x0;
      if (h.cupsColorSpace == CUPS_CSPACE_K) {
        const unsigned char* row = kBayer[(y0 + i) & 7];
        for (unsigned x = x0; x < x1; ++x)
          if (255u - src[x - x0] < row[x & 7] * 4u + 2u) line[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
      } else if (h.cupsBitsPerColor == 16) {
        for (unsigned x = 0; x < w; ++x) o[2 * x] = o[2 * x + 1] = static_cast<unsigned char>(255 - src[x]);
      } else {
        for (unsigned x = 0; x < w; ++x) o[x] = static_cast<unsigned char>(255 - src[x]);
      }
      continue;
    }
    const auto* src = reinterpret_cast<const uint32_t*>(rows + i * stride) + x0;
    if (h.cupsColorSpace == CUPS_CSPACE_K) {
      // One bit per pixel, 1 for black: the grey dithered.
      const unsigned char* row = kBayer[(y0 + i) & 7];
      for (unsigned x = x0; x < x1; ++x) {
        if (GreyOf(src[x - x0]) < row[x & 7] * 4u + 2u) line[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
      }
      continue;
    }
    // Tight loops, one per format: they run over every pixel of the page.
    if (h.cupsNumColors == 3) {
      if (h.cupsBitsPerColor == 16) {
        for (unsigned x = 0; x < w; ++x) {
          const uint32_t v = src[x];
          o[6 * x] = o[6 * x + 1] = static_cast<unsigned char>(v >> 16);
          o[6 * x + 2] = o[6 * x + 3] = static_cast<unsigned char>(v >> 8);
          o[6 * x + 4] = o[6 * x + 5] = static_cast<unsigned char>(v);
        }
      } else {
        for (unsigned x = 0; x < w; ++x) {
          const uint32_t v = src[x];
          o[3 * x] = static_cast<unsigned char>(v >> 16);
          o[3 * x + 1] = static_cast<unsigned char>(v >> 8);
          o[3 * x + 2] = static_cast<unsigned char>(v);
        }
      }
    } else if (h.cupsBitsPerColor == 16) {
      // 16 bits: the grey times 257, big-endian.
      for (unsigned x = 0; x < w; ++x) o[2 * x] = o[2 * x + 1] = GreyOf(src[x]);
    } else {
      for (unsigned x = 0; x < w; ++x) o[x] = GreyOf(src[x]);
    }
  }
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  if (!e->pageOpen) return -1;
  e->pageOpen = false;
  if (!cupsRasterWriteHeader2(e->raster, &e->header)) return -1;
  const cups_page_header2_t& h = e->header;
  // Each buffer the bands are converted into (again and again, by one
  // painting thread at a time): the columns that may not be white in its
  // rows, so that a blank band over a blank one, or a band of text over one
  // of the same width, whitens nothing. The raster writer takes the
  // converted bands in order on the device's writer thread.
  struct Dirty {
    size_t rows = 0;  // rows of the buffer the range speaks for
    unsigned x0 = 0, x1 = 0;
  };
  std::mutex dirtyLock;
  std::map<const std::vector<uint8_t>*, Dirty> dirty;
  bool ok = e->device.RenderSheet(
      e->quarterTurns, 1.0,
      [&](int y, int count, xpsdraw::BandPixels format, const uint8_t* rows, size_t stride, int x0, int x1,
          std::vector<uint8_t>* out) {
        Dirty* d;
        {
          std::lock_guard<std::mutex> lock(dirtyLock);
          d = &dirty[out];
        }
        // Rows the buffer did not hold, or held from another page: all columns.
        if (out->size() != size_t(count) * h.cupsBytesPerLine || d->rows < size_t(count)) {
          d->x0 = 0;
          d->x1 = h.cupsWidth;
        }
        out->resize(size_t(count) * h.cupsBytesPerLine);
        ConvertRows(h, y, count, rows, format == xpsdraw::BandPixels::kInk8, stride, unsigned(x0), unsigned(x1),
                    out->data(), &d->x0, &d->x1);
        d->rows = size_t(count);
      },
      [&](int, int, const std::vector<uint8_t>& band) {
        return cupsRasterWritePixels(e->raster, const_cast<unsigned char*>(band.data()), unsigned(band.size())) ==
                   band.size() &&
               !e->failed;
      },
      h.cupsColorSpace != CUPS_CSPACE_SRGB);
  e->device.EndSheet();
  return ok && !e->failed ? 0 : -1;
}

int32_t Close(void* encoder) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  if (e->pageOpen) return -1;
  cupsRasterClose(e->raster);
  e->raster = nullptr;
  return e->failed ? -1 : 0;
}

void Destroy(void* encoder) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  if (e->raster) cupsRasterClose(e->raster);
  delete e;
}

xpsdraw::Device* PageDevice(void* encoder) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  return e->pageOpen ? &e->device : nullptr;
}

constexpr EncoderOps kOps = encoder_guard::PageEncoderOps<Open, BeginPage, EndPage, Close, Destroy, PageDevice>();

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
