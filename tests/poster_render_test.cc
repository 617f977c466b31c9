// Posters on real pages, through xpsprint and rendered with MuPDF at 96 dpi
// (one XPS unit is one pixel). The tiles of an n x n poster, each cut to
// the printable area of its sheet (the default printer's Letter paper, 4.2
// mm margins) and laid side by side at their imageable offsets, must make
// the source page rendered at n x 96 dpi, cut to its printable area
// enlarged n times.
//
// Comparison: the printable area of every tile is cut into blocks of 6 x 6
// pixels; each block's mean colour must be within 40 levels (per channel)
// of the mean of the matching block of the enlarged source. The tile and
// the source are rendered on pixel grids that differ by a fraction of a
// pixel; the matching block is taken at the nearest whole pixel, which
// moves an edge by at most half a pixel (a block mean by at most 22
// levels). A tile showing the wrong part of the page, or at a wrong scale,
// differs by far more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

constexpr float kU = 264.58f;
constexpr int kBlock = 6;
constexpr int kTolerance = 40;
// Letter's printable area on the default printer, XPS units.
constexpr float kX0 = 4200 / kU, kY0 = 4200 / kU, kExtentW = 207500 / kU, kExtentH = 271000 / kU;

struct Mean {
  double c[3] = {0, 0, 0};
};

Mean BlockMean(const RgbImage& image, int x0, int y0) {
  Mean m;
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(image.height, y0 + kBlock); ++y) {
    for (int x = std::max(0, x0); x < std::min(image.width, x0 + kBlock); ++x) {
      for (int k = 0; k < 3; ++k) m.c[k] += image.At(x, y)[k];
      ++n;
    }
  }
  for (double& v : m.c) v = n ? v / n : 255;
  return m;
}

// Blocks of tile (col, row) of an n x n poster that differ from the source
// rendered at n x 96 dpi; *where names the first.
long CompareTile(const RgbImage& tile, const RgbImage& source, int n, int col, int row, std::string* where) {
  const long dx = std::lround((n - 1) * kX0 + col * kExtentW), dy = std::lround((n - 1) * kY0 + row * kExtentH);
  long differing = 0;
  // Clear of the clip's edge by two pixels.
  for (int by = static_cast<int>(std::ceil(kY0)) + 2; by + kBlock <= kY0 + kExtentH - 2; by += kBlock) {
    for (int bx = static_cast<int>(std::ceil(kX0)) + 2; bx + kBlock <= kX0 + kExtentW - 2; bx += kBlock) {
      const Mean out = BlockMean(tile, bx, by);
      const Mean in = BlockMean(source, bx + static_cast<int>(dx), by + static_cast<int>(dy));
      for (int k = 0; k < 3; ++k) {
        if (std::fabs(out.c[k] - in.c[k]) > kTolerance) {
          if (differing++ == 0 && where) *where = "block at " + std::to_string(bx) + "," + std::to_string(by);
          break;
        }
      }
    }
  }
  return differing;
}

// Nothing is printed outside the printable area of a tile.
long InkOutsideTheArea(const RgbImage& tile) {
  const int left = static_cast<int>(kX0) - 1, top = static_cast<int>(kY0) - 1;
  const int right = static_cast<int>(std::ceil(kX0 + kExtentW)) + 1;
  const int bottom = static_cast<int>(std::ceil(kY0 + kExtentH)) + 1;
  return CountDarkPixels(tile, {0, 0, tile.width, top}, 250) + CountDarkPixels(tile, {0, 0, left, tile.height}, 250) +
         CountDarkPixels(tile, {right, 0, tile.width - right, tile.height}, 250) +
         CountDarkPixels(tile, {0, bottom, tile.width, tile.height - bottom}, 250);
}

// A Letter page of its own tint with black bars that tell its parts apart.
std::string BarredPage(int number) {
  char tint[8];
  std::snprintf(tint, sizeof tint, "#%02X%02X%02X", 150 + number * 37 % 100, 160 + number * 23 % 90, 200);
  std::string page =
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\">";
  page += std::string("<Path Fill=\"") + tint + "\" Data=\"M 20,20 h 776 v 1016 h -776 z\"/>";
  for (int i = 0; i < 9; ++i) {
    const int x = 40 + ((i * 7 + number * 3) % 9) * 80, y = 40 + i * 110;
    page += "<Path Fill=\"#000000\" Data=\"M " + std::to_string(x) + "," + std::to_string(y) + " h " +
            std::to_string(40 + 10 * i) + " v 50 h -" + std::to_string(40 + 10 * i) + " z\"/>";
  }
  return page + "</FixedPage>";
}

class PosterRenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::string error;
    ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 1, dir_->File("page.xps"), &error)) << error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::vector<RgbImage> Render(const std::string& xps, const std::string& name, int dpi = 96) {
    std::vector<RgbImage> pages;
    std::string error;
    EXPECT_TRUE(RenderXpsPages(dir_->File(xps), dir_->Path(), name, &pages, &error, dpi)) << error;
    return pages;
  }
  // Runs `input` through the filters up to the Finisher with `options`.
  static std::vector<RgbImage> Run(const std::string& input, const std::vector<std::string>& options,
                                   const std::string& name) {
    std::vector<std::string> args = {dir_->File(input), "--until", "pipefinish", "-o", dir_->File(name + ".xps")};
    args.insert(args.end(), options.begin(), options.end());
    std::string log;
    EXPECT_EQ(RunXpsprint(args, *dir_, &log), 0) << log;
    return Render(name + ".xps", name);
  }

  static ScratchDir* dir_;
};

ScratchDir* PosterRenderTest::dir_ = nullptr;

TEST_F(PosterRenderTest, TilesReassembleThePageEnlarged) {
  for (int n : {2, 3}) {
    SCOPED_TRACE(testing::Message() << n << " x " << n);
    const std::vector<RgbImage> source = Render("page.xps", "source" + std::to_string(n), 96 * n);
    ASSERT_EQ(source.size(), 1u);
    const std::vector<RgbImage> tiles = Run("page.xps", {"--poster", std::to_string(n)}, "poster" + std::to_string(n));
    ASSERT_EQ(tiles.size(), static_cast<size_t>(n * n));
    for (int t = 0; t < n * n; ++t) {
      SCOPED_TRACE(testing::Message() << "tile " << t + 1);
      EXPECT_EQ(tiles[t].width, 816);
      std::string where;
      EXPECT_EQ(CompareTile(tiles[t], source[0], n, t % n, t / n, &where), 0) << where;
      EXPECT_EQ(InkOutsideTheArea(tiles[t]), 0);
    }
  }
}

// The twelve cut-out marks of the Finisher, as pixel rectangles two pixels
// wider than the stroke: corner marks 1/15 of the area inset by 0.64 long,
// and a tick on the middle of each side.
std::vector<PixelRect> MarkRects() {
  const float x0 = kX0 + 0.64f, y0 = kY0 + 0.64f, w = kExtentW - 1.28f, h = kExtentH - 1.28f;
  const float tw = w / 15, th = h / 15, x1 = x0 + w, y1 = y0 + h;
  auto vertical = [](float x, float y, float length) {
    const float top = std::min(y, y + length);
    return PixelRect{static_cast<int>(x) - 2, static_cast<int>(top) - 2, 5, static_cast<int>(std::fabs(length)) + 5};
  };
  auto horizontal = [](float x, float y, float length) {
    const float left = std::min(x, x + length);
    return PixelRect{static_cast<int>(left) - 2, static_cast<int>(y) - 2, static_cast<int>(std::fabs(length)) + 5, 5};
  };
  return {vertical(x0, y0, th),   horizontal(x0, y0, tw),  vertical(x1, y0, th),  horizontal(x1, y0, -tw),
          vertical(x0, y1, -th),  horizontal(x0, y1, tw),  vertical(x1, y1, -th), horizontal(x1, y1, -tw),
          vertical(x0, y0 + h / 2 - th / 2, th), vertical(x1, y0 + h / 2 - th / 2, th),
          horizontal(x0 + w / 2 - tw / 2, y0, tw), horizontal(x0 + w / 2 - tw / 2, y1, tw)};
}

// With cut-out lines the Finisher marks the printable area of every tile:
// each mark darkens the tile where it lies, and nothing else changes.
TEST_F(PosterRenderTest, CutOutLinesMarkEveryTilesPrintableArea) {
  const std::vector<RgbImage> plain = Run("page.xps", {"--poster", "2"}, "poster-plain");
  const std::vector<RgbImage> marked = Run("page.xps", {"--poster", "2", "--cut-out-lines"}, "poster-marked");
  ASSERT_EQ(plain.size(), 4u);
  ASSERT_EQ(marked.size(), 4u);
  const std::vector<PixelRect> marks = MarkRects();
  for (size_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(testing::Message() << "tile " << t + 1);
    for (size_t m = 0; m < marks.size(); ++m) {
      const PixelRect& r = marks[m];
      long darker = 0;
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
          if (plain[t].At(x, y)[0] - marked[t].At(x, y)[0] > 40) ++darker;
        }
      }
      EXPECT_GT(darker, std::max(r.width, r.height) / 3) << "mark " << m + 1;
    }
    const ImageDifference d = CompareImages(plain[t], marked[t], 32, marks);
    EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << d.Describe();
  }
}

// A poster page in the middle of a 4-up job: the sheet holding the page
// before it is closed first, each tile is a sheet, and the page after it
// starts a new sheet.
TEST_F(PosterRenderTest, APosterInTheMiddleOfAFourUpJobClosesThePartialSheetFirst) {
  const std::string poster =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "version=\"1\"><psf:Feature name=\"psk:PagePoster\"><psf:Option><psf:ScoredProperty "
      "name=\"psk:SheetsPerPage\"><psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature></psf:PrintTicket>";
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("middle.xps"), {BarredPage(1), BarredPage(2), BarredPage(3)}, &error,
                              {"", poster, ""}))
      << error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("second.xps"), {BarredPage(2)}, &error)) << error;
  const std::vector<RgbImage> second = Render("second.xps", "second", 192);
  ASSERT_EQ(second.size(), 1u);
  const std::vector<RgbImage> sheets = Run("middle.xps", {"--nup", "4", "--page-border", "none"}, "middle");
  ASSERT_EQ(sheets.size(), 6u);
  // The 4-up sheets hold one page each, in the top-left cell.
  for (size_t s : {0u, 5u}) {
    SCOPED_TRACE(testing::Message() << "sheet " << s + 1);
    const int half = sheets[s].width / 2, halfDown = sheets[s].height / 2;
    EXPECT_GT(CountDarkPixels(sheets[s], {0, 0, half, halfDown}, 250), 1000);
    EXPECT_EQ(CountDarkPixels(sheets[s], {half + 2, 0, half - 2, sheets[s].height}, 250), 0);
    EXPECT_EQ(CountDarkPixels(sheets[s], {0, halfDown + 2, sheets[s].width, halfDown - 2}, 250), 0);
  }
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(testing::Message() << "tile " << t + 1);
    std::string where;
    EXPECT_EQ(CompareTile(sheets[1 + t], second[0], 2, t % 2, t / 2, &where), 0) << where;
  }
}

}  // namespace

namespace {

// A poster the sheets cannot be cut into is refused, naming the page; the
// command line takes only the square grids.
TEST(PosterRefusal, BadPosterSizesAreRefusedWithAMessage) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir.File("job.xps"), {BarredPage(1), BarredPage(2)}, &error)) << error;
  const std::string three =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "version=\"1\"><psf:Feature name=\"psk:PagePoster\"><psf:Option><psf:ScoredProperty "
      "name=\"psk:SheetsPerPage\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature></psf:PrintTicket>";
  ASSERT_TRUE(WriteXpsPackage(dir.File("three.xps"), {BarredPage(1)}, &error, {three})) << error;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"a page's poster of 3 sheets", {dir.File("three.xps")}, 1, "/Documents/1/Pages/1.fpage"},
      {"--poster 6", {dir.File("job.xps"), "--poster", "6"}, 2, "--poster wants 2, 3, 4 or 5"},
      {"--poster 1", {dir.File("job.xps"), "--poster", "1"}, 2, "--poster wants"},
      {"--poster 2x3", {dir.File("job.xps"), "--poster", "2x3"}, 2, "--poster wants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--until", "pipefinish", "-o", dir.File("refused.xps")});
    std::string log;
    EXPECT_EQ(RunXpsprint(args, dir, &log), c.status) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

}  // namespace
