/*
 * Turns, crops, masks and compares RGB page images held as tightly packed rows. The image
 * functions return new images and leave their inputs as they are, so calls can be chained: a page
 * may be turned, cropped or whitened first and then handed to the comparison. The comparison
 * result carries its own text form for test messages.
 */
#include "tests/support/image_compare.h"

#include <algorithm>
#include <cstdlib>

namespace {

// With m11 at 0 the output's x comes from the source's y, so width and height trade places.
bool Swaps(PageTurn turn) { return turn.m11 == 0; }

}  // namespace

RgbImage TurnImage(const RgbImage& image, PageTurn turn) {
  RgbImage out;
  out.width = Swaps(turn) ? image.height : image.width;
  out.height = Swaps(turn) ? image.width : image.height;
  out.pixels.assign(image.pixels.size(), 0);
  // A factor of -1 maps pixel index i to (size - 1 - i): pixel centres stay centres.
  const int offsetX = (turn.m11 < 0 ? image.width - 1 : 0) + (turn.m21 < 0 ? image.height - 1 : 0);
  // Each valid turn has one non-zero factor per output axis, so at most one term of each sum
  // applies. For a 3 x 2 image turned by {0, 1, -1, 0}, offsetX is 1 and offsetY is 0, which sends
  // (2, 0) to (1, 2).
  const int offsetY = (turn.m12 < 0 ? image.width - 1 : 0) + (turn.m22 < 0 ? image.height - 1 : 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int tx = turn.m11 * x + turn.m21 * y + offsetX;
      const int ty = turn.m12 * x + turn.m22 * y + offsetY;
      std::copy_n(image.At(x, y), 3, out.At(tx, ty));
    }
  }
  return out;
}

RgbImage CropImage(const RgbImage& image, int width, int height) {
  RgbImage out;
  out.width = std::min(width, image.width);
  out.height = std::min(height, image.height);
  out.pixels.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    std::copy(image.At(0, y), image.At(0, y) + out.width * 3, out.At(0, y));
  return out;
}

RgbImage WhitenOutside(const RgbImage& image, const PixelRect& keep) {
  RgbImage out = image;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      if (!keep.Contains(x, y)) std::fill_n(out.At(x, y), 3, 255);
    }
  }
  return out;
}

long CountDarkPixels(const RgbImage& image, const PixelRect& rect, int threshold) {
  long dark = 0;
  // Clipping both ends lets a rectangle start at negative coordinates or reach past the edge.
  for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, image.height); ++y) {
    for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, image.width); ++x) {
      const uint8_t* p = image.At(x, y);
      if (std::min({p[0], p[1], p[2]}) < threshold) ++dark;
    }
  }
  return dark;
}

std::string ImageDifference::Describe() const {
  if (!sizesMatch) return "sizes differ";
  return std::to_string(differingPixels) + " pixels differ, largest channel difference " +
         std::to_string(largestDifference) + ", first at (" + std::to_string(firstX) + ", " +
         std::to_string(firstY) + ")";
}

ImageDifference CompareImages(const RgbImage& expected, const RgbImage& actual, int tolerance,
                              const std::vector<PixelRect>& ignore) {
  ImageDifference d;
  d.sizesMatch = expected.width == actual.width && expected.height == actual.height;
  // The counts keep their defaults here, so differingPixels is 0 although nothing was compared;
  // check sizesMatch as well.
  if (!d.sizesMatch) return d;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (std::any_of(ignore.begin(), ignore.end(), [&](const PixelRect& r) { return r.Contains(x, y); })) continue;
      const uint8_t* e = expected.At(x, y);
      const uint8_t* a = actual.At(x, y);
      int largest = 0;
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(e[c] - a[c]));
      // Taken before the tolerance test, so it can be above 0 while no pixel counts as differing.
      d.largestDifference = std::max(d.largestDifference, largest);
      if (largest > tolerance) {
        if (d.differingPixels++ == 0) {
          d.firstX = x;
          d.firstY = y;
        }
      }
    }
  }
  return d;
}
