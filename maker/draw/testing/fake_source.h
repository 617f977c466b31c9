// Resource parts for builder tests, by part name; counts the fetches.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "maker/draw/resources.h"

namespace xpsdraw {

// Serves resource bytes to the code under test from memory: a test fills the map, and Fetch copies
// out the entry whose key equals the part name, whatever the kind. An unknown name gives false and
// a reason and leaves the output bytes alone. The block builder below makes image bytes that can
// be stored as such a part.
class FakeSource : public ResourceSource {
 public:
  std::map<std::string, std::vector<uint8_t>> parts;
  int fetches = 0;
  bool Fetch(ResourceKind, const std::string& part, std::vector<uint8_t>* bytes, std::string* why) override {
    // Counted before the lookup, so failed fetches count too.
    ++fetches;
    auto it = parts.find(part);
    if (it == parts.end()) {
      *why = "the page has no such part";
      return false;
    }
    *bytes = it->second;
    return true;
  }
};

// A converter image block: header, samples, the profile when given.
inline std::vector<uint8_t> ImageBlock(uint32_t width, uint32_t height, uint8_t channels, uint8_t type,
                           const std::vector<uint8_t>& samples, const std::vector<uint8_t>& profile = {},
                           double dpi = 96) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data(), "TITN", 4);
  b[4] = 6, b[6] = 28, b[20] = 1, b[21] = 0x31;
  b[8] = width & 255, b[9] = width >> 8, b[10] = height & 255, b[11] = height >> 8;
  // The resolution is split into a whole part and 65536ths, each written twice: 96.5 gives 96 and
  // 32768.
  const unsigned whole = static_cast<unsigned>(dpi), fraction = static_cast<unsigned>((dpi - whole) * 65536);
  b[12] = b[14] = whole & 255, b[13] = b[15] = whole >> 8;
  b[32] = b[34] = fraction & 255, b[33] = b[35] = fraction >> 8;
  b[16] = channels, b[17] = type;
  b.insert(b.end(), samples.begin(), samples.end());
  if (!profile.empty()) {
    // Taken before the profile is appended, so the offset points just past the samples: 12 sample
    // bytes give 524. Both fields go high byte first, unlike the sizes above.
    const uint32_t offset = static_cast<uint32_t>(b.size()), length = static_cast<uint32_t>(profile.size());
    b[23] = 2;
    for (int i = 0; i < 4; ++i) {
      b[24 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
      b[28 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    b.insert(b.end(), profile.begin(), profile.end());
  }
  return b;
}

}  // namespace xpsdraw
