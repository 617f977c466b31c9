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
#include "tests/support/xps_sample_pages.h"

namespace {

constexpr int kTolerance = 16;
constexpr double kMatching = 0.998;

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
                     const std::vector<Reference>& references = {}, double matching = kMatching) {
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
    const RgbImage page = CropImage(actual[i], expected[i].width, expected[i].height);
    EXPECT_EQ(CountDarkPixels(actual[i], {0, 0, actual[i].width, actual[i].height}, 250),
              CountDarkPixels(page, {0, 0, page.width, page.height}, 250))
        << "page " << i + 1 << " draws beyond its own size";
    const ImageDifference diff = CompareImages(CropImage(expected[i], page.width, page.height), page, kTolerance);
    ASSERT_TRUE(diff.sizesMatch) << "page " << i + 1;
    PageMatch m;
    m.matching = 1.0 - double(diff.differingPixels) / (double(page.width) * page.height);
    m.detail = diff.Describe();
    matches->push_back(m);
    EXPECT_GE(m.matching, matching) << "page " << i + 1 << ": " << m.detail;
    // $XPS_TEST_KEEP: a folder that keeps both renderings of a page that
    // does not match, to look at.
    const char* keep = std::getenv("XPS_TEST_KEEP");
    if (m.matching < matching && keep && *keep) {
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

TEST(PdfRender, ElementsAndBrushesMatchMupdfsRenderingOfTheXps) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(WriteElementAndBrushJob(dir.File("job.xps"), dir.Path(), &error)) << error;
  const std::string last = std::to_string(kTextImageVisualPage + 1);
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

// Brushes inside groups: a canvas turned and clipped under a radial opacity
// mask holding flipped image tiles and a gradient stroke; a translucent
// image brush over black; text filled with a gradient.
TEST(PdfRender, BrushesInsideGroupsMatchMupdfsRenderingOfTheXps) {
  ScratchDir dir;
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(1);
  xpshost::testing::PutItem(&items, "Resources/DejaVuSans.ttf",
                            ReadTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  RgbImage quarters;
  quarters.width = quarters.height = 2;
  quarters.pixels = {255, 0, 0, 0, 160, 0, 0, 0, 255, 255, 255, 255};
  ASSERT_TRUE(WritePng(dir.File("quarters.png"), quarters));
  xpshost::testing::PutItem(&items, "Resources/quarters.png", ReadTextFile(dir.File("quarters.png")));
  const std::string gradient =
      "MappingMode=\"Absolute\" StartPoint=\"20,0\" EndPoint=\"200,0\"><LinearGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/><GradientStop Color=\"#FF0000FF\" Offset=\"1\"/>"
      "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/1.fpage",
      SamplePage("<Canvas RenderTransform=\"0.9,0.3,-0.3,0.9,60,10\" Clip=\"M 0,0 L 220,0 L 220,200 L 0,200 Z\">"
                 "<Canvas.OpacityMask><RadialGradientBrush MappingMode=\"Absolute\" Center=\"110,100\" "
                 "GradientOrigin=\"110,100\" RadiusX=\"110\" RadiusY=\"100\"><RadialGradientBrush.GradientStops>"
                 "<GradientStop Color=\"#FF000000\" Offset=\"0.3\"/><GradientStop Color=\"#00000000\" Offset=\"1\"/>"
                 "</RadialGradientBrush.GradientStops></RadialGradientBrush></Canvas.OpacityMask>"
                 "<Path Data=\"M 0,0 L 220,0 L 220,200 L 0,200 Z\"><Path.Fill><ImageBrush "
                 "ImageSource=\"/Resources/quarters.png\" Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" "
                 "Viewport=\"0,0,55,50\" ViewportUnits=\"Absolute\" TileMode=\"FlipX\"/></Path.Fill></Path>"
                 "<Path Data=\"M 20,180 L 200,20\" StrokeThickness=\"12\"><Path.Stroke><LinearGradientBrush " +
                 gradient + "</Path.Stroke></Path></Canvas>"
                 "<Path Data=\"M 280,20 L 390,20 L 390,130 L 280,130 Z\" Fill=\"#FF000000\"/>"
                 "<Path Data=\"M 260,60 L 380,60 L 380,180 L 260,180 Z\"><Path.Fill><ImageBrush Opacity=\"0.5\" "
                 "ImageSource=\"/Resources/quarters.png\" Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" "
                 "Viewport=\"260,60,120,120\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
                 "<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"40\" OriginX=\"20\" "
                 "OriginY=\"270\" UnicodeString=\"Gradient\"><Glyphs.Fill><LinearGradientBrush " +
                 gradient + "</Glyphs.Fill></Glyphs>"));
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/_rels/1.fpage.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/DejaVuSans.ttf\"/>"
      "<Relationship Id=\"R2\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/quarters.png\"/></Relationships>");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::vector<PageMatch> matches;
  // Image tiles under a turned canvas leave hairline seams where the tiles
  // meet, in other places in MuPDF's tiling of the XPS than in its tiling of
  // the PDF pattern: 99% of the pixels, the seams (0.7%) aside.
  ExpectSamePages(dir, dir.File("job.xps"), &matches, {}, 0.99);
  Report("brushes inside groups", matches);
}

// Strokes whose ends take caps of their own (LineCapPages). libgxps draws
// neither triangle caps nor dashes in multiples of the width: MuPDF is the
// reference.
TEST(PdfRender, LineCapsMatchMupdfsRenderingOfTheXps) {
  ScratchDir dir;
  const std::vector<std::string> pages = LineCapPages();
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(pages.size());
  for (size_t i = 0; i < pages.size(); ++i)
    xpshost::testing::PutItem(&items, "Documents/1/Pages/" + std::to_string(i + 1) + ".fpage", pages[i]);
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::vector<PageMatch> matches;
  // What differs is anti-aliasing at the round caps' edges, many on the
  // dashed page (0.25% of its pixels; with one cap for every end, 1.9%).
  ExpectSamePages(dir, dir.File("job.xps"), &matches, {}, 0.997);
  Report("line caps", matches);
}

// The Preparation filter's watermark is a Glyphs element in an obfuscated
// font part: in the PDF it is text in the embedded font, and what MuPDF
// draws of the page with it matches its rendering of the XPS the filters
// made.
TEST(PdfRender, TheWatermarkIsTextOfAnEmbeddedFont) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 1, dir.File("job.xps"), &error)) << error;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("marked.xps"), "--until", "pipefinish", "--watermark",
                         "DRAFT"},
                        dir, &log),
            0)
      << log;
  std::vector<PageMatch> matches;
  ExpectSamePages(dir, dir.File("marked.xps"), &matches);
  Report("watermarked", matches);
  ASSERT_EQ(RunTool({"mutool", "draw", "-q", "-F", "stext", "-o", dir.File("out.stext"), dir.File("out.pdf")},
                    dir.File("stext.log")),
            0);
  std::string text;
  const std::string stext = ReadTextFile(dir.File("out.stext"));
  for (size_t at = stext.find(" c=\""); at != std::string::npos; at = stext.find(" c=\"", at + 1))
    text.push_back(stext[at + 4]);
  EXPECT_NE(text.find("DRAFT"), std::string::npos) << text;
  ASSERT_EQ(RunTool({"pdffonts", dir.File("out.pdf")}, dir.File("fonts.txt")), 0);
  EXPECT_NE(ReadTextFile(dir.File("fonts.txt")).find("CID TrueType      Identity-H       yes yes yes"),
            std::string::npos)
      << ReadTextFile(dir.File("fonts.txt"));
}

}  // namespace
