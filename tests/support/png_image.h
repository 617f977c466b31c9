// 8-bit RGB raster images read from and written to PNG files, for tests that
// compare rendered pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row after row, 3 bytes per pixel

  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
  uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads a PNG of any colour type, converted to 8-bit RGB (alpha composed on
// white). Returns false, with `error` set, when the file cannot be read.
bool ReadPng(const std::string& path, RgbImage* image, std::string* error);

// Writes `image` as an RGB PNG (for inspecting a failed comparison).
bool WritePng(const std::string& path, const RgbImage& image);
