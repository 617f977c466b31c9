// The converter image block that GetXPSImageData returns, and the
// conversion of decoded pixel rows into its 8-bit samples. Pure: no
// decoding, no pipeline.
//
// Block layout (multi-byte fields little-endian unless stated):
//   0 "TITN", 4 bytes 6 0 28 0, 8 width, 10 height (16 bits each),
//   12/14 integer part of the horizontal/vertical dpi, 16 channels C,
//   17 colour type, 18 zero, 20 bytes 1 0x31 0, 23 2 when a profile follows,
//   24 profile offset and 28 profile length (big-endian, 0 without one),
//   32/34 dpi fractions x 65536, zeros to 512; then width x height x C
//   samples, rows top to bottom without padding; then the ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/graphics/wic.h"

constexpr size_t kImageBlockHeaderBytes = 512;
// The block stores sizes in 16 bits: larger images are refused.
constexpr UINT kImageBlockMaxSide = 65535;

// Colour types of the block.
enum ImageColorType : BYTE {
  kColorGrey = 0,
  kColorRgb = 1,
  kColorCmyk = 2,
  kColorChannels = 5,
  kColorGreyAlpha = 8,
  kColorRgba = 9,
  kColorCmykAlpha = 10,
  kColorChannelsAlpha = 13,
};

// How one decoded pixel format becomes samples.
struct ImagePixelFormat {
  const WICPixelFormatGUID* format;
  UINT sourceBytes;  // bytes per source pixel that size the row buffer
  BYTE channels;     // C, samples per block pixel
  BYTE colorType;
  int rule;          // the conversion (private to the converter)
};

// The table row of `format`; null for a format the block cannot take.
const ImagePixelFormat* FindImagePixelFormat(REFGUID format);

// Converts rows of one image in order; holds the palette (borrowed) and the
// colour of the last indexed pixel, which an index past the palette repeats.
class CImageRowConverter {
 public:
  CImageRowConverter(const ImagePixelFormat& format, const WICColor* palette, UINT paletteCount)
      : format_(format), palette_(palette), paletteCount_(paletteCount) {}
  // `source`: one row of `width` pixels as CopyPixels gives it; `out`:
  // width x channels samples.
  void Convert(const BYTE* source, UINT width, BYTE* out);

 private:
  const ImagePixelFormat& format_;
  const WICColor* palette_;
  UINT paletteCount_;
  WICColor lastColor_ = 0;
};

// The 8-bit sample of a linear value (the BT.709 transfer curve), of a
// half float (two bytes, low first) and of an RGBE channel.
BYTE TransferSample(float x);
BYTE HalfSample(BYTE lo, BYTE hi);
BYTE RgbeSample(BYTE value, BYTE exponent);

// Writes the 512-byte header for an image of `width` x `height` (at most
// kImageBlockMaxSide each). A horizontal resolution of exactly 0 makes both
// 96; a resolution that is not a number or lies outside 0 to 65535 is
// clamped to that range. The profile fields are left 0 (SetImageBlockProfile).
void WriteImageBlockHeader(BYTE* block, UINT width, UINT height, double dpiX, double dpiY,
                           const ImagePixelFormat& format);
// Fills the profile fields for a profile of `length` bytes at `offset`.
void SetImageBlockProfile(BYTE* block, uint32_t offset, uint32_t length);
