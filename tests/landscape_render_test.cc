// Landscape pages that no ticket gives an orientation, as Ghostscript's XPS
// of a landscape PDF page has them (a FixedPage wider than tall, no
// PrintTicket), among portrait ones, through the whole pipeline: printed
// whole, turned as the printer turns landscape pages, and turned into an
// N-up cell; left as they were when the user or a ticket says Portrait, or
// with --no-auto-rotate. What a person sees on paper is compared with
// MuPDF's rendering of the input page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/testing/zip_fixture.h"
#include "tests/support/image_compare.h"
#include "tests/support/png_image.h"
#include "tests/support/pwg_pages.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

constexpr int kTolerance = 16;
constexpr double kMatching = 0.998;

// Three Letter pages: portrait, landscape, portrait. The landscape page has
// a mark of its own shape in each corner: top left a big square, top right
// a bar taller than wide, bottom left one wider than tall, bottom right a
// small square (72 and 36 points), so that a page cut off, shrunk or turned
// the wrong way shows. The portrait pages have a square at their top left.
const char kMixedJob[] =
    "%!PS\n"
    "/mark { newpath moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath fill } def\n"
    "<< /PageSize [612 792] >> setpagedevice 0 setgray\n"
    "72 72 0 720 mark showpage\n"
    "<< /PageSize [792 612] >> setpagedevice 0 setgray\n"
    "72 72 0 540 mark 36 72 756 540 mark 72 36 0 0 mark 36 36 756 0 mark showpage\n"
    "<< /PageSize [612 792] >> setpagedevice 0 setgray\n"
    "72 72 0 720 mark showpage\n";
constexpr int kLandscapePage = 1;  // 0-based

// Writes the first `pages` pages of the mixed job as Ghostscript's XPS into
// `dir`/job.xps.
bool MakeMixedJob(const ScratchDir& dir, std::string* error, int pages = 3) {
  xpshost::testing::WriteFile(dir.File("job.ps"), kMixedJob);
  const std::string log = dir.File("gs.log");
  if (RunTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=xpswrite",
               "-dLastPage=" + std::to_string(pages), "-o", dir.File("job.xps"), dir.File("job.ps")},
              log) != 0) {
    *error = "gs failed: " + ReadTextFile(log);
    return false;
  }
  return true;
}

// The marks at the four corners of the ink in `rect`, top left, top right,
// bottom left, bottom right: B a big square, S a small one, W a bar wider
// than tall, T one taller than wide, - none. The page as drawn is "BTWS".
std::string CornerMarks(const RgbImage& image, const PixelRect& rect) {
  auto inkBox = [&](const PixelRect& r) {
    int left = r.x + r.width, top = r.y + r.height, right = r.x - 1, bottom = r.y - 1;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, image.height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, image.width); ++x) {
        const uint8_t* p = image.At(x, y);
        if (std::min({p[0], p[1], p[2]}) >= 128) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    return right < left ? PixelRect{0, 0, 0, 0} : PixelRect{left, top, right - left + 1, bottom - top + 1};
  };
  const PixelRect all = inkBox(rect);
  if (all.width == 0) return "----";
  const int midX = all.x + all.width / 2, midY = all.y + all.height / 2;
  const PixelRect quarters[4] = {{all.x, all.y, midX - all.x, midY - all.y},
                                 {midX, all.y, all.x + all.width - midX, midY - all.y},
                                 {all.x, midY, midX - all.x, all.y + all.height - midY},
                                 {midX, midY, all.x + all.width - midX, all.y + all.height - midY}};
  PixelRect boxes[4];
  int largest = 0;
  for (int i = 0; i < 4; ++i) {
    boxes[i] = inkBox(quarters[i]);
    largest = std::max({largest, boxes[i].width, boxes[i].height});
  }
  std::string marks;
  for (const PixelRect& b : boxes) {
    marks += b.width == 0                   ? '-'
             : b.width * 2 > b.height * 3   ? 'W'
             : b.height * 2 > b.width * 3   ? 'T'
             : b.width * 4 >= largest * 3   ? 'B'
                                            : 'S';
  }
  return marks;
}

PixelRect Whole(const RgbImage& image) { return {0, 0, image.width, image.height}; }

// How much of `actual` matches `expected` within the tolerance (0 when the
// sizes differ), and the difference in words.
double Matching(const RgbImage& expected, const RgbImage& actual, std::string* detail) {
  const ImageDifference diff = CompareImages(expected, actual, kTolerance);
  *detail = diff.Describe();
  if (!diff.sizesMatch) return 0;
  return 1.0 - double(diff.differingPixels) / (double(actual.width) * actual.height);
}

// MuPDF's rendering of the job's pages at `dpi`.
std::vector<RgbImage> Reference(const ScratchDir& dir, int dpi) {
  std::vector<RgbImage> pages;
  std::string error;
  EXPECT_TRUE(RenderXpsPages(dir.File("job.xps"), dir.Path(), "reference", &pages, &error, dpi)) << error;
  return pages;
}

// To PDF: every page whole on paper of its own orientation, the landscape
// page on landscape paper (the PDF device lays the sheet as it is printed
// and leaves the turn to the printer), each the same as MuPDF draws the XPS.
// With --orientation portrait or --no-auto-rotate the landscape page stays
// on portrait paper and loses its right side, as before.
TEST(LandscapeRender, WidePagesPrintWholeOnLandscapePaperInPdf) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeMixedJob(dir, &error)) << error;
  const std::vector<RgbImage> reference = Reference(dir, 96);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_EQ(reference[kLandscapePage].width, 1056);
  ASSERT_EQ(CornerMarks(reference[kLandscapePage], Whole(reference[kLandscapePage])), "BTWS");

  const struct {
    const char* what;
    std::vector<std::string> options;
    bool turned;
  } cases[] = {
      {"nothing says", {}, true},
      {"--orientation portrait", {"--orientation", "portrait"}, false},
      {"--no-auto-rotate", {"--no-auto-rotate"}, false},
      {"--orientation landscape", {"--orientation", "landscape"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {dir.File("job.xps"), "-o", dir.File("out.pdf")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunXpsprint(args, dir, &log), 0) << log;
    std::vector<RgbImage> printed;
    ASSERT_TRUE(RenderXpsPages(dir.File("out.pdf"), dir.Path(), "printed", &printed, &error)) << error;
    ASSERT_EQ(printed.size(), 3u);
    const RgbImage& page = printed[kLandscapePage];
    if (c.turned) {
      std::string detail;
      EXPECT_GE(Matching(reference[kLandscapePage], page, &detail), kMatching) << detail;
      EXPECT_EQ(CornerMarks(page, Whole(page)), "BTWS");
    } else {
      EXPECT_EQ(page.width, 816) << "portrait paper";
      EXPECT_EQ(page.height, 1056);
      EXPECT_LT(CountDarkPixels(page, Whole(page)),
                CountDarkPixels(reference[kLandscapePage], Whole(reference[kLandscapePage])))
          << "the right-hand marks are cut off";
    }
    // The portrait pages are as they were in every case (with --orientation
    // landscape they are laid on landscape paper and are not compared).
    if (c.options.empty() || c.options[0] != "--orientation" || c.options[1] == "portrait") {
      for (int i : {0, 2}) {
        std::string detail;
        EXPECT_GE(Matching(reference[i], printed[i], &detail), kMatching) << "page " << i + 1 << ": " << detail;
      }
    }
  }
}

// To PWG Raster at 300 dpi: the paper as fed (portrait Letter), the landscape page on it
// whole, turned the way the device turns landscape pages (LandscapeRotation:
// 270 by default, clockwise on the paper; 90 the other way).
TEST(LandscapeRender, WidePagesTurnOntoThePaperAsTheDeviceTurnsLandscape) {
  ScratchDir dir;
  std::string error, log;
  // The portrait page and the landscape one: a page at 300 dpi is 8 million
  // pixels to compare.
  ASSERT_TRUE(MakeMixedJob(dir, &error, 2)) << error;
  const std::vector<RgbImage> reference = Reference(dir, 300);
  ASSERT_EQ(reference.size(), 2u);
  const struct {
    const char* rotation;  // "": the configuration's
    PageTurn turn;
  } cases[] = {{"", kQuarterTurnClockwise}, {"90", kQuarterTurnCounterClockwise}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.rotation ? c.rotation : "default");
    std::vector<std::string> args = {dir.File("job.xps"), "-o", dir.File("out.pwg"), "--resolution", "300"};
    if (*c.rotation) args.insert(args.end(), {"--property", std::string("LandscapeRotation=") + c.rotation});
    ASSERT_EQ(RunXpsprint(args, dir, &log), 0) << log;
    const std::vector<PwgPage> pages = ReadPwgPages(dir.File("out.pwg"));
    ASSERT_EQ(pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(pages[i].header.PageSize[0], 612u);
      EXPECT_EQ(pages[i].header.PageSize[1], 792u);
      const RgbImage expected = i == kLandscapePage ? TurnImage(reference[i], c.turn) : reference[i];
      std::string detail;
      EXPECT_GE(Matching(expected, pages[i].image, &detail), kMatching) << detail;
    }
    EXPECT_EQ(CornerMarks(pages[kLandscapePage].image, Whole(pages[kLandscapePage].image)),
              CornerMarks(TurnImage(reference[kLandscapePage], c.turn), Whole(pages[kLandscapePage].image)));
  }
}

// N-up: the landscape page is turned into its portrait cell, all of it: on
// the 2-up sheet (landscape, two portrait cells side by side) the second
// cell, on the 4-up sheet (portrait) the top right one. The Layout filter
// turns it a quarter counter-clockwise, its top to the cell's left. Without
// the turn it would lie across the cell, shrunk to half its height.
TEST(LandscapeRender, WidePagesAreTurnedIntoTheirNUpCells) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeMixedJob(dir, &error)) << error;
  const std::vector<RgbImage> reference = Reference(dir, 96);
  ASSERT_EQ(reference.size(), 3u);
  const RgbImage turned = TurnImage(reference[kLandscapePage], kQuarterTurnCounterClockwise);
  const std::string turnedMarks = CornerMarks(turned, Whole(turned));
  ASSERT_EQ(turnedMarks, "WSBT");
  const struct {
    const char* pagesPerSheet;
    int sheetWidth, sheetHeight;
    PixelRect cell;
  } cases[] = {
      {"2", 1056, 816, {528, 0, 528, 816}},
      {"4", 816, 1056, {408, 0, 408, 528}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pagesPerSheet) + "-up");
    for (bool autoRotate : {true, false}) {
      SCOPED_TRACE(autoRotate ? "turned" : "--no-auto-rotate");
      const std::string shown = dir.File(std::string("sheets-") + c.pagesPerSheet + (autoRotate ? "" : "-off"));
      std::vector<std::string> args = {dir.File("job.xps"), "-o", dir.File("out.pdf"), "--nup", c.pagesPerSheet,
                                       "--preview", shown};
      if (!autoRotate) args.push_back("--no-auto-rotate");
      ASSERT_EQ(RunXpsprint(args, dir, &log), 0) << log;
      RgbImage sheet;
      ASSERT_TRUE(ReadPng(shown + "/sheet-0001.png", &sheet, &error)) << error;
      ASSERT_EQ(sheet.width, c.sheetWidth);
      ASSERT_EQ(sheet.height, c.sheetHeight);
      // Inside the cell, away from the lines between the cells.
      const PixelRect inside{c.cell.x + 4, c.cell.y + 4, c.cell.width - 8, c.cell.height - 8};
      if (autoRotate) {
        EXPECT_EQ(CornerMarks(sheet, inside), turnedMarks);
      } else {
        EXPECT_NE(CornerMarks(sheet, inside), turnedMarks);
      }
    }
  }
}

// The stamp goes to the bottom right of the printable area of the page as it
// lies on the paper: on the turned page, beside its bottom right mark; on a
// wide page printed Portrait it falls below the page's foot and is lost.
TEST(LandscapeRender, TheStampLandsOnTheTurnedPage) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeMixedJob(dir, &error, 2)) << error;
  for (bool autoRotate : {true, false}) {
    SCOPED_TRACE(autoRotate ? "turned" : "--no-auto-rotate");
    std::vector<std::string> args = {dir.File("job.xps"), "-o", dir.File("out.pdf"), "--stamp", "date",
                                     "--stamp-size", "30"};
    if (!autoRotate) args.push_back("--no-auto-rotate");
    ASSERT_EQ(RunXpsprint(args, dir, &log), 0) << log;
    std::vector<RgbImage> printed;
    ASSERT_TRUE(RenderXpsPages(dir.File("out.pdf"), dir.Path(), autoRotate ? "on" : "off", &printed, &error))
        << error;
    ASSERT_EQ(printed.size(), 2u);
    const RgbImage& page = printed[kLandscapePage];
    if (autoRotate) {
      ASSERT_EQ(page.width, 1056);
      EXPECT_GT(CountDarkPixels(page, {528, 720, 1008 - 528, 96}), 200) << "the stamp";
    } else {
      ASSERT_EQ(page.width, 816);
      EXPECT_EQ(CountDarkPixels(page, {96, 96, 720, 960}), 0) << "nothing but the marks at the left";
    }
  }
}

// A landscape page whose own ticket says Portrait prints Portrait; the same
// page without a ticket beside it is turned.
TEST(LandscapeRender, APageTicketSayingPortraitKeepsThePageUpright) {
  ScratchDir dir;
  std::string error, log;
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1056\" Height=\"816\" "
      "xml:lang=\"en-US\"><Path Fill=\"#FF000000\" Data=\"M 0,0 H 96 V 96 H 0 Z\"/>"
      "<Path Fill=\"#FF000000\" Data=\"M 1008,0 H 1056 V 96 H 1008 Z\"/>"
      "<Path Fill=\"#FF000000\" Data=\"M 0,768 H 96 V 816 H 0 Z\"/>"
      "<Path Fill=\"#FF000000\" Data=\"M 1008,768 H 1056 V 816 H 1008 Z\"/></FixedPage>";
  const std::string portrait =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
      "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
      "</psf:PrintTicket>";
  ASSERT_TRUE(WriteXpsPackage(dir.File("job.xps"), {page, page}, &error, {portrait, ""})) << error;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf")}, dir, &log), 0) << log;
  std::vector<RgbImage> printed;
  ASSERT_TRUE(RenderXpsPages(dir.File("out.pdf"), dir.Path(), "printed", &printed, &error)) << error;
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].width, 816) << "the page's ticket says Portrait";
  // Its right side is off the paper: the big square and the wide bar are left.
  EXPECT_NEAR(CountDarkPixels(printed[0], Whole(printed[0])), 96 * 96 + 96 * 48, 400);
  EXPECT_EQ(printed[1].width, 1056);
  EXPECT_EQ(CornerMarks(printed[1], Whole(printed[1])), "BTWS");
}

}  // namespace
