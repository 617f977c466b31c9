// The Layout and Order filters on real jobs, rendered with MuPDF at 96 dpi
// (one XPS unit is one pixel): a job made here whose pages each show their
// own large number on a tint of their own, and a Ghostscript XPS of a Debian
// PDF. Each cell of each output sheet must be its source page, reduced and
// placed where the layout arithmetic of the default printer's Letter paper
// (4.2 mm margins) puts it.
//
// Comparison: the cell's printable area is cut into blocks of 6 x 6 sheet
// pixels; each block's mean colour must be within 40 levels (per channel)
// of the mean of the source pixels the block covers. The block means absorb
// the resampling of edges (a digit's edge moved by a pixel changes a
// block's mean by at most 255/6); a page in the wrong cell, turned or
// scaled wrongly differs by far more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <zip.h>

#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

constexpr float kU = 264.58f;
constexpr int kBlock = 6;
constexpr int kTolerance = 40;

// Letter's printable area as the default printer reports it, microns.
struct Area {
  float w, h, x0, y0, ew, eh;  // XPS units
};
Area LetterArea(bool landscape) {
  Area a{215900 / kU, 279400 / kU, 4200 / kU, 4200 / kU, 207500 / kU, 271000 / kU};
  if (landscape) {
    std::swap(a.w, a.h);
    std::swap(a.ew, a.eh);
  }
  return a;
}

// Seven-segment digits: segments a b c d e f g as rectangles in a 60 x 100 box.
const char* const kSegments[] = {
    "M 10,0 h 40 v 10 h -40 z", "M 50,10 h 10 v 40 h -10 z", "M 50,50 h 10 v 40 h -10 z",
    "M 10,90 h 40 v 10 h -40 z", "M 0,50 h 10 v 40 h -10 z",  "M 0,10 h 10 v 40 h -10 z",
    "M 10,45 h 40 v 10 h -40 z"};
const char* const kDigitSegments[] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};

// A Letter page with its number drawn large on a tint of its own, inside the
// printable area.
std::string NumberedPage(int number) {
  const int r = 150 + (number * 53) % 100, g = 150 + (number * 31) % 100, b = 150 + (number * 71) % 100;
  char tint[8];
  std::snprintf(tint, sizeof tint, "#%02X%02X%02X", r, g, b);
  std::string page =
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\">";
  page += std::string("<Path Fill=\"") + tint + "\" Data=\"M 24,24 h 768 v 1008 h -768 z\"/>";
  // A corner mark that tells a half turn from upright.
  page += "<Path Fill=\"#0000C0\" Data=\"M 40,40 h 120 v 60 h -120 z\"/>";
  const std::string digits = std::to_string(number);
  const float scale = 3.0f;
  float x = 408 - digits.size() * 80 * scale / 2;
  for (char d : digits) {
    page += "<Canvas RenderTransform=\"" + std::to_string(scale) + ",0,0," + std::to_string(scale) + "," +
            std::to_string(x) + ",350\">";
    for (const char* s = kDigitSegments[d - '0']; *s; ++s) {
      page += std::string("<Path Fill=\"#000000\" Data=\"") + kSegments[*s - 'a'] + "\"/>";
    }
    page += "</Canvas>";
    x += 80 * scale;
  }
  return page + "</FixedPage>";
}

struct Mean {
  double c[3] = {0, 0, 0};
};

Mean BlockMean(const RgbImage& image, float x0, float y0, float x1, float y1) {
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0))), iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int ix1 = std::min(image.width, static_cast<int>(std::ceil(x1)));
  const int iy1 = std::min(image.height, static_cast<int>(std::ceil(y1)));
  Mean m;
  long n = 0;
  for (int y = iy0; y < iy1; ++y) {
    for (int x = ix0; x < ix1; ++x) {
      const uint8_t* p = image.At(x, y);
      for (int k = 0; k < 3; ++k) m.c[k] += p[k];
      ++n;
    }
  }
  for (double& v : m.c) v = n ? v / n : 255;
  return m;
}

// Where a page goes: its top-left corner on the sheet and its scale (the
// page is upright).
struct Placement {
  float x, y, scale;
};

// Compares the page's printable area, reduced, with the sheet at the
// placement. Returns the number of blocks that differ.
long CompareCell(const RgbImage& sheet, const RgbImage& page, const Placement& at, std::string* where) {
  const float margin = 4200 / kU + 2;  // inside the clip, clear of its edge
  const float pw = page.width, ph = page.height;
  long differing = 0;
  for (float sy = at.y + margin * at.scale; sy + kBlock <= at.y + (ph - margin) * at.scale; sy += kBlock) {
    for (float sx = at.x + margin * at.scale; sx + kBlock <= at.x + (pw - margin) * at.scale; sx += kBlock) {
      const float bx = std::floor(sx), by = std::floor(sy);
      const Mean out = BlockMean(sheet, bx, by, bx + kBlock, by + kBlock);
      const Mean in = BlockMean(page, (bx - at.x) / at.scale, (by - at.y) / at.scale, (bx + kBlock - at.x) / at.scale,
                                (by + kBlock - at.y) / at.scale);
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

// The expected N-up arithmetic for upright Letter pages.
struct Grid {
  int cols, rows;
  bool landscapeSheet;
  float cellW, cellH, offX, offY, scale;
  Area a;
};

Grid GridOf(int pages) {
  Grid g{};
  const int side = pages == 2 ? 0 : static_cast<int>(std::lround(std::sqrt(pages)));
  g.cols = pages == 2 ? 2 : side;
  g.rows = pages == 2 ? 1 : side;
  g.landscapeSheet = pages == 2;
  g.a = LetterArea(g.landscapeSheet);
  const float s = (g.cols - 1) * g.a.w + g.a.ew, t = (g.rows - 1) * g.a.h + g.a.eh;
  g.cellW = g.a.ew * g.a.w / s;
  g.cellH = g.a.eh * g.a.h / t;
  g.offX = (g.a.w - g.a.ew) * g.a.ew / (2 * s);
  g.offY = (g.a.h - g.a.eh) * g.a.eh / (2 * t);
  const float cw = g.a.ew * g.a.ew / s, ch = g.a.eh * g.a.eh / t;
  g.scale = std::min(cw / (207500 / kU), ch / (271000 / kU));
  return g;
}

// Cell (col, row) of cell index i for a direction (as xpsprint names it).
std::pair<int, int> CellOf(const Grid& g, int i, const std::string& layout) {
  if (layout == "tblr") return {i / g.rows, i % g.rows};
  if (layout == "rltb") return {g.cols - 1 - i % g.cols, i / g.cols};
  if (layout == "tbrl") return {g.cols - 1 - i / g.rows, i % g.rows};
  return {i % g.cols, i / g.cols};
}

Placement PlaceOf(const Grid& g, std::pair<int, int> cell, float pageW = 215900 / kU, float pageH = 279400 / kU) {
  const float cx = g.a.x0 - g.offX + (cell.first + 0.5f) * g.cellW;
  const float cy = g.a.y0 - g.offY + (cell.second + 0.5f) * g.cellH;
  return {cx - pageW * g.scale / 2, cy - pageH * g.scale / 2, g.scale};
}

class LayoutRenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::vector<std::string> pages;
    for (int i = 1; i <= kNumberedPages; ++i) pages.push_back(NumberedPage(i));
    std::string error;
    ASSERT_TRUE(WriteXpsPackage(dir_->File("numbered.xps"), pages, &error)) << error;
    ASSERT_TRUE(RenderXpsPages(dir_->File("numbered.xps"), dir_->Path(), "numbered", &numbered_, &error)) << error;
    ASSERT_EQ(numbered_.size(), static_cast<size_t>(kNumberedPages));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs the first `count` pages of the numbered job (or `input`) through
  // the pipeline up to `until` with `options`, and renders the result.
  static std::vector<RgbImage> Run(const std::string& input, const std::vector<std::string>& options,
                                   const std::string& name, const std::string& until = "pipefinish") {
    std::vector<std::string> args = {dir_->File(input), "--until", until, "-o", dir_->File(name + ".xps")};
    args.insert(args.end(), options.begin(), options.end());
    std::string log, error;
    EXPECT_EQ(RunXpsprint(args, *dir_, &log), 0) << log;
    std::vector<RgbImage> sheets;
    EXPECT_TRUE(RenderXpsPages(dir_->File(name + ".xps"), dir_->Path(), name, &sheets, &error)) << error;
    return sheets;
  }

  // A numbered job of `count` pages.
  static std::string NumberedJob(int count) {
    const std::string name = "numbered-" + std::to_string(count) + ".xps";
    std::vector<std::string> pages;
    for (int i = 1; i <= count; ++i) pages.push_back(NumberedPage(i));
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(dir_->File(name), pages, &error)) << error;
    return name;
  }

  static constexpr int kNumberedPages = 38;
  static ScratchDir* dir_;
  static std::vector<RgbImage> numbered_;
};

ScratchDir* LayoutRenderTest::dir_ = nullptr;
std::vector<RgbImage> LayoutRenderTest::numbered_;

// A cell that holds no page is the blank sheet.
bool CellIsBlank(const RgbImage& sheet, const Placement& at, const RgbImage& page) {
  const float margin = 4200 / kU + 2;
  return CountDarkPixels(sheet,
                         {static_cast<int>(at.x + margin * at.scale), static_cast<int>(at.y + margin * at.scale),
                          static_cast<int>((page.width - 2 * margin) * at.scale),
                          static_cast<int>((page.height - 2 * margin) * at.scale)},
                         250) == 0;
}

TEST_F(LayoutRenderTest, EveryCellHoldsItsPageInEveryDirection) {
  for (int n : {2, 4, 9, 16, 25}) {
    const int count = n + std::max(1, n / 2);  // the last sheet is partly filled
    const std::string job = NumberedJob(count);
    for (const char* layout : {"lrtb", "tblr", "rltb", "tbrl"}) {
      SCOPED_TRACE(testing::Message() << n << "-up " << layout);
      const std::vector<RgbImage> sheets =
          Run(job, {"--nup", std::to_string(n), "--number-up-layout", layout}, "nup" + std::to_string(n) + layout);
      const Grid g = GridOf(n);
      ASSERT_EQ(sheets.size(), 2u);
      for (int p = 0; p < 2 * n; ++p) {
        const RgbImage& sheet = sheets[p / n];
        ASSERT_EQ(sheet.width, static_cast<int>(std::lround(g.a.w)));
        const Placement at = PlaceOf(g, CellOf(g, p % n, layout));
        if (p >= count) {
          EXPECT_TRUE(CellIsBlank(sheet, at, numbered_[0])) << "cell " << p % n << " of the last sheet";
          continue;
        }
        std::string where;
        EXPECT_EQ(CompareCell(sheet, numbered_[p], at, &where), 0) << "page " << p + 1 << ": " << where;
      }
    }
  }
}

// Separator lines: a thin grey line (0.3 units wide) on the row or column
// the arithmetic gives, across the printable area; dashed lines leave gaps.
TEST_F(LayoutRenderTest, SeparatorLinesLieWhereTheArithmeticPutsThem) {
  const std::string job = NumberedJob(4);
  for (const char* border : {"single", "dashed", "none"}) {
    SCOPED_TRACE(border);
    const std::vector<RgbImage> sheets = Run(job, {"--nup", "4", "--page-border", border}, std::string("border-") + border);
    ASSERT_EQ(sheets.size(), 1u);
    const Grid g = GridOf(4);
    const float lineY = g.a.y0 - g.offY + g.cellH, lineX = g.a.x0 - g.offX + g.cellW;
    // The line runs through the white gap between the pages' tints: a
    // pixel of its row (or the next, as it straddles them) is grey.
    const int row = static_cast<int>(lineY);
    long dark = 0, light = 0;
    for (int x = static_cast<int>(g.a.x0) + 1; x < static_cast<int>(g.a.x0 + g.a.ew) - 1; ++x) {
      int v = 255;
      for (int y = row - 1; y <= row + 1; ++y) v = std::min<int>(v, sheets[0].At(x, y)[0]);
      v < 245 ? ++dark : ++light;
    }
    // And the vertical line through the gap between the columns.
    const int column = static_cast<int>(lineX);
    long darkDown = 0, lightDown = 0;
    for (int y = static_cast<int>(g.a.y0) + 1; y < static_cast<int>(g.a.y0 + g.a.eh) - 1; ++y) {
      int v = 255;
      for (int x = column - 1; x <= column + 1; ++x) v = std::min<int>(v, sheets[0].At(x, y)[0]);
      v < 245 ? ++darkDown : ++lightDown;
    }
    for (auto [on, off] : {std::make_pair(dark, light), std::make_pair(darkDown, lightDown)}) {
      const long span = on + off;
      if (std::string(border) == "none") {
        EXPECT_LT(on, span / 10) << "a line where none was asked for";
      } else if (std::string(border) == "single") {
        EXPECT_GT(on, span * 9 / 10);
      } else {
        EXPECT_GT(on, span / 4);
        EXPECT_LT(on, span * 3 / 4);
      }
    }
  }
}

// Ghostscript's XPS of the Debian PDF, 4-up: real pages with text, rules and
// a picture land in their cells.
TEST_F(LayoutRenderTest, ARealJobFourUp) {
  std::string error;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 6, dir_->File("debian.xps"), &error)) << error;
  std::vector<RgbImage> source;
  ASSERT_TRUE(RenderXpsPages(dir_->File("debian.xps"), dir_->Path(), "debian", &source, &error)) << error;
  const std::vector<RgbImage> sheets = Run("debian.xps", {"--nup", "4", "--page-border", "none"}, "debian-4up");
  ASSERT_EQ(sheets.size(), 2u);
  const Grid g = GridOf(4);
  for (size_t p = 0; p < source.size(); ++p) {
    std::string where;
    EXPECT_EQ(CompareCell(sheets[p / 4], source[p], PlaceOf(g, CellOf(g, p % 4, "lrtb")), &where), 0)
        << "page " << p + 1 << ": " << where;
  }
}

// The PrintTicket parts of a package, by name.
std::vector<std::pair<std::string, std::string>> TicketsOf(const std::string& xps) {
  std::vector<std::pair<std::string, std::string>> tickets;
  int error = 0;
  zip_t* zip = zip_open(xps.c_str(), ZIP_RDONLY, &error);
  if (!zip) return tickets;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    const std::string name = zip_get_name(zip, i, 0);
    if (name.rfind("PT_", 0) != 0) continue;
    zip_file_t* f = zip_fopen_index(zip, i, 0);
    std::string text;
    char buffer[4096];
    zip_int64_t n;
    while (f && (n = zip_fread(f, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    if (f) zip_fclose(f);
    tickets.emplace_back(name, text);
  }
  zip_close(zip);
  return tickets;
}

// Through all five filters' XPS stages with the Finisher after the Layout
// filter: mirrored 4-up sheets are the 4-up sheets mirrored, and every
// ticket after the Layout filter states one page per sheet.
TEST_F(LayoutRenderTest, MirroredFourUpIsTheFourUpSheetMirrored) {
  const std::string job = NumberedJob(6);
  const std::vector<RgbImage> plain = Run(job, {"--nup", "4"}, "plain-4up");
  const std::vector<RgbImage> mirrored = Run(job, {"--nup", "4", "--mirror", "width"}, "mirrored-4up");
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(mirrored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ImageDifference d = CompareImages(TurnImage(plain[i], kFlipLeftRight), mirrored[i], 32);
    EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << "sheet " << i + 1 << ": " << d.Describe();
  }
  const auto tickets = TicketsOf(dir_->File("mirrored-4up.xps"));
  int stating = 0;
  for (const auto& [name, text] : tickets) {
    if (text.find("JobNUpAllDocumentsContiguously") == std::string::npos) continue;
    ++stating;
    EXPECT_NE(text.find("PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">1<"), std::string::npos) << name;
  }
  EXPECT_GE(stating, 3) << "the job ticket and the two sheets' tickets";
}

// Rows [top, bottom) of an image.
RgbImage Rows(const RgbImage& image, int top, int bottom) {
  RgbImage out;
  out.width = image.width;
  out.height = bottom - top;
  out.pixels.assign(image.pixels.begin() + static_cast<size_t>(top) * image.width * 3,
                    image.pixels.begin() + static_cast<size_t>(bottom) * image.width * 3);
  return out;
}

// Two-sided with the binding at the top: the fronts move down by the gutter,
// the backs (turned over the top edge) up, so that both clear the binding.
TEST_F(LayoutRenderTest, TheGutterMovesFrontsAndBacksAwayFromTheBinding) {
  const std::string job = NumberedJob(3);
  const std::vector<RgbImage> sides =
      Run(job, {"--binding", "top", "--gutter", "10mm", "--duplex", "long-edge"}, "gutter-top");
  ASSERT_EQ(sides.size(), 3u);
  const float gutter = 10000 / kU;
  for (int i = 0; i < 3; ++i) {
    // The middle of the page, clear of the paper's edges after the shift.
    const RgbImage middle = Rows(numbered_[i], 100, 900);
    const float shift = i % 2 == 0 ? gutter : -gutter;
    std::string where;
    EXPECT_EQ(CompareCell(sides[i], middle, {0, 100 + shift, 1}, &where), 0) << "side " << i + 1 << ": " << where;
  }
}

// The page a cell shows: its number, 0 for a blank cell, -1 for anything else.
int PageInCell(const RgbImage& sheet, const Placement& at, const std::vector<RgbImage>& pages, int count) {
  if (CellIsBlank(sheet, at, pages[0])) return 0;
  for (int p = 0; p < count; ++p) {
    if (CompareCell(sheet, pages[p], at, nullptr) == 0) return p + 1;
  }
  return -1;
}

// Booklets: the spreads hold the pages so that the printed sheets, folded
// (front and back of each sheet nested, the first sheet outermost), read
// 1, 2, 3, ... with the blanks at the end.
TEST_F(LayoutRenderTest, FoldedBookletSheetsReadInOrder) {
  for (bool reverse : {false, true}) {
    for (int count : {1, 5, 6, 8, 20}) {
      SCOPED_TRACE(testing::Message() << count << " pages" << (reverse ? ", reverse flip" : ""));
      const std::string job = NumberedJob(count);
      const std::vector<RgbImage> sides =
          Run(job, {reverse ? "--booklet-reverse-flip" : "--booklet"},
              "booklet" + std::to_string(count) + (reverse ? "r" : ""));
      const int padded = (count + 3) / 4 * 4;
      ASSERT_EQ(static_cast<int>(sides.size()), padded / 2) << "one side per spread";
      const Grid g = GridOf(2);
      std::vector<int> read(padded, -2);
      for (int s = 0; s < padded / 4; ++s) {
        ASSERT_EQ(sides[2 * s].width, 1056);  // a landscape spread
        int cells[4];
        for (int c = 0; c < 4; ++c) {
          cells[c] = PageInCell(sides[2 * s + c / 2], PlaceOf(g, {c % 2, 0}), numbered_, count);
        }
        // A booklet opens to the right, a reverse-flip one to the left.
        const int frontOuter = reverse ? cells[0] : cells[1], frontInner = reverse ? cells[1] : cells[0];
        const int backFirst = reverse ? cells[3] : cells[2], backSecond = reverse ? cells[2] : cells[3];
        read[2 * s] = frontOuter;
        read[2 * s + 1] = backFirst;
        read[padded - 2 - 2 * s] = backSecond;
        read[padded - 1 - 2 * s] = frontInner;
      }
      for (int i = 0; i < padded; ++i) EXPECT_EQ(read[i], i < count ? i + 1 : 0) << "folded page " << i + 1;
    }
  }
}

// Booklet sets: every set of N sheets is folded on its own.
TEST_F(LayoutRenderTest, BookletSetsFoldOnTheirOwn) {
  const std::string job = NumberedJob(20);
  const std::vector<RgbImage> sides = Run(job, {"--booklet", "--booklet-sets", "2"}, "booklet-sets");
  ASSERT_EQ(sides.size(), 10u);  // sets of 8, 8 and 4 pages
  const Grid g = GridOf(2);
  // The first side of each set holds its last and first page.
  const int firstSides[][3] = {{0, 8, 1}, {4, 16, 9}, {8, 20, 17}};
  for (const auto& f : firstSides) {
    EXPECT_EQ(PageInCell(sides[f[0]], PlaceOf(g, {0, 0}), numbered_, 20), f[1]) << "side " << f[0] + 1;
    EXPECT_EQ(PageInCell(sides[f[0]], PlaceOf(g, {1, 0}), numbered_, 20), f[2]) << "side " << f[0] + 1;
  }
}

}  // namespace

// A page that holds FixedPage elements of its own (content, not pages: MuPDF
// draws nothing of them) prints as the page without them, whatever the
// layout does with it: the gutter's wrapping canvas, 4-up cells, booklet
// spreads and their blanks, mirrored 2-up sheets after the Finisher.
TEST_F(LayoutRenderTest, InnerFixedPagesPrintAsThePageWithoutThem) {
  const std::string inner =
      "<FixedPage Width=\"10\" Height=\"20\"><Path Fill=\"#0000FF\" Data=\"M 500,500 h 200 v 200 h -200 z\"/>"
      "</FixedPage><Canvas><FixedPage><Path Fill=\"#00FF00\" Data=\"M 100,600 h 200 v 200 h -200 z\"/></FixedPage>"
      "</Canvas>";
  const std::string end = "</FixedPage>";
  std::vector<std::string> plain, nested;
  for (int i = 1; i <= 3; ++i) {
    plain.push_back(NumberedPage(i));
    nested.push_back(plain.back().substr(0, plain.back().size() - end.size()) + inner + end);
  }
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("plain-3.xps"), plain, &error)) << error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("nested-3.xps"), nested, &error)) << error;
  const std::vector<std::vector<std::string>> settings = {
      {"--gutter", "10mm"}, {"--nup", "4"}, {"--booklet"}, {"--nup", "2", "--mirror", "width"}};
  for (size_t k = 0; k < settings.size(); ++k) {
    SCOPED_TRACE(settings[k][0] + " " + (settings[k].size() > 1 ? settings[k][1] : ""));
    const std::vector<RgbImage> expected = Run("plain-3.xps", settings[k], "plain-3-" + std::to_string(k));
    const std::vector<RgbImage> sheets = Run("nested-3.xps", settings[k], "nested-3-" + std::to_string(k));
    ASSERT_EQ(sheets.size(), expected.size());
    ASSERT_FALSE(sheets.empty());
    for (size_t s = 0; s < sheets.size(); ++s)
      EXPECT_EQ(CompareImages(expected[s], sheets[s], 0).differingPixels, 0) << "sheet " << s + 1;
  }
}
