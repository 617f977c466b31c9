// The converter image block (what the filter's image callback returns: a
// 512-byte header, 8-bit samples, an optional ICC profile) made into a
// drawable Image: 8-bit grey for grey images, premultiplied BGRA in
// native-endian words for the rest. CMYK, n-channel and profiled RGB images
// go through lcms2 to sRGB (with the image's own profile, or the one given);
// without a usable profile CMYK is taken as plain ink amounts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

// `profile` (may be empty) replaces the block's own profile. False with
// `why` set for a block that is cut short or inconsistent.
bool ImageFromBlock(const uint8_t* block, size_t size, const std::vector<uint8_t>& profile, Image* out,
                    std::string* why);

// The pixel at (x, y) as non-premultiplied 8-bit R, G, B, A (for tests).
Color ImagePixel(const Image& image, uint32_t x, uint32_t y);

}  // namespace xpsdraw
