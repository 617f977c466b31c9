// The decoded image behind the imaging objects, and the decoders that make
// one from encoded bytes (private to the imaging layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/wic.h"

namespace wic {

struct DecodedImage {
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  size_t stride = 0;           // bytes per row, no padding beyond the last byte used
  std::vector<BYTE> pixels;    // stride x height bytes
  double dpiX = 0, dpiY = 0;   // 0: the image states no resolution
  std::vector<WICColor> palette;
  std::vector<BYTE> profile;   // the embedded ICC profile, empty when none
};

// Sizes `image` for `width` x `height` pixels of `format` and allocates its
// pixel data (zeroed). WINCODEC_ERR_IMAGESIZEOUTOFRANGE for an empty image
// or one above kWicMaxFrameBytes; E_OUTOFMEMORY.
HRESULT AllocatePixels(DecodedImage* image, UINT width, UINT height, REFGUID format);

// The decoders: S_OK and *image filled, or the failure (BADHEADER,
// BADIMAGE, UNSUPPORTEDPIXELFORMAT, IMAGESIZEOUTOFRANGE, E_OUTOFMEMORY).
bool IsPng(const BYTE* data, size_t size);
HRESULT DecodePng(const BYTE* data, size_t size, DecodedImage* image);
bool IsJpeg(const BYTE* data, size_t size);
HRESULT DecodeJpeg(const BYTE* data, size_t size, DecodedImage* image);
bool IsTiff(const BYTE* data, size_t size);
HRESULT DecodeTiff(const BYTE* data, size_t size, DecodedImage* image);

}  // namespace wic
