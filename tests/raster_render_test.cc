// The PWG Raster output and the sheet previews of whole jobs against MuPDF's
// rendering of the input XPS: real jobs (Ghostscript XPS of PDFs Debian
// ships) and a package built with the element and brush kinds the converter
// draws. The PWG pages are printed at 150 dpi and compared with MuPDF's
// rendering at 150 dpi (for a grey job, MuPDF's RGB taken to grey with the
// weights the encoder uses); the previews (96 dpi) with MuPDF's at 96 dpi.
// The measure, per page: the share of pixels whose every channel is within
// kTolerance of the reference; it must reach kMatching. What differs is
// anti-aliasing at edges that fall inside a pixel: MuPDF fills such a pixel
// of a rectangle's edge whole, and samples a repeating gradient's seam on
// its far side, where cairo (and libgxps, which draws with cairo) covers the
// exact share of the pixel; we follow the exact share. The package's pages
// are large flat shapes and tiles whose edges all fall inside pixels at 300
// dpi (a unit is 3.125 pixels), and small text whose anti-aliasing differs
// from MuPDF's: there the measure must reach kEdgeMatching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/png_image.h"
#include "tests/support/pwg_pages.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"
#include "tests/support/xps_sample_pages.h"
#include "host/testing/zip_fixture.h"
#include "platform/ptprovider/ptprovider_testing.h"

namespace {

constexpr int kTolerance = 16;
constexpr double kMatching = 0.998;
constexpr double kEdgeMatching = 0.985;
constexpr int kDpi = 300;
const char kColourPpd[] = "/usr/share/ppd/cupsfilters/pxlcolor.ppd";

// Grey as the PWG encoder makes it: 0.30 R + 0.59 G + 0.11 B.
RgbImage Grey(RgbImage image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = image.At(x, y);
      const auto g = static_cast<uint8_t>((p[0] * 77 + p[1] * 151 + p[2] * 28 + 128) >> 8);
      p[0] = p[1] = p[2] = g;
    }
  return image;
}

struct Comparison {
  double threshold = kMatching;
  double worst = 1;
  size_t pages = 0;
};

// `actual` pages against `expected`: the part of the paper the page covers
// matches, the rest is blank.
void ExpectSame(const char* what, const std::vector<RgbImage>& expected, const std::vector<RgbImage>& actual,
                Comparison* c) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    const RgbImage page = CropImage(actual[i], expected[i].width, expected[i].height);
    EXPECT_EQ(CountDarkPixels(actual[i], {0, 0, actual[i].width, actual[i].height}, 250),
              CountDarkPixels(page, {0, 0, page.width, page.height}, 250))
        << what << " page " << i + 1 << " draws beyond its own size";
    const ImageDifference diff = CompareImages(CropImage(expected[i], page.width, page.height), page, kTolerance);
    ASSERT_TRUE(diff.sizesMatch) << what << " page " << i + 1;
    const double matching = 1.0 - double(diff.differingPixels) / (double(page.width) * page.height);
    c->worst = std::min(c->worst, matching);
    ++c->pages;
    EXPECT_GE(matching, c->threshold) << what << " page " << i + 1 << ": " << diff.Describe();
    // $XPS_TEST_KEEP: a folder that keeps both renderings of a page that
    // does not match, to look at.
    const char* keep = std::getenv("XPS_TEST_KEEP");
    if (matching < c->threshold && keep && *keep) {
      const std::string name = std::string(keep) + "/raster-render-" + what + "-" + std::to_string(i + 1);
      WritePng(name + "-xps.png", expected[i]);
      WritePng(name + "-ours.png", actual[i]);
    }
  }
}

// Which renderer of the XPS a page is compared with (see ElementAndBrushPages).
enum class Reference { kMupdf, kGxps };

// Prints `xps` to PWG at 300 dpi (grey, or colour) with previews, and
// compares both with the references.
void ExpectSamePages(const std::string& xps, bool colour, const std::vector<Reference>& references,
                     Comparison* pwg, Comparison* previews) {
  ScratchDir dir;
  std::string log, error;
  // The pages lie on the paper as drawn, from its top left corner: the
  // sample pages wider than tall are not turned to Landscape.
  std::vector<std::string> args = {xps, "-o", dir.File("out.pwg"), "--resolution", std::to_string(kDpi),
                                   "--preview", dir.File("previews"), "--no-auto-rotate"};
  // The default printer prints grey: colour on a colour printer of cups-filters.
  if (colour) args.insert(args.end(), {"--color", "color", "--printer", kColourPpd});
  ASSERT_EQ(RunXpsprint(args, dir, &log), 0) << log;
  const std::vector<PwgPage> printed = ReadPwgPages(dir.File("out.pwg"));
  ASSERT_FALSE(printed.empty()) << "no PWG page could be read";
  std::vector<RgbImage> actual, shown, expected, expected96, gxps, gxps96;
  for (const PwgPage& p : printed) {
    EXPECT_EQ(p.header.HWResolution[0], unsigned(kDpi));
    EXPECT_EQ(p.header.cupsColorSpace, colour ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW);
    actual.push_back(p.image);
  }
  for (size_t i = 1; i <= actual.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/sheet-%04zu.png", i);
    RgbImage image;
    ASSERT_TRUE(ReadPng(dir.File("previews") + name, &image, &error)) << error;
    shown.push_back(image);
  }
  ASSERT_TRUE(RenderXpsPages(xps, dir.Path(), "xps", &expected, &error, kDpi)) << error;
  ASSERT_TRUE(RenderXpsPages(xps, dir.Path(), "xps96", &expected96, &error)) << error;
  if (std::count(references.begin(), references.end(), Reference::kGxps) > 0) {
    ASSERT_TRUE(RenderXpsPagesWithGxps(xps, dir.Path(), "gxps", &gxps, &error, kDpi)) << error;
    ASSERT_TRUE(RenderXpsPagesWithGxps(xps, dir.Path(), "gxps96", &gxps96, &error)) << error;
  }
  for (size_t i = 0; i < expected.size() && i < references.size(); ++i)
    if (references[i] == Reference::kGxps) {
      expected[i] = gxps[i];
      expected96[i] = gxps96[i];
    }
  if (!colour)
    for (RgbImage& e : expected) e = Grey(e);
  ExpectSame("pwg", expected, actual, pwg);
  ExpectSame("preview", expected96, shown, previews);
}

void Report(const char* job, const Comparison& pwg, const Comparison& previews) {
  std::printf("%s: %zu PWG pages at %d dpi, the worst matches %.4f of its pixels within %d; %zu previews at 96 "
              "dpi, the worst %.4f\n",
              job, pwg.pages, kDpi, pwg.worst, kTolerance, previews.pages, previews.worst);
}

TEST(RasterRender, GhostscriptJobsMatchMupdfsRenderingOfTheXps) {
  const struct {
    const char* pdf;
    int first, last;
  } jobs[] = {
      {kDebianSamplePdf, 1, 3},
      {"/usr/share/cups/data/default-testpage.pdf", 1, 1},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.pdf);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(MakeXpsJob(job.pdf, job.first, job.last, dir.File("job.xps"), &error)) << error;
    Comparison pwg, previews;
    ExpectSamePages(dir.File("job.xps"), false, {}, &pwg, &previews);
    Report(job.pdf, pwg, previews);
  }
}

TEST(RasterRender, ElementsAndBrushesMatchInColour) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(WriteElementAndBrushJob(dir.File("job.xps"), dir.Path(), &error)) << error;
  std::vector<Reference> references(kTextImageVisualPage + 1, Reference::kMupdf);
  references[kOpacityCanvasPage] = Reference::kGxps;
  Comparison pwg, previews;
  pwg.threshold = previews.threshold = kEdgeMatching;
  ExpectSamePages(dir.File("job.xps"), true, references, &pwg, &previews);
  Report("elements and brushes", pwg, previews);
}

// Strokes whose ends take caps of their own (LineCapPages), against MuPDF
// (libgxps draws neither triangle caps nor dashes in multiples of the
// width).
TEST(RasterRender, LineCapsMatchInColour) {
  ScratchDir dir;
  const std::vector<std::string> pages = LineCapPages();
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(pages.size());
  for (size_t i = 0; i < pages.size(); ++i)
    xpshost::testing::PutItem(&items, "Documents/1/Pages/" + std::to_string(i + 1) + ".fpage", pages[i]);
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  Comparison pwg, previews;
  // At 96 dpi the many small caps' edges differ in anti-aliasing (0.34%
  // of the pixels; with one cap for every end and the translucent stroke
  // faded twice, 2.7% of them, at 300 dpi too).
  previews.threshold = 0.996;
  ExpectSamePages(dir.File("job.xps"), true, {}, &pwg, &previews);
  Report("line caps", pwg, previews);
}

}  // namespace

namespace {

TEST(RasterRender, LandscapePagesTurnOntoThePaperAsFed) {
  // A landscape Letter page with a black square in its top-left corner: the
  // PWG page is the paper as fed (portrait), the page turned onto it by the
  // device's rotation (LandscapeRotation 270, counter-clockwise): its top
  // to the paper's right, its top-left corner to the paper's top-right.
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(WriteXpsPackage(dir.File("job.xps"),
                              {"<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1056\" "
                               "Height=\"816\" xml:lang=\"en-US\"><Path Data=\"M 0,0 L 96,0 L 96,96 L 0,96 Z\" "
                               "Fill=\"#FF000000\"/></FixedPage>"},
                              &error))
      << error;
  xpshost::testing::WriteFile(
      dir.File("ticket.xml"),
      ptprovider_testing::Ticket(
          "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:NorthAmericaLetter\"/></psf:Feature>"
          "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"));
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pwg"), "--resolution", "300", "--ticket",
                         dir.File("ticket.xml")},
                        dir, &log),
            0)
      << log;
  const std::vector<PwgPage> pages = ReadPwgPages(dir.File("out.pwg"));
  ASSERT_EQ(pages.size(), 1u);
  const cups_page_header2_t& h = pages[0].header;
  EXPECT_EQ(h.PageSize[0], 612u);
  EXPECT_EQ(h.PageSize[1], 792u);
  EXPECT_EQ(h.Orientation, CUPS_ORIENT_270);
  const RgbImage& image = pages[0].image;
  ASSERT_EQ(image.width, 2550);
  ASSERT_EQ(image.height, 3300);
  EXPECT_EQ(CountDarkPixels(image, {2550 - 300, 0, 300, 300}), 300 * 300);
  EXPECT_EQ(CountDarkPixels(image, {0, 0, 2550, 3300}), 300 * 300) << "nothing but the square";
}

}  // namespace

namespace {

TEST(RasterRender, PreviewsAtTheResolutionAskedAndClearFailures) {
  ScratchDir dir;
  std::string error, log;
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
      "<Path Data=\"M 0,0 L 96,0 L 96,96 L 0,96 Z\" Fill=\"#FF000000\"/></FixedPage>";
  ASSERT_TRUE(WriteXpsPackage(dir.File("job.xps"), {page, page}, &error)) << error;
  // One picture a sheet, at the resolution asked, with PDF output too.
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf"), "--preview", dir.File("shown"),
                         "--preview-resolution", "48"},
                        dir, &log),
            0)
      << log;
  for (const char* name : {"/sheet-0001.png", "/sheet-0002.png"}) {
    RgbImage image;
    ASSERT_TRUE(ReadPng(dir.File("shown") + name, &image, &error)) << error;
    EXPECT_EQ(image.width, 408);  // Letter at 48 dpi
    EXPECT_EQ(image.height, 528);
    EXPECT_EQ(CountDarkPixels(image, {0, 0, 408, 528}), 48 * 48);
  }
  EXPECT_NE(access((dir.File("shown") + "/sheet-0003.png").c_str(), F_OK), 0);
  // A folder that is a file: the job fails in words, and prints nothing.
  xpshost::testing::WriteFile(dir.File("file"), "x");
  EXPECT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("bad.pdf"), "--preview", dir.File("file")}, dir, &log), 1);
  EXPECT_NE(log.find("the previews cannot be written"), std::string::npos) << log;
  EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
  EXPECT_NE(access(dir.File("bad.pdf").c_str(), F_OK), 0);
  EXPECT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("bad.pdf"), "--preview", dir.File("p"),
                         "--preview-resolution", "600"},
                        dir, &log),
            2);
}

}  // namespace

namespace {

// The ink of rows [y0, y1) of a rendering (1 for a black pixel) and where it
// lies across, on average.
struct Ink {
  double amount = 0, meanX = 0;
};
Ink InkOf(const RgbImage& image, int y0, int y1) {
  Ink ink;
  double sumX = 0;
  for (int y = y0; y < y1 && y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double k = (255 - image.At(x, y)[1]) / 255.0;
      ink.amount += k;
      sumX += k * x;
    }
  ink.meanX = ink.amount > 0 ? sumX / ink.amount : 0;
  return ink;
}

TEST(RasterRender, SimulatedBoldAndItalicAsMupdfDrawsThem) {
  // Four lines of 40-unit text: plain, bold, italic and both simulated.
  // libgxps draws no bold simulation: MuPDF is the reference. Each line's
  // ink (how much, and how far across on average) matches MuPDF's within 2%
  // and a pixel and a half: without the bold simulation its lines carry
  // about a fifth less ink, without the italic one their ink sits some four
  // pixels further left.
  ScratchDir dir;
  std::string error, log;
  std::string body;
  const char* lines[][2] = {{"Plain", "None"}, {"Bold", "BoldSimulation"}, {"Italic", "ItalicSimulation"},
                            {"Both", "BoldItalicSimulation"}};
  for (int i = 0; i < 4; ++i)
    body += "<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"40\" OriginX=\"20\" OriginY=\"" +
            std::to_string(60 + 70 * i) + "\" UnicodeString=\"" + lines[i][0] + "\" StyleSimulations=\"" +
            lines[i][1] + "\" Fill=\"#FF000000\"/>";
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(1);
  xpshost::testing::PutItem(&items, "Documents/1/Pages/1.fpage", SamplePage(body));
  xpshost::testing::PutItem(&items, "Resources/DejaVuSans.ttf",
                            ReadTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  xpshost::testing::PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels",
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
                            "Target=\"/Resources/DejaVuSans.ttf\"/></Relationships>");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf"), "--preview", dir.File("shown")}, dir, &log), 0)
      << log;
  RgbImage ours;
  ASSERT_TRUE(ReadPng(dir.File("shown") + "/sheet-0001.png", &ours, &error)) << error;
  std::vector<RgbImage> mupdf;
  ASSERT_TRUE(RenderXpsPages(dir.File("job.xps"), dir.Path(), "xps", &mupdf, &error)) << error;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i][0]);
    const int y0 = 20 + 70 * i, y1 = y0 + 50;
    const Ink a = InkOf(ours, y0, y1), e = InkOf(mupdf[0], y0, y1);
    EXPECT_GT(a.amount, 300);
    EXPECT_NEAR(a.amount, e.amount, e.amount * 0.02);
    EXPECT_NEAR(a.meanX, e.meanX, 1.5);
  }
}

}  // namespace
