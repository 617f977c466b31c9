/*
 * Writes a two-page package with WriteXpsPackage, renders it with RenderXpsPages and checks the
 * page count, then the size and pixels of the first page.
 */
#include "tests/support/xps_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

namespace {

// A page whose only fill comes from its resource dictionary: the rectangle
// renders red only when MuPDF resolves the resource.
TEST(WriteXpsPackage, PageWithResourcesRendersThroughMuPdf) {
  const std::string page =
      "<FixedPage Width=\"96\" Height=\"48\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" xml:lang=\"en-US\">"
      "<FixedPage.Resources><ResourceDictionary>"
      "<SolidColorBrush x:Key=\"Red\" Color=\"#FF0000\"/>"
      "</ResourceDictionary></FixedPage.Resources>"
      "<Path Fill=\"{StaticResource Red}\" Data=\"M 8,8 h 24 v 16 h -24 z\"/>"
      "</FixedPage>";
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir.File("res.xps"), {page, page}, &error)) << error;
  std::vector<RgbImage> pages;
  ASSERT_TRUE(RenderXpsPages(dir.File("res.xps"), dir.Path(), "p", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  const RgbImage& image = pages[0];
  // The size checks come before the pixel reads, and show that one XPS unit renders as one pixel.
  ASSERT_EQ(image.width, 96);
  ASSERT_EQ(image.height, 48);
  // The rectangle covers x 8 to 32 and y 8 to 24, so (20, 16) is its centre.
  const uint8_t* inside = image.At(20, 16);
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
  // Counting over the whole page also catches stray marks outside the rectangle. Its edges lie on
  // whole pixels, so exactly 24 * 16 = 384 are expected.
  EXPECT_EQ(CountDarkPixels(image, {0, 0, 96, 48}), 24 * 16);
}

}  // namespace
