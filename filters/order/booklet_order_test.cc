// Saddle-stitch order for sets of 1 to 20 pages: the sheets, printed two
// pages per side on both sides and folded, read 1, 2, 3, ...
#include "filters/order/booklet_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Folds the sheets that `order` makes (four positions per sheet: front
// left, front right, back left, back right; the sheets nested, the first
// outermost) and reads the booklet page by page.
std::vector<size_t> FoldAndRead(const std::vector<size_t>& order, bool reverseFlip) {
  const size_t sheets = order.size() / 4;
  std::vector<size_t> read(order.size());
  for (size_t s = 0; s < sheets; ++s) {
    const size_t* side = &order[4 * s];
    // A booklet opens to the right: the front's right half is the page
    // before the fold line's middle, read from the outside in.
    size_t frontLeft = side[0], frontRight = side[1], backLeft = side[2], backRight = side[3];
    if (reverseFlip) std::swap(frontLeft, frontRight), std::swap(backLeft, backRight);
    read[2 * s] = frontRight;                      // outer sheets carry the first pages...
    read[2 * s + 1] = backLeft;
    read[order.size() - 2 - 2 * s] = backRight;    // ...and the last ones
    read[order.size() - 1 - 2 * s] = frontLeft;
  }
  return read;
}

TEST(SaddleStitchOrder, FoldedSheetsReadInOrder) {
  for (size_t pages = 1; pages <= 20; ++pages) {
    const size_t n = pages + BlanksFor(pages);
    ASSERT_EQ(n % 4, 0u);
    ASSERT_LT(n - pages, 4u);
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << pages << " pages" << (reverse ? ", reverse flip" : ""));
      const std::vector<size_t> order = SaddleStitchOrder(n, reverse);
      ASSERT_EQ(order.size(), n);
      const std::vector<size_t> read = FoldAndRead(order, reverse);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(read[i], i) << "page " << i + 1 << " of the folded booklet";
    }
  }
}

TEST(SaddleStitchOrder, WorkedOrders) {
  EXPECT_EQ(SaddleStitchOrder(8, false), (std::vector<size_t>{7, 0, 1, 6, 5, 2, 3, 4}));
  EXPECT_EQ(SaddleStitchOrder(8, true), (std::vector<size_t>{0, 7, 6, 1, 2, 5, 4, 3}));
  EXPECT_EQ(SaddleStitchOrder(4, false), (std::vector<size_t>{3, 0, 1, 2}));
  // An odd count has a middle page no pair holds.
  EXPECT_TRUE(SaddleStitchOrder(5, false).empty());
  EXPECT_EQ(BlanksFor(0), 0u);
  EXPECT_EQ(BlanksFor(5), 3u);
}

}  // namespace
