// The PDF output of whole jobs against MuPDF's rendering of the input XPS:
// real jobs (Ghostscript XPS of PDFs Debian ships) and a package built here
// with the element and brush kinds the converter draws. Both sides are
// rendered by MuPDF at 96 dpi (one XPS unit per pixel). The measure, per
// page: the share of pixels whose every channel is within kTolerance of the
// XPS rendering; it must reach kMatching. The differences left are
// anti-aliasing at shape edges (the PDF's rectangles of one colour are one
// path, the XPS's are many) and glyph edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/testing/zip_fixture.h"
#include "tests/support/image_compare.h"
#include "tests/support/png_image.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

namespace {

constexpr int kTolerance = 16;
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kMatching = 0.998;

// The top left `width` x `height` of `image` (at most all of it).
RgbImage Crop(const RgbImage& image, int width, int height) {
  RgbImage out;
  out.width = std::min(width, image.width);
  out.height = std::min(height, image.height);
  out.pixels.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    std::copy(image.At(0, y), image.At(0, y) + out.width * 3, out.At(0, y));
  return out;
}

struct PageMatch {
  double matching = 0;  // share of pixels within the tolerance
  std::string detail;
};

// Which renderer of the XPS a page is compared with: MuPDF, except where it
// departs from what the page says and libgxps does not (MuPDF fades each
// element of a canvas with Opacity on its own, so overlaps show through;
// the canvas is one group that fades as a whole, as libgxps and the PDF
// draw it).
enum class Reference { kMupdf, kGxps };

// Prints the job through xpsprint to PDF, checks it with qpdf, renders both
// and compares them page by page.
void ExpectSamePages(const ScratchDir& dir, const std::string& xps, std::vector<PageMatch>* matches,
                     const std::vector<Reference>& references = {}) {
  std::string log;
  const std::string pdf = dir.File("out.pdf");
  ASSERT_EQ(RunXpsprint({xps, "-o", pdf}, dir, &log), 0) << log;
  ASSERT_EQ(RunTool({"qpdf", "--check", pdf}, dir.File("qpdf.log")), 0) << ReadTextFile(dir.File("qpdf.log"));
  std::vector<RgbImage> expected, actual;
  std::string error;
  ASSERT_TRUE(RenderXpsPages(xps, dir.Path(), "xps", &expected, &error)) << error;
  ASSERT_TRUE(RenderXpsPages(pdf, dir.Path(), "pdf", &actual, &error)) << error;
  ASSERT_EQ(actual.size(), expected.size());
  std::vector<RgbImage> gxps;
  if (std::count(references.begin(), references.end(), Reference::kGxps) > 0) {
    ASSERT_TRUE(RenderXpsPagesWithGxps(xps, dir.Path(), "gxps", &gxps, &error)) << error;
    ASSERT_EQ(gxps.size(), expected.size());
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i < references.size() && references[i] == Reference::kGxps) expected[i] = gxps[i];
    // The page lies on the paper from its top left corner: the part of the
    // paper it covers is compared; the rest must be blank.
    const RgbImage page = Crop(actual[i], expected[i].width, expected[i].height);
    EXPECT_EQ(CountDarkPixels(actual[i], {0, 0, actual[i].width, actual[i].height}, 250),
              CountDarkPixels(page, {0, 0, page.width, page.height}, 250))
        << "page " << i + 1 << " draws beyond its own size";
    const ImageDifference diff = CompareImages(Crop(expected[i], page.width, page.height), page, kTolerance);
    ASSERT_TRUE(diff.sizesMatch) << "page " << i + 1;
    PageMatch m;
    m.matching = 1.0 - double(diff.differingPixels) / (double(page.width) * page.height);
    m.detail = diff.Describe();
    matches->push_back(m);
    EXPECT_GE(m.matching, kMatching) << "page " << i + 1 << ": " << m.detail;
    // $XPS_TEST_KEEP: a folder that keeps both renderings of a page that
    // does not match, to look at.
    const char* keep = std::getenv("XPS_TEST_KEEP");
    if (m.matching < kMatching && keep && *keep) {
      const std::string name = std::string(keep) + "/pdf-render-" + std::to_string(i + 1);
      WritePng(name + "-xps.png", expected[i]);
      WritePng(name + "-pdf.png", actual[i]);
    }
  }
}

void Report(const char* job, const std::vector<PageMatch>& matches) {
  double worst = 1;
  for (const PageMatch& m : matches) worst = std::min(worst, m.matching);
  std::printf("%s: %zu pages, the worst matches %.4f of its pixels within %d\n", job, matches.size(), worst,
              kTolerance);
}

TEST(PdfRender, GhostscriptJobsMatchMupdfsRenderingOfTheXps) {
  const struct {
    const char* pdf;
    int first, last;
  } jobs[] = {
      {kDebianSamplePdf, 1, 6},
      {"/usr/share/cups/data/default-testpage.pdf", 1, 1},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.pdf);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(MakeXpsJob(job.pdf, job.first, job.last, dir.File("job.xps"), &error)) << error;
    std::vector<PageMatch> matches;
    ExpectSamePages(dir, dir.File("job.xps"), &matches);
    Report(job.pdf, matches);
  }
}

const char kNs[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                   "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

std::string Page(const std::string& body) {
  return std::string("<FixedPage ") + kNs + " Width=\"400\" Height=\"300\" xml:lang=\"en-US\">" + body +
         "</FixedPage>";
}

TEST(PdfRender, ElementsAndBrushesMatchMupdfsRenderingOfTheXps) {
  const std::vector<std::string> pages = {
      // Paths: abbreviated geometry with curves and arcs, fill rules,
      // strokes with caps, joins and dashes, a transform and a clip.
      Page("<Path Data=\"M 20,20 C 60,0 100,60 140,20 L 140,120 Q 80,160 20,120 Z\" Fill=\"#FF3060C0\"/>"
           "<Path Data=\"F 1 M 200,20 L 380,20 L 380,140 L 200,140 Z M 240,50 L 340,50 L 340,110 L 240,110 Z\" "
           "Fill=\"#FFC03030\"/>"
           "<Path Data=\"M 20,180 A 60,40 0 1 1 140,180\" Stroke=\"#FF000000\" StrokeThickness=\"8\" "
           "StrokeStartLineCap=\"Round\" StrokeEndLineCap=\"Square\" StrokeLineJoin=\"Bevel\"/>"
           "<Path Data=\"M 200,200 L 380,200\" Stroke=\"#FF008000\" StrokeThickness=\"6\" "
           "StrokeDashArray=\"2 1\"/>"
           "<Canvas RenderTransform=\"0.8,0.2,-0.2,0.8,220,220\" Clip=\"M 0,0 L 60,0 L 60,40 L 0,40 Z\">"
           "<Path Data=\"M -20,-20 L 120,-20 L 120,120 L -20,120 Z\" Fill=\"#FF806000\"/></Canvas>"),
      // Gradients: linear with repeat and reflect, radial with a focus.
      Page("<Path Data=\"M 10,10 L 190,10 L 190,90 L 10,90 Z\"><Path.Fill><LinearGradientBrush "
           "MappingMode=\"Absolute\" StartPoint=\"10,0\" EndPoint=\"60,0\" SpreadMethod=\"Repeat\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF0000FF\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Path.Fill></Path>"
           "<Path Data=\"M 210,10 L 390,10 L 390,90 L 210,90 Z\"><Path.Fill><LinearGradientBrush "
           "MappingMode=\"Absolute\" StartPoint=\"210,0\" EndPoint=\"260,0\" SpreadMethod=\"Reflect\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFFFF00\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF008000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Path.Fill></Path>"
           "<Path Data=\"M 10,110 L 390,110 L 390,290 L 10,290 Z\"><Path.Fill><RadialGradientBrush "
           "MappingMode=\"Absolute\" Center=\"200,200\" GradientOrigin=\"170,180\" RadiusX=\"150\" RadiusY=\"80\">"
           "<RadialGradientBrush.GradientStops><GradientStop Color=\"#FFFFFFFF\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF204080\" Offset=\"0.6\"/><GradientStop Color=\"#FF000000\" Offset=\"1\"/>"
           "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>"),
      // Opacity and opacity masks on canvases and paths.
      Page("<Path Data=\"M 0,0 L 400,0 L 400,150 L 0,150 Z\" Fill=\"#FF2080FF\"/>"
           "<Canvas Opacity=\"0.5\"><Path Data=\"M 20,20 L 200,20 L 200,130 L 20,130 Z\" Fill=\"#FFFF0000\"/>"
           "<Path Data=\"M 120,40 L 300,40 L 300,250 L 120,250 Z\" Fill=\"#FF00C000\"/></Canvas>"
           "<Path Data=\"M 220,160 L 390,160 L 390,290 L 220,290 Z\" Fill=\"#80000000\"/>"
           "<Canvas><Canvas.OpacityMask><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
           "EndPoint=\"200,0\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
           "<GradientStop Color=\"#00000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Canvas.OpacityMask>"
           "<Path Data=\"M 0,170 L 200,170 L 200,290 L 0,290 Z\" Fill=\"#FF800080\"/></Canvas>"),
  };
  ScratchDir dir;
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(static_cast<int>(pages.size()) + 1);
  for (size_t i = 0; i < pages.size(); ++i)
    xpshost::testing::PutItem(&items, "Documents/1/Pages/" + std::to_string(i + 1) + ".fpage", pages[i]);
  // Text in a font of the package, an image tiled, a visual tiled with flips.
  xpshost::testing::PutItem(&items, "Resources/DejaVuSans.ttf", ReadTextFile(kFontPath));
  RgbImage checker;
  checker.width = checker.height = 4;
  checker.pixels.resize(4 * 4 * 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = checker.At(x, y);
      p[0] = (x + y) % 2 ? 255 : 0;
      p[1] = x < 2 ? 128 : 0;
      p[2] = y < 2 ? 255 : 0;
    }
  ASSERT_TRUE(WritePng(dir.File("checker.png"), checker));
  xpshost::testing::PutItem(&items, "Resources/checker.png", ReadTextFile(dir.File("checker.png")));
  const std::string last = std::to_string(pages.size() + 1);
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/" + last + ".fpage",
      Page("<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"24\" OriginX=\"20\" OriginY=\"40\" "
           "UnicodeString=\"Searchable text\" Fill=\"#FF000000\"/>"
           "<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"18\" OriginX=\"20\" OriginY=\"80\" "
           "UnicodeString=\"Placed glyphs\" Indices=\",90;,90;,90;;;,40,-5\" Fill=\"#FF2040A0\"/>"
           "<Path Data=\"M 20,120 L 180,120 L 180,280 L 20,280 Z\"><Path.Fill><ImageBrush "
           "ImageSource=\"/Resources/checker.png\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" "
           "Viewport=\"20,120,40,40\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"/></Path.Fill></Path>"
           "<Path Data=\"M 220,120 L 380,120 L 380,280 L 220,280 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,20,20\" "
           "ViewboxUnits=\"Absolute\" Viewport=\"220,120,40,40\" ViewportUnits=\"Absolute\" TileMode=\"FlipXY\">"
           "<VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 L 10,20 Z\" Fill=\"#FF008000\"/></VisualBrush.Visual>"
           "</VisualBrush></Path.Fill></Path>"));
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/_rels/" + last + ".fpage.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/DejaVuSans.ttf\"/>"
      "<Relationship Id=\"R2\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/checker.png\"/></Relationships>");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::vector<PageMatch> matches;
  ExpectSamePages(dir, dir.File("job.xps"), &matches, {Reference::kMupdf, Reference::kMupdf, Reference::kGxps});
  Report("elements and brushes", matches);
  // The text is text: a reader finds it.
  ASSERT_EQ(RunTool({"pdftotext", "-f", last, "-l", last, dir.File("out.pdf"), dir.File("out.txt")},
                    dir.File("pdftotext.log")),
            0);
  const std::string text = ReadTextFile(dir.File("out.txt"));
  EXPECT_NE(text.find("Searchable text"), std::string::npos) << text;
  EXPECT_NE(text.find("glyphs"), std::string::npos) << text;
}

}  // namespace
