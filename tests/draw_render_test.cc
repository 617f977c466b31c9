// What the page builder makes of text and geometry that the element and
// brush sample pages leave out, printed to PDF through the whole pipeline
// and compared with MuPDF's rendering of the input XPS (both at 96 dpi, one
// XPS unit a pixel): right-to-left, sideways and simulated glyphs, Indices
// with advances, offsets and clusters, an obfuscated font; PathGeometry
// figures of every segment kind, resources by key, element clips and
// transforms, gradient stops beyond the ends and brush transforms. The
// measure, per page and both ways (our pixels against MuPDF's rendering and
// MuPDF's against ours): the share of pixels for which the other rendering
// has a pixel within one pixel of the same place whose every channel is
// within 96; it must reach 0.9995 both ways. The window and the tolerance
// forgive the anti-aliasing of glyph edges, which differs between an
// embedded PDF font and the XPS font even where every glyph lies at the
// same place (up to 96 levels at an edge pixel); a glyph missing, added or
// two pixels out of place (some 80 pixels of ink at this size, against the
// 60 allowed), a missing element or a wrong colour is not forgiven.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/testing/zip_fixture.h"
#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

namespace {

using xpshost::testing::PutItem;
using xpshost::testing::ZipItem;

constexpr int kTolerance = 96;
constexpr double kMatching = 0.9995;

const char kNs[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                   "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";
const char kObfuscatedFont[] = "/Resources/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.odttf";

std::string Page(const std::string& body) {
  return std::string("<FixedPage ") + kNs + " Width=\"400\" Height=\"300\" xml:lang=\"en-US\">" + body +
         "</FixedPage>";
}

std::string Glyphs(const std::string& font, const std::string& attributes) {
  return "<Glyphs FontUri=\"" + font + "\" FontRenderingEmSize=\"22\" Fill=\"#FF000000\" " + attributes + "/>";
}

std::vector<ZipItem> Job() {
  const std::string f = "/Resources/DejaVuSans.ttf";
  const std::vector<std::string> pages = {
      Page(Glyphs(f, "OriginX=\"20\" OriginY=\"40\" UnicodeString=\"Plain text, kerned by hand\" "
                     "Indices=\";;;;,40;,40,0,10\"") +
           Glyphs(f, "OriginX=\"380\" OriginY=\"80\" BidiLevel=\"1\" UnicodeString=\"right to left\"") +
           Glyphs(f, "OriginX=\"20\" OriginY=\"120\" StyleSimulations=\"BoldSimulation\" UnicodeString=\"Bold\"") +
           Glyphs(f, "OriginX=\"120\" OriginY=\"120\" StyleSimulations=\"ItalicSimulation\" UnicodeString=\"Italic\"") +
           Glyphs(f, "OriginX=\"240\" OriginY=\"120\" StyleSimulations=\"BoldItalicSimulation\" UnicodeString=\"Both\"") +
           Glyphs(f, "OriginX=\"20\" OriginY=\"160\" UnicodeString=\"ffi cluster\" Indices=\"(2:1)70;;,,0,-20\"") +
           Glyphs(f, "OriginX=\"340\" OriginY=\"150\" IsSideways=\"true\" UnicodeString=\"Sideways\"") +
           Glyphs(kObfuscatedFont, "OriginX=\"20\" OriginY=\"220\" UnicodeString=\"From an obfuscated font\" "
                                   "RenderTransform=\"1,0,-0.3,1,0,0\"")),
      Page("<FixedPage.Resources><ResourceDictionary>"
           "<SolidColorBrush x:Key=\"teal\" Color=\"#FF008080\"/>"
           "<PathGeometry x:Key=\"star\" FillRule=\"NonZero\" Figures=\"M 50,0 L 79,90 L 2,35 L 98,35 L 21,90 Z\"/>"
           "</ResourceDictionary></FixedPage.Resources>"
           "<Path Fill=\"{StaticResource teal}\" Data=\"{StaticResource star}\" RenderTransform=\"1,0,0,1,10,10\"/>"
           "<Path Stroke=\"#FF800000\" StrokeThickness=\"3\" StrokeLineJoin=\"Round\"><Path.Data><PathGeometry>"
           "<PathFigure StartPoint=\"130,20\" IsClosed=\"true\"><PolyLineSegment Points=\"180,20 180,60\"/>"
           "<ArcSegment Point=\"130,60\" Size=\"25,20\" RotationAngle=\"15\" IsLargeArc=\"true\" "
           "SweepDirection=\"Clockwise\"/></PathFigure>"
           "<PathFigure StartPoint=\"200,20\"><PolyBezierSegment Points=\"220,0 260,80 280,20\"/>"
           "<PolyQuadraticBezierSegment Points=\"300,80 330,20\"/></PathFigure></PathGeometry></Path.Data></Path>"
           "<Canvas RenderTransform=\"0.9,0.3,-0.3,0.9,60,130\"><Canvas.Clip><PathGeometry "
           "Figures=\"M 0,0 L 120,0 L 120,80 L 0,80 Z\"/></Canvas.Clip>"
           "<Path Data=\"M -50,-50 L 200,-50 L 200,200 L -50,200 Z\"><Path.Fill><LinearGradientBrush "
           "MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"120,0\" Transform=\"1,0.5,0,1,0,0\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFF8000\" Offset=\"-0.5\"/>"
           "<GradientStop Color=\"#FF0040FF\" Offset=\"1.5\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Path.Fill></Path></Canvas>"
           "<Path Data=\"M 250,150 L 390,150 L 390,290 L 250,290 Z\" Fill=\"sc#1,0.5,0.1,0.1\" "
           "Stroke=\"#FF000000\" StrokeThickness=\"4\" StrokeDashArray=\"3 2\" StrokeDashCap=\"Round\" Opacity=\"0.6\"/>")};
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(static_cast<int>(pages.size()));
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PutItem(&items, f.substr(1), font);
  // The obfuscated copy: its first 32 bytes XOR the GUID of its name, read
  // back to front.
  const unsigned char key[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  for (int i = 0; i < 32; ++i) font[i] = static_cast<char>(font[i] ^ key[15 - i % 16]);
  PutItem(&items, std::string(kObfuscatedFont).substr(1), font);
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string n = std::to_string(p + 1);
    PutItem(&items, "Documents/1/Pages/" + n + ".fpage", pages[p]);
    if (p == 0)
      PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
              "Target=\"" + f + "\"/><Relationship Id=\"R2\" "
              "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"" +
                  kObfuscatedFont + "\"/></Relationships>");
  }
  return items;
}

// Whether `reference` has a pixel within one pixel of (x, y) whose every
// channel is within the tolerance of `image`'s pixel there.
bool NearMatch(const RgbImage& reference, const RgbImage& image, int x, int y) {
  const unsigned char* p = image.At(x, y);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int rx = x + dx, ry = y + dy;
      if (rx < 0 || ry < 0 || rx >= reference.width || ry >= reference.height) continue;
      const unsigned char* q = reference.At(rx, ry);
      if (std::abs(p[0] - q[0]) <= kTolerance && std::abs(p[1] - q[1]) <= kTolerance &&
          std::abs(p[2] - q[2]) <= kTolerance)
        return true;
    }
  return false;
}

TEST(DrawRender, TextAndGeometryMatchMupdfsRenderingOfTheXps) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), Job());
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf"), "--trace"}, dir, &log), 0) << log;
  EXPECT_EQ(log.find("piperip.so: page"), std::string::npos) << "nothing is left out: " << log;
  std::vector<RgbImage> expected, actual;
  std::string error;
  ASSERT_TRUE(RenderXpsPages(dir.File("job.xps"), dir.Path(), "xps", &expected, &error)) << error;
  ASSERT_TRUE(RenderXpsPages(dir.File("out.pdf"), dir.Path(), "pdf", &actual, &error)) << error;
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The page lies on the paper from its top left corner.
    RgbImage page;
    page.width = std::min(expected[i].width, actual[i].width);
    page.height = std::min(expected[i].height, actual[i].height);
    page.pixels.resize(size_t(page.width) * page.height * 3);
    for (int y = 0; y < page.height; ++y)
      std::copy(actual[i].At(0, y), actual[i].At(0, y) + page.width * 3, page.At(0, y));
    ASSERT_EQ(expected[i].width, page.width);
    ASSERT_EQ(expected[i].height, page.height);
    for (int way = 0; way < 2; ++way) {
      const RgbImage& reference = way == 0 ? expected[i] : page;
      const RgbImage& image = way == 0 ? page : expected[i];
      long differing = 0;
      int firstX = -1, firstY = -1;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (!NearMatch(reference, image, x, y) && differing++ == 0) firstX = x, firstY = y;
      const double matching = 1.0 - double(differing) / (double(image.width) * image.height);
      std::printf("page %zu, %s: %.5f of the pixels match within %d and one pixel\n", i + 1,
                  way == 0 ? "ours against MuPDF's" : "MuPDF's against ours", matching, kTolerance);
      EXPECT_GE(matching, kMatching) << "page " << i + 1 << (way == 0 ? " (ours)" : " (MuPDF's)") << ": "
                                     << differing << " pixels differ, the first at (" << firstX << ", " << firstY
                                     << ")";
    }
    if (const char* keep = std::getenv("XPS_TEST_KEEP")) {
      WritePng(std::string(keep) + "/draw-render-" + std::to_string(i + 1) + "-xps.png", expected[i]);
      WritePng(std::string(keep) + "/draw-render-" + std::to_string(i + 1) + "-pdf.png", page);
    }
  }
}

}  // namespace
