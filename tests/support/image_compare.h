// Pixel comparison of rendered pages under the turns and mirrors that map
// pixels one to one.
#pragma once

#include <string>
#include <vector>

#include "tests/support/png_image.h"

// The four factors of an XPS matrix (m11, m12, m21, m22; each -1, 0 or 1)
// that map a page point (x, y) to (m11*x + m21*y, m12*x + m22*y); the offsets
// that bring the page back into view follow from its size.
struct PageTurn {
  int m11, m12, m21, m22;
};

constexpr PageTurn kNoTurn{1, 0, 0, 1};
constexpr PageTurn kFlipLeftRight{-1, 0, 0, 1};
constexpr PageTurn kFlipTopBottom{1, 0, 0, -1};
constexpr PageTurn kHalfTurn{-1, 0, 0, -1};
constexpr PageTurn kQuarterTurnClockwise{0, 1, -1, 0};
constexpr PageTurn kQuarterTurnCounterClockwise{0, -1, 1, 0};
constexpr PageTurn kTranspose{0, 1, 1, 0};
constexpr PageTurn kAntiTranspose{0, -1, -1, 0};

// Pixel rectangle: left, top, width, height.
struct PixelRect {
  int x, y, width, height;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// `image` turned by `turn` (width and height exchange for quarter turns).
RgbImage TurnImage(const RgbImage& image, PageTurn turn);

// The top left `width` x `height` of `image` (at most all of it).
RgbImage CropImage(const RgbImage& image, int width, int height);

// `image` with every pixel outside `keep` made white.
RgbImage WhitenOutside(const RgbImage& image, const PixelRect& keep);

// Pixels in `rect` (clipped to the image) whose darkest channel is below
// `threshold`.
long CountDarkPixels(const RgbImage& image, const PixelRect& rect, int threshold = 128);

struct ImageDifference {
  bool sizesMatch = false;
  long differingPixels = 0;   // pixels with a channel difference above the tolerance
  int largestDifference = 0;  // largest channel difference seen anywhere compared
  int firstX = -1, firstY = -1;
  std::string Describe() const;
};

// Compares two images pixel by pixel, skipping pixels inside `ignore`. A
// pixel differs when one of its channels differs by more than `tolerance`.
ImageDifference CompareImages(const RgbImage& expected, const RgbImage& actual, int tolerance,
                              const std::vector<PixelRect>& ignore = {});
