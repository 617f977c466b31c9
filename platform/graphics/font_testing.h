// Test helpers for font code: font files read whole, a TrueType collection
// built from standalone fonts, a font with tables left out, and a fontconfig
// configuration that holds only given files (so that a family name finds the
// member of a test collection rather than an installed face).
#pragma once

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace font_testing {

typedef std::vector<uint8_t> Bytes;

inline constexpr const char* kSansRegular = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
inline constexpr const char* kSerifRegular = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

struct Table {
  std::string tag;
  uint32_t checksum;
  Bytes data;
};

// The tables of a standalone font, in directory order.
inline std::vector<Table> TablesOf(const Bytes& font) {
  std::vector<Table> tables;
  const uint16_t count = Be16(&font[4]);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* r = &font[12 + 16 * i];
    const uint32_t offset = Be32(r + 8), length = Be32(r + 12);
    tables.push_back({std::string(reinterpret_cast<const char*>(r), 4), Be32(r + 4),
                      Bytes(font.begin() + offset, font.begin() + offset + length)});
  }
  return tables;
}

// Directory (at `base` in out, already sized) and tables appended to out.
inline void WriteDirectory(Bytes& out, size_t base, uint32_t version, const std::vector<Table>& tables) {
  PutBe32(&out[base], version);
  PutBe16(&out[base + 4], static_cast<uint16_t>(tables.size()));
  for (size_t i = 0; i < tables.size(); ++i) {
    while (out.size() % 4) out.push_back(0);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), tables[i].data.begin(), tables[i].data.end());
    uint8_t* r = &out[base + 12 + 16 * i];
    std::memcpy(r, tables[i].tag.data(), 4);
    PutBe32(r + 4, tables[i].checksum);
    PutBe32(r + 8, offset);
    PutBe32(r + 12, static_cast<uint32_t>(tables[i].data.size()));
  }
}

// A standalone font without the tables named in `drop`.
inline Bytes WithoutTables(const Bytes& font, const std::vector<std::string>& drop) {
  std::vector<Table> kept;
  for (Table& t : TablesOf(font)) {
    bool dropped = false;
    for (const std::string& d : drop) dropped = dropped || d == t.tag;
    if (!dropped) kept.push_back(t);
  }
  Bytes out(12 + 16 * kept.size(), 0);
  WriteDirectory(out, 0, Be32(&font[0]), kept);
  return out;
}

// A TrueType collection (version 1.0) of standalone fonts, each member with
// its own copy of its tables.
inline Bytes Collection(const std::vector<Bytes>& fonts) {
  Bytes out(12 + 4 * fonts.size(), 0);
  std::memcpy(out.data(), "ttcf", 4);
  PutBe32(&out[4], 0x00010000);
  PutBe32(&out[8], static_cast<uint32_t>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    std::vector<Table> tables = TablesOf(fonts[i]);
    while (out.size() % 4) out.push_back(0);
    const size_t base = out.size();
    PutBe32(&out[12 + 4 * i], static_cast<uint32_t>(base));
    out.resize(base + 12 + 16 * tables.size(), 0);
    WriteDirectory(out, base, Be32(&fonts[i][0]), tables);
  }
  return out;
}

// While it lives, fontconfig knows only the given font files.
class ScopedFontFiles {
 public:
  explicit ScopedFontFiles(const std::vector<std::string>& files) {
    FcInit();
    previous_ = FcConfigReference(nullptr);
    FcConfig* config = FcConfigCreate();
    for (const std::string& f : files) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    FcConfigSetCurrent(config);
    FcConfigDestroy(config);  // the current configuration holds it
  }
  ~ScopedFontFiles() {
    FcConfigSetCurrent(previous_);
    FcConfigDestroy(previous_);
  }
  ScopedFontFiles(const ScopedFontFiles&) = delete;
  ScopedFontFiles& operator=(const ScopedFontFiles&) = delete;

 private:
  FcConfig* previous_;
};

}  // namespace font_testing
