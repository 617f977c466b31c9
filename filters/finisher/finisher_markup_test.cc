/*
 * Compares the markup pieces with literal results: attribute and element text must match character
 * for character, box numbers only within a tolerance. The matrix and box tables use the same page
 * size, so rows with equal turn and mirror describe one mapping and must change together.
 */
#include "filters/finisher/finisher_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatrixCase {
  int rotate;
  int mirrorCode;
  // Includes the attribute's own double quotes; a zero offset reads "0", a page dimension has two
  // decimals.
  const char16_t* text;
};

// A4 portrait in XPS units: W 793.76, H 1122.56.
TEST(TransformMatrixText, EveryTurnAndMirror) {
  const MatrixCase cases[] = {
      {1, 0, u"\"0,1,-1,0,1122.56,0\""},
      {1, 1, u"\"0,-1,-1,0,1122.56,793.76\""},
      {1, 2, u"\"0,1,1,0,0,0\""},
      {1, 3, u"\"0,-1,1,0,0,793.76\""},
      {0, 1, u"\"-1,0,0,1,793.76,0\""},
      {0, 2, u"\"1,0,0,-1,0,1122.56\""},
      {0, 3, u"\"-1,0,0,-1,793.76,1122.56\""},
      {0, 0, u"\"1,0,0,1,0,0\""},
      // Landscape on transverse paper is not turned: only the mirror applies.
      {2, 1, u"\"-1,0,0,1,793.76,0\""},
      {2, 3, u"\"-1,0,0,-1,793.76,1122.56\""},
  };
  for (const MatrixCase& c : cases) {
    // A new buffer for each case, because the call appends to what is already there.
    CWideBuffer text;
    AppendTransformMatrix(text, c.rotate, c.mirrorCode, 793.76f, 1122.56f);
    // Wrapped in a string so that the characters are compared, not two pointers.
    EXPECT_EQ(std::u16string(text.Get()), c.text)
        << "rotate " << c.rotate << " mirror " << c.mirrorCode;
  }
}

struct BoxCase {
  int rotate;
  int mirrorCode;
  PageBox expected;
};

// An off-centre box keeps covering the same content after every turn.
TEST(TransformPageBox, FollowsTheContent) {
  const PageBox box{10, 20, 100, 200};
  // For rotate 1, mirror 0, x' = 1122.56 - y and y' = x: corners (10,20) and (110,220) land on
  // (1102.56,10) and (902.56,110), so the box starts at (902.56,10) and measures 200 by 100.
  const BoxCase cases[] = {
      {1, 0, {902.56f, 10, 200, 100}},   {1, 1, {902.56f, 683.76f, 200, 100}},
      {1, 2, {20, 10, 200, 100}},        {1, 3, {20, 683.76f, 200, 100}},
      {0, 1, {683.76f, 20, 100, 200}},   {0, 2, {10, 902.56f, 100, 200}},
      {0, 3, {683.76f, 902.56f, 100, 200}}, {0, 0, {10, 20, 100, 200}},
      {2, 2, {10, 902.56f, 100, 200}},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " mirror " << c.mirrorCode);
    const PageBox turned = TransformPageBox(c.rotate, c.mirrorCode, 793.76f, 1122.56f, box);
    // Float sums with the page size need not equal the decimal literals exactly.
    EXPECT_NEAR(turned.x, c.expected.x, 0.005);
    EXPECT_NEAR(turned.y, c.expected.y, 0.005);
    EXPECT_NEAR(turned.width, c.expected.width, 0.005);
    EXPECT_NEAR(turned.height, c.expected.height, 0.005);
  }
}

TEST(ClipCanvasStartTag, RectangleOfTheArea) {
  // Starts with text in the buffer to show that the tag is added after it.
  CWideBuffer text(u"<FixedPage>");
  AppendClipCanvasStartTag(text, {15.87f, 15.87f, 784.26f, 1024.26f});
  EXPECT_EQ(std::u16string(text.Get()),
            u"<FixedPage><Canvas Clip=\"M 15.87,15.87 h 784.26 v 1024.26 h -784.26 v -1024.26 z\" >");
}

TEST(CutOutMarksPath, CornerMarksAndSideTicksInOrder) {
  // Inset area: x0 10.64, y0 20.64, w 300, h 150, ticks 20 and 10 long.
  CWideBuffer text;
  // Side ticks are centred: 20.64 + 75 - 5 gives y 90.64, and 10.64 + 150 - 10 gives x 150.64.
  AppendCutOutMarks(text, {10, 20, 301.28f, 151.28f});
  EXPECT_EQ(std::u16string(text.Get()),
            u"<Path Stroke=\"#000000\" StrokeThickness=\"0.32\" Data=\""
            u"M 10.64,20.64 v 10.00 M 10.64,20.64 h 20.00 "
            u"M 310.64,20.64 v 10.00 M 310.64,20.64 h -20.00 "
            u"M 10.64,170.64 v -10.00 M 10.64,170.64 h 20.00 "
            u"M 310.64,170.64 v -10.00 M 310.64,170.64 h -20.00 "
            u"M 10.64,90.64 v 10.00 M 310.64,90.64 v 10.00 "
            u"M 150.64,20.64 h 20.00 M 150.64,170.64 h 20.00 "
            u"\" />");
}

}  // namespace
