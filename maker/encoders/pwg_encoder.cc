// The PWG Raster encoder: one raster page per printed page, written with the
// libcups raster writer. The page header comes from the page's DEVMODE and
// device values: media size (the paper as fed, portrait), resolution, colour
// space and bits (sgray or srgb at the device's bits per sample; black_1 at
// one bit), duplex and tumble, copies. Until the converter draws the pages,
// their pixels are white: blank pages of the right size and count.
#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "maker/encoders/encoder_guard.h"

namespace {

struct PwgEncoder {
  EncoderSink sink;
  cups_raster_t* raster = nullptr;
  bool failed = false;
  bool pageOpen = false;
  cups_page_header2_t header{};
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
  e->header.Orientation = p->landscape ? CUPS_ORIENT_90 : CUPS_ORIENT_0;
  if (!cupsRasterWriteHeader2(e->raster, &e->header)) return -1;
  // White: all bits set for the grey and RGB spaces, none for black_1.
  const unsigned char white = e->header.cupsColorSpace == CUPS_CSPACE_K ? 0x00 : 0xFF;
  std::vector<unsigned char> line(e->header.cupsBytesPerLine, white);
  for (unsigned y = 0; y < e->header.cupsHeight; ++y)
    if (cupsRasterWritePixels(e->raster, line.data(), e->header.cupsBytesPerLine) != e->header.cupsBytesPerLine)
      return -1;
  e->pageOpen = true;
  return e->failed ? -1 : 0;
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<PwgEncoder*>(encoder);
  if (!e->pageOpen) return -1;
  e->pageOpen = false;
  return e->failed ? -1 : 0;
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

constexpr EncoderOps kOps = encoder_guard::PageEncoderOps<Open, BeginPage, EndPage, Close, Destroy>();

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
