/*
 * Table tests for the page device helpers, each row giving the inputs and the expected result,
 * with values outside the known sets included to pin down the fallbacks.
 */
#include "filters/rip/page_device.h"

#include <gtest/gtest.h>

namespace {

// An angle of 45 shows that the fallbacks differ: 5 for landscape, 2 for portrait. Rows such as
// {1, 0, 90, 2} show that a portrait page ignores the landscape angle.
TEST(PageDevice, RotationCodes) {
  const struct {
    int32_t orientation, portrait, landscape, code;
  } cases[] = {
      {0, 0, 270, 5},   {2, 0, 270, 5},   {0, 0, 90, 3},    {0, 0, 0, 2},   {0, 0, 180, 4}, {0, 0, 45, 5},
      {1, 0, 90, 2},    {3, 0, 90, 2},    {1, 90, 270, 3},  {1, 180, 0, 4}, {1, 270, 0, 5}, {1, 45, 0, 2},
  };
  for (const auto& c : cases) {
    RipDeviceValues v;
    v.portraitRotation = c.portrait;
    v.landscapeRotation = c.landscape;
    EXPECT_EQ(RotationCode(c.orientation, v), c.code)
        << "orientation " << c.orientation << ", portrait " << c.portrait << ", landscape " << c.landscape;
  }
}

TEST(PageDevice, PlaneKinds) {
  const struct {
    int32_t planes, kind;
  } cases[] = {{1, 1}, {2, 3}, {3, 3}, {4, 4}, {0, 3}, {-1, 3}};
  for (const auto& c : cases) EXPECT_EQ(PlaneKind(c.planes), c.kind) << c.planes;
}

// Equal sides are not enough (400 x 400), nor are two accepted values that differ (1200 x 600).
TEST(PageDevice, OnlyTheLibrarysResolutionsAreTaken) {
  const struct {
    int32_t x, y;
    bool taken;
  } cases[] = {{1200, 1200, true}, {600, 600, true}, {300, 300, true}, {200, 200, true}, {150, 150, true},
               {400, 400, false},  {1200, 600, false}, {600, 300, false}, {0, 0, false},  {-600, -600, false}};
  for (const auto& c : cases) EXPECT_EQ(ResolutionAccepted(c.x, c.y), c.taken) << c.x << "x" << c.y;
}

// The encoder name may bring its own subfolder. A drive prefix without a separator is cut after
// the colon, and the 300-character name exceeds the length limit, so the path comes back empty.
TEST(PageDevice, TheEncoderLivesBesideTheFilterModule) {
  const struct {
    std::u16string module, encoder, path;
  } cases[] = {
      {u"C:\\drv\\3\\piperip.dll", u"enc\\x.dll", u"C:\\drv\\3\\enc\\x.dll"},
      {u"/usr/lib/xps/piperip.so", u"encpdf.so", u"/usr/lib/xps/encpdf.so"},
      {u"C:piperip.dll", u"e.dll", u"C:e.dll"},
      {u"", u"encpdf.so", u"encpdf.so"},
      {u"/usr/lib/piperip.so", u"", u""},
      {u"/lib/piperip.so", std::u16string(300, u'e'), u""},
  };
  for (const auto& c : cases) EXPECT_TRUE(EncoderModulePath(c.module, c.encoder) == c.path);
}

}  // namespace
