/*
 * Checks the image helpers on a tiny synthetic picture, where each expected coordinate can be
 * worked out by hand, and then on a real rendered page. The last test runs external tools through
 * the job helpers and works in a scratch folder that goes away with the test.
 */
#include "tests/support/image_compare.h"

#include <gtest/gtest.h>

#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

namespace {

// A 3 x 2 image whose pixel (x, y) has red x*40+1 and green y*40+1.
RgbImage Gradient() {
  // Blue stays 0 from the resize. Red tells the columns apart and green the rows, so a pixel's
  // colour shows where it came from.
  RgbImage image;
  image.width = 3;
  image.height = 2;
  image.pixels.resize(3 * 2 * 3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      image.At(x, y)[0] = static_cast<uint8_t>(x * 40 + 1);
      image.At(x, y)[1] = static_cast<uint8_t>(y * 40 + 1);
    }
  }
  return image;
}

struct TurnCase {
  const char* name;
  PageTurn turn;
  int width, height;
  int topLeftX, topLeftY;  // where the source's top-left pixel lands
  int topRightX, topRightY;  // where the source's top-right pixel lands
};

TEST(TurnImage, MovesCornersWhereTheMatrixSends) {
  const TurnCase cases[] = {
      {"none", kNoTurn, 3, 2, 0, 0, 2, 0},
      {"flip left-right", kFlipLeftRight, 3, 2, 2, 0, 0, 0},
      {"flip top-bottom", kFlipTopBottom, 3, 2, 0, 1, 2, 1},
      {"half turn", kHalfTurn, 3, 2, 2, 1, 0, 1},
      {"quarter clockwise", kQuarterTurnClockwise, 2, 3, 1, 0, 1, 2},
      {"quarter counter-clockwise", kQuarterTurnCounterClockwise, 2, 3, 0, 2, 0, 0},
      {"transpose", kTranspose, 2, 3, 0, 0, 0, 2},
      {"anti-transpose", kAntiTranspose, 2, 3, 1, 2, 1, 0},
  };
  const RgbImage source = Gradient();
  // Two corners are enough: the eight turns each send this pair to a different pair of places. The
  // size assertions come first because At does not check its range.
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage turned = TurnImage(source, c.turn);
    ASSERT_EQ(turned.width, c.width);
    ASSERT_EQ(turned.height, c.height);
    EXPECT_EQ(turned.At(c.topLeftX, c.topLeftY)[0], 1);
    EXPECT_EQ(turned.At(c.topLeftX, c.topLeftY)[1], 1);
    // The source's top-right pixel is (2, 0), so its red is 2 * 40 + 1 = 81.
    EXPECT_EQ(turned.At(c.topRightX, c.topRightY)[0], 81);
    EXPECT_EQ(turned.At(c.topRightX, c.topRightY)[1], 1);
  }
}

TEST(CompareImages, ToleranceIgnoredRectsAndSizes) {
  const RgbImage expected = Gradient();
  RgbImage actual = expected;
  actual.At(1, 1)[2] = 10;  // off by 10 in blue
  actual.At(2, 0)[0] = 0;   // off by 81 in red

  ImageDifference d = CompareImages(expected, actual, 10);
  EXPECT_TRUE(d.sizesMatch);
  // The blue difference of 10 is not above the tolerance of 10; only the red one counts.
  EXPECT_EQ(d.differingPixels, 1);
  EXPECT_EQ(d.largestDifference, 81);
  EXPECT_EQ(d.firstX, 2);
  EXPECT_EQ(d.firstY, 0);

  EXPECT_EQ(CompareImages(expected, actual, 9).differingPixels, 2);
  // The first rectangle covers (1, 0) and (2, 0), the second (1, 1), so both changed pixels are
  // skipped.
  EXPECT_EQ(CompareImages(expected, actual, 9, {{1, 0, 2, 1}, {1, 1, 1, 1}}).differingPixels, 0);
  // Even the widest tolerance does not make a 2 x 3 image match a 3 x 2 one.
  EXPECT_FALSE(CompareImages(expected, TurnImage(expected, kQuarterTurnClockwise), 255).sizesMatch);
}

TEST(WhitenOutsideAndCountDark, KeepOnlyTheRectangle) {
  RgbImage black = Gradient();
  std::fill(black.pixels.begin(), black.pixels.end(), 0);
  const RgbImage kept = WhitenOutside(black, {1, 0, 2, 1});
  EXPECT_EQ(CountDarkPixels(kept, {0, 0, 3, 2}), 2);
  EXPECT_EQ(CountDarkPixels(kept, {1, 0, 1, 1}), 1);
  // Clipping leaves row 1, which was whitened completely.
  EXPECT_EQ(CountDarkPixels(kept, {-5, 1, 20, 20}), 0);
}

// The premise of the rendered tests: the Debian job renders at one pixel per
// XPS unit, and its pages are asymmetric enough that a wrong turn is caught.
TEST(RenderedJob, PagesMapOneToOneAndTellTurnsApart) {
  ScratchDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::string error;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 2, 2, dir.File("job.xps"), &error)) << error;
  std::vector<RgbImage> pages;
  ASSERT_TRUE(RenderXpsPages(dir.File("job.xps"), dir.Path(), "page", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  // US Letter at 96 dpi: 8.5 * 96 = 816 and 11 * 96 = 1056.
  EXPECT_EQ(pages[0].width, 816);
  EXPECT_EQ(pages[0].height, 1056);
  EXPECT_GT(CountDarkPixels(pages[0], {0, 0, 816, 1056}), 1000);

  // Only turns that keep the page's size are used; a quarter turn would end in a size mismatch
  // with a count of 0.
  const PageTurn turns[] = {kNoTurn, kFlipLeftRight, kFlipTopBottom, kHalfTurn};
  for (const PageTurn& a : turns) {
    for (const PageTurn& b : turns) {
      const long differing = CompareImages(TurnImage(pages[0], a), TurnImage(pages[0], b), 32).differingPixels;
      // Both loops refer to elements of the same array, so equal addresses mean the same turn.
      if (&a == &b) {
        EXPECT_EQ(differing, 0);
      } else {
        EXPECT_GT(differing, 1000);
      }
    }
  }
}

}  // namespace
