// JPEG XR (HD Photo) decoding through jxrlib, kept apart from the COM
// headers: jxrlib brings GUID and result types of its own. The frame keeps
// its stored pixel format, named as the imaging layer names formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wic {

struct JxrFrame {
  std::string format;          // "128bppRGBAFloat", ...; empty when unknown
  uint32_t width = 0, height = 0;
  uint32_t bitsPerPixel = 0;
  size_t stride = 0;           // bytes per row, no padding
  std::vector<uint8_t> pixels;
  double dpiX = 0, dpiY = 0;
  std::vector<uint8_t> profile;
};

enum class JxrResult { kOk, kBadHeader, kBadImage, kTooLarge, kUnsupported, kOutOfMemory };

bool IsJxr(const uint8_t* data, size_t size);
// Decodes the first frame in a child process (jxrlib stops the process it
// runs in on some damaged images); frames whose pixels take more than
// `maxBytes` are refused before they are allocated.
JxrResult DecodeJxr(const uint8_t* data, size_t size, uint64_t maxBytes, JxrFrame* frame);

}  // namespace wic
