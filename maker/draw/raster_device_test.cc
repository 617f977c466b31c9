// The raster device driven by direct Device calls, rendered and sampled.
#include "maker/draw/raster_device.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace xpsdraw {
namespace {

struct Rgb {
  int r, g, b;
};

// A rendered sheet: RGB pixels.
struct Raster {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  Rgb At(int x, int y) const {
    const uint32_t v = px[size_t(y) * width + x];
    return {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
  }
  int Grey(int x, int y) const {
    Rgb c = At(x, y);
    return (c.r + c.g + c.b) / 3;
  }
  long Dark(int threshold = 128) const {
    long n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += Grey(x, y) < threshold;
    return n;
  }
};

Raster Render(RasterDevice& d, int turns = 0, double scale = 1) {
  Raster r;
  r.width = d.OutputWidth(turns, scale);
  r.height = d.OutputHeight(turns, scale);
  r.px.resize(size_t(r.width) * r.height);
  EXPECT_TRUE(d.RenderSheet(turns, scale, [&](int y, int count, const uint32_t* rows, size_t stride) {
    for (int i = 0; i < count; ++i)
      for (int x = 0; x < r.width; ++x)
        r.px[size_t(y + i) * r.width + x] = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(rows) + i * stride)[x] & 0xFFFFFF;
    return true;
  }));
  return r;
}

Path Rect(double x, double y, double w, double h) {
  Path p;
  p.ops = {Path::Op::kMove, Path::Op::kLine, Path::Op::kLine, Path::Op::kLine, Path::Op::kClose};
  p.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  return p;
}

Path Line(std::vector<Point> points) {
  Path p;
  for (size_t i = 0; i < points.size(); ++i) p.ops.push_back(i ? Path::Op::kLine : Path::Op::kMove);
  p.points = std::move(points);
  return p;
}

Brush Solid(float r, float g, float b, float a = 1) {
  Brush brush;
  brush.color = {r, g, b, a};
  return brush;
}

void ExpectColor(const Raster& r, int x, int y, Rgb want, int tolerance = 8) {
  Rgb got = r.At(x, y);
  EXPECT_NEAR(got.r, want.r, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, tolerance) << "at " << x << "," << y;
}

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

class RasterDeviceTest : public ::testing::Test {
 protected:
  // A sheet of `w` x `h` pixels at 96 dpi: one pixel per page unit.
  void Sheet(int w, int h, double dpi = 96) {
    ASSERT_TRUE(d.StartSheet(w, h, dpi, dpi));
    ASSERT_TRUE(d.BeginPage(w * 96 / dpi, h * 96 / dpi));
  }
  Raster Done(int turns = 0, double scale = 1) {
    EXPECT_TRUE(d.EndPage());
    return Render(d, turns, scale);
  }
  RasterDevice d;
};

TEST_F(RasterDeviceTest, PageMapsOntoTheSheetTurnedAndScaled) {
  // A red square in the page's top-left corner, a 40 x 20 sheet at 192 dpi
  // (two pixels per page unit).
  Sheet(40, 20, 192);
  d.Fill(Rect(0, 0, 5, 5), Solid(1, 0, 0));
  ASSERT_TRUE(d.EndPage());
  struct Case {
    int turns;
    int width, height;
    int redX, redY, whiteX, whiteY;
  } cases[] = {
      {0, 40, 20, 1, 1, 11, 1},    // as it lies: 10 x 10 pixels of red
      {1, 20, 40, 1, 38, 1, 28},   // counter-clockwise: the top-left to the bottom-left
      {2, 40, 20, 38, 18, 28, 18},
      {3, 20, 40, 18, 1, 18, 11},  // clockwise: the top-left to the top-right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    Raster r = Render(d, c.turns);
    ASSERT_EQ(r.width, c.width);
    ASSERT_EQ(r.height, c.height);
    ExpectColor(r, c.redX, c.redY, kRed);
    ExpectColor(r, c.whiteX, c.whiteY, kWhite);
  }
  Raster half = Render(d, 0, 0.5);  // a preview at half the resolution
  ASSERT_EQ(half.width, 20);
  ExpectColor(half, 2, 2, kRed);
  ExpectColor(half, 7, 2, kWhite);
}

TEST_F(RasterDeviceTest, UndrawnSheetIsWhiteAndOversizedSheetIsRefused) {
  ASSERT_TRUE(d.StartSheet(8, 8, 96, 96));
  Raster r = Render(d);
  EXPECT_EQ(r.Dark(250), 0);
  EXPECT_FALSE(d.StartSheet(RasterDevice::kMaxSheetPixels + 1, 10, 96, 96));
  EXPECT_FALSE(d.StartSheet(10, 10, 0, 96));
  EXPECT_FALSE(d.BeginPage(10, 10));
}

TEST_F(RasterDeviceTest, ClipsSavesAndSingularTransforms) {
  Sheet(40, 40);
  d.Save();
  d.Clip(Rect(0, 0, 20, 40));
  d.Fill(Rect(0, 0, 40, 20), Solid(0, 0, 0));  // only its left half shows
  d.Save();
  d.Transform({0, 0, 0, 0, 5, 5});              // flattens the plane: nothing shows
  d.Fill(Rect(0, 20, 40, 20), Solid(0, 0, 0));
  d.Restore();
  d.Restore();
  d.Restore();                                   // one too many: ignored
  d.Transform({1, 0, 0, 1, 0, 30});              // visible again, moved down
  d.Fill(Rect(30, 0, 10, 10), Solid(0, 0, 1));
  Raster r = Done();
  ExpectColor(r, 10, 10, kBlack);
  ExpectColor(r, 30, 10, kWhite);
  ExpectColor(r, 10, 25, kWhite);
  ExpectColor(r, 35, 35, kBlue);
}

TEST_F(RasterDeviceTest, GroupOpacityCompositesTheGroupOnce) {
  Sheet(40, 20);
  d.BeginGroup(0.5, nullptr, {});
  d.Fill(Rect(0, 0, 30, 10), Solid(0, 0, 0));
  d.Fill(Rect(10, 0, 30, 10), Solid(0, 0, 0));  // overlaps the first
  d.EndGroup();
  // Without a group, two half-transparent fills darken their overlap.
  d.Fill(Rect(0, 10, 30, 10), Solid(0, 0, 0, 0.5));
  d.Fill(Rect(10, 10, 30, 10), Solid(0, 0, 0, 0.5));
  Raster r = Done();
  EXPECT_NEAR(r.Grey(5, 5), 128, 3);
  EXPECT_NEAR(r.Grey(20, 5), 128, 3);
  EXPECT_NEAR(r.Grey(20, 15), 64, 3);
}

TEST_F(RasterDeviceTest, OpacityMaskTakesTheBrushAlphaOverItsBounds) {
  Sheet(100, 20);
  Brush mask;
  mask.kind = Brush::Kind::kLinear;
  mask.start = {0, 0};
  mask.end = {100, 0};
  mask.stops = {{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 0}}};  // the colour does not matter, the alpha does
  d.BeginGroup(1, &mask, {0, 0, 100, 10});
  d.Fill(Rect(0, 0, 100, 20), Solid(0, 0, 0));
  d.EndGroup();
  Raster r = Done();
  EXPECT_LT(r.Grey(2, 5), 12);
  EXPECT_NEAR(r.Grey(50, 5), 128, 6);
  EXPECT_GT(r.Grey(97, 5), 243);
  EXPECT_EQ(r.Grey(50, 15), 255);  // outside the mask's bounds nothing shows
}

TEST_F(RasterDeviceTest, GradientSpreadAndInterpolation) {
  struct Case {
    const char* name;
    Brush::Kind kind;
    SpreadMethod spread;
    bool linearRgb;
    int x;
    int grey;
  } cases[] = {
      {"pad beyond the end", Brush::Kind::kLinear, SpreadMethod::kPad, false, 30, 255},
      {"repeat a quarter in", Brush::Kind::kLinear, SpreadMethod::kRepeat, false, 12, 64},
      {"reflect a quarter in", Brush::Kind::kLinear, SpreadMethod::kReflect, false, 12, 191},
      {"sRGB midpoint", Brush::Kind::kLinear, SpreadMethod::kPad, false, 5, 128},
      {"linear-light midpoint", Brush::Kind::kLinear, SpreadMethod::kPad, true, 5, 188},
      {"radial centre", Brush::Kind::kRadial, SpreadMethod::kPad, false, 0, 10},
      {"radial half way", Brush::Kind::kRadial, SpreadMethod::kPad, false, 5, 128},
      {"radial reflected", Brush::Kind::kRadial, SpreadMethod::kReflect, false, 15, 128},
      {"radial padded", Brush::Kind::kRadial, SpreadMethod::kPad, false, 15, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet(40, 4);
    Brush b;
    b.kind = c.kind;
    b.spread = c.spread;
    b.linearRgb = c.linearRgb;
    b.stops = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
    b.start = {0, 0};
    b.end = {10, 0};
    b.center = b.origin = {0, 2};
    b.radiusX = 10;
    b.radiusY = 10;
    d.Fill(Rect(0, 0, 40, 4), b);
    Raster r = Done();
    // Pixel x covers x .. x+1: its centre is half a unit on.
    const int at = c.x;
    EXPECT_NEAR(r.Grey(at, 2), c.grey, 16);
  }
  Sheet(10, 10);
  Brush none;
  none.kind = Brush::Kind::kLinear;
  d.Fill(Rect(0, 0, 10, 10), none);
  EXPECT_EQ(Done().Dark(250), 0);
  ASSERT_EQ(d.TakeProblems().size(), 1u);
}

// A 2 x 2 image: red, blue over green, white.
Image Quad() {
  Image img;
  img.id = 7;
  img.width = img.height = 2;
  img.stride = 8;
  const uint32_t px[4] = {0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFFFFFFFF};
  img.pixels.resize(16);
  std::memcpy(img.pixels.data(), px, 16);
  return img;
}

TEST_F(RasterDeviceTest, ImageTilesAndFlips) {
  const Image img = Quad();
  // Cells of 10 x 10, sampled at the top-left quadrant of the second cell
  // across, the second down, and the one diagonally beyond.
  struct Case {
    TileMode mode;
    Rgb cell10TopLeft;   // cell (1, 0), its top-left quadrant
    Rgb cell01TopLeft;   // cell (0, 1)
    Rgb cell11TopLeft;   // cell (1, 1)
  } cases[] = {
      {TileMode::kNone, kWhite, kWhite, kWhite},
      {TileMode::kTile, kRed, kRed, kRed},
      {TileMode::kFlipX, kBlue, kRed, kBlue},
      {TileMode::kFlipY, kRed, kGreen, kGreen},
      {TileMode::kFlipXY, kBlue, kGreen, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Sheet(60, 60);
    Brush b;
    b.kind = Brush::Kind::kImage;
    b.image = &img;
    b.viewbox = {0, 0, 2, 2};
    b.viewport = {0, 0, 10, 10};
    b.tileMode = c.mode;
    d.Fill(Rect(0, 0, 60, 60), b);
    Raster r = Done();
    // Quadrant centres, where the image's pixels land unblended.
    ExpectColor(r, 2, 2, kRed);  // the first cell is the image itself
    ExpectColor(r, 7, 7, kWhite);
    ExpectColor(r, 12, 2, c.cell10TopLeft);
    ExpectColor(r, 2, 12, c.cell01TopLeft);
    ExpectColor(r, 12, 12, c.cell11TopLeft);
  }
}

TEST_F(RasterDeviceTest, ImagePartViewboxAndOpacity) {
  const Image img = Quad();
  Sheet(40, 20);
  Brush b;
  b.kind = Brush::Kind::kImage;
  b.image = &img;
  b.viewbox = {1, 0, 1, 1};  // the blue pixel alone
  b.viewport = {0, 0, 10, 10};
  b.tileMode = TileMode::kTile;
  b.opacity = 0.5;
  d.Fill(Rect(0, 0, 40, 10), b);
  Raster r = Done();
  ExpectColor(r, 5, 5, {128, 128, 255}, 10);
  ExpectColor(r, 25, 5, {128, 128, 255}, 10);
  // An image that does not hold its pixels is left out and said.
  Image bad = img;
  bad.id = 8;
  bad.height = 60000;
  Sheet(10, 10);
  b.image = &bad;
  d.Fill(Rect(0, 0, 10, 10), b);
  EXPECT_EQ(Done().Dark(250), 0);
  EXPECT_EQ(d.TakeProblems().size(), 1u);
}

TEST_F(RasterDeviceTest, VisualTilesFlipsAndSelfReference) {
  Brush b;
  b.kind = Brush::Kind::kVisual;
  b.viewbox = {0, 0, 10, 10};
  b.viewport = {0, 0, 10, 10};
  b.visual = [](Device& dev) { dev.Fill(Rect(0, 0, 5, 10), Solid(0, 0, 0)); };  // the left half
  struct Case {
    TileMode mode;
    int darkX;  // in the second cell across: black at 10..15 or 15..20
  } cases[] = {{TileMode::kNone, -1}, {TileMode::kTile, 12}, {TileMode::kFlipX, 17}, {TileMode::kFlipY, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Sheet(60, 20, 192);
    b.tileMode = c.mode;
    d.Fill(Rect(0, 0, 30, 10), b);
    Raster r = Done();
    EXPECT_LT(r.Grey(4, 10), 20);  // the first cell, at two pixels per unit
    EXPECT_GT(r.Grey(16, 10), 235);
    if (c.darkX < 0) {
      EXPECT_GT(r.Grey(24, 10), 235);
      EXPECT_GT(r.Grey(34, 10), 235);
    } else {
      EXPECT_LT(r.Grey(c.darkX * 2, 10), 20);
      EXPECT_GT(r.Grey((c.darkX < 15 ? 17 : 12) * 2, 10), 235);
    }
  }
  // A visual that draws itself ends, and says what it left out.
  Brush self = b;
  self.tileMode = TileMode::kNone;
  Brush* selfp = &self;
  self.visual = [selfp](Device& dev) { dev.Fill(Rect(0, 0, 10, 10), *selfp); };
  Sheet(10, 10);
  d.Fill(Rect(0, 0, 10, 10), self);
  Done();
  EXPECT_EQ(d.TakeProblems().size(), 1u);
}

// A tile brush whose cell is enormous one way and thin the other (a
// viewport 1e60 wide and 1e-60 high) paints a cell the image surfaces can
// hold: its pixel counts were converted from 1e60 to int (undefined, seen
// by the fuzz build's sanitizer).
TEST_F(RasterDeviceTest, TileCellHugeOneWayAndThinTheOther) {
  const Image img = Quad();
  for (Brush::Kind kind : {Brush::Kind::kVisual, Brush::Kind::kImage}) {
    SCOPED_TRACE(int(kind));
    Brush b;
    b.kind = kind;
    b.tileMode = TileMode::kTile;
    if (kind == Brush::Kind::kImage) {
      b.image = &img;
      b.viewbox = {0, 0, 2, 2};
    } else {
      b.viewbox = {0, 0, 10, 10};
      b.visual = [](Device& dev) { dev.Fill(Rect(0, 0, 5, 10), Solid(0, 0, 0)); };
    }
    b.viewport = {0, 0, 1e60, 1e-60};
    Sheet(20, 20);
    d.Fill(Rect(0, 0, 20, 20), b);
    EXPECT_TRUE(d.EndPage());
    // cairo refuses the pattern's matrix, which fails the sheet.
    d.RenderSheet(0, 1, [](int, int, const uint32_t*, size_t) { return true; });
    d.EndSheet();
    d.TakeProblems();
  }
}

TEST_F(RasterDeviceTest, StrokeCapsJoinsAndDashes) {
  struct Case {
    const char* name;
    LineCap start, end;
    int x, y;  // a sample beyond the line's end at (30, 20), width 8
    bool dark;
  } cases[] = {
      {"flat", LineCap::kFlat, LineCap::kFlat, 32, 20, false},
      {"square", LineCap::kSquare, LineCap::kSquare, 32, 23, true},
      {"round on the axis", LineCap::kRound, LineCap::kRound, 32, 20, true},
      {"round not in the corner", LineCap::kRound, LineCap::kRound, 33, 23, false},
      {"triangle on the axis", LineCap::kTriangle, LineCap::kTriangle, 32, 20, true},
      {"triangle not off the axis", LineCap::kTriangle, LineCap::kTriangle, 32, 22, false},
      {"square end, flat start", LineCap::kFlat, LineCap::kSquare, 32, 23, true},
      {"flat start", LineCap::kFlat, LineCap::kSquare, 7, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet(40, 40);
    Stroke s;
    s.width = 8;
    s.startCap = c.start;
    s.endCap = c.end;
    d.StrokePath(Line({{10, 20}, {30, 20}}), s, Solid(0, 0, 0));
    Raster r = Done();
    EXPECT_EQ(r.Grey(c.x, c.y) < 128, c.dark) << r.Grey(c.x, c.y);
  }
  // A right-angle corner: a miter fills the outer corner, a bevel cuts it.
  for (LineJoin join : {LineJoin::kMiter, LineJoin::kBevel}) {
    Sheet(40, 40);
    Stroke s;
    s.width = 8;
    s.join = join;
    d.StrokePath(Line({{5, 10}, {30, 10}, {30, 35}}), s, Solid(0, 0, 0));
    Raster r = Done();
    EXPECT_EQ(r.Grey(33, 6) < 128, join == LineJoin::kMiter);
  }
  // Dashes in multiples of the width: 4 on, 4 off.
  Sheet(40, 10);
  Stroke s;
  s.width = 4;
  s.dashes = {1, 1};
  d.StrokePath(Line({{0, 5}, {40, 5}}), s, Solid(0, 0, 0));
  Raster r = Done();
  EXPECT_LT(r.Grey(2, 5), 30);
  EXPECT_GT(r.Grey(6, 5), 225);
  EXPECT_LT(r.Grey(10, 5), 30);
  // Dashes of no length draw the line solid; a gradient strokes through the shape.
  Sheet(40, 10);
  s.dashes = {0, 0};
  Brush g;
  g.kind = Brush::Kind::kLinear;
  g.start = {0, 0};
  g.end = {40, 0};
  g.stops = {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, 1}}};
  d.StrokePath(Line({{0, 5}, {40, 5}}), s, g);
  r = Done();
  EXPECT_LT(r.Grey(6, 5), 30);
  EXPECT_GT(r.Grey(6, 1), 225);
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class GlyphTest : public RasterDeviceTest {
 protected:
  void SetUp() override {
    font.id = 1;
    font.partName = "/Resources/sans.ttf";
    font.bytes = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(font.bytes.empty()) << "fonts-dejavu-core is needed";
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Memory_Face(lib, font.bytes.data(), FT_Long(font.bytes.size()), 0, &face), 0);
    glyphH = FT_Get_Char_Index(face, 'H');
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  Raster Draw(bool bold, bool italic, const Font* f) {
    Sheet(60, 60);
    GlyphRun run;
    run.font = f;
    run.emSize = 48;
    run.glyphs = {{glyphH, {8, 48}, 0, 1}};
    run.text.push_back(u'H');
    run.boldSimulation = bold;
    run.italicSimulation = italic;
    d.FillGlyphs(run, Solid(0, 0, 0));
    return Done();
  }
  // The mean x of dark pixels in rows [y0, y1).
  static double MeanX(const Raster& r, int y0, int y1) {
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < r.width; ++x)
        if (r.Grey(x, y) < 128) {
          sum += x;
          ++n;
        }
    return n ? sum / n : -1;
  }
  Font font;
  uint32_t glyphH = 0;
};

TEST_F(GlyphTest, GlyphsFromFontBytesWithSimulations) {
  Raster plain = Draw(false, false, &font);
  const long ink = plain.Dark();
  EXPECT_GT(ink, 300);
  // The H sits on the baseline at 48, its cap height about 35 units above.
  EXPECT_LT(plain.Grey(15, 30), 128);
  EXPECT_GT(plain.Grey(15, 52), 128);
  Raster bold = Draw(true, false, &font);
  EXPECT_GT(bold.Dark(), ink * 11 / 10);
  Raster italic = Draw(false, true, &font);
  // Slanted right: the top leans right of the bottom by about tan 20 x 30.
  const double lean = MeanX(italic, 14, 20) - MeanX(italic, 42, 48);
  EXPECT_GT(lean, 7);
  EXPECT_NEAR(MeanX(plain, 14, 20) - MeanX(plain, 42, 48), 0, 1);
  EXPECT_EQ(d.FontFaceCount(), 1u);  // one face for the Font, however often drawn
  EXPECT_TRUE(d.TakeProblems().empty());
}

TEST_F(GlyphTest, FontThatIsNotAFontDrawsNothingAndSaysSo) {
  Font junk;
  junk.id = 2;
  junk.partName = "/Resources/junk.odttf";
  junk.bytes.assign(1000, 0x5A);
  EXPECT_EQ(Draw(false, false, &junk).Dark(), 0);
  auto problems = d.TakeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].what.find("/Resources/junk.odttf"), std::string::npos);
}

}  // namespace
}  // namespace xpsdraw

namespace xpsdraw {
namespace {

// A page rendered through the converting path: the band format seen and the
// grey of every pixel (ink bands: 255 - ink).
struct GreyPage {
  std::vector<BandPixels> formats;
  std::vector<uint8_t> grey;
};

GreyPage RenderGrey(RasterDevice& d) {
  GreyPage g;
  std::mutex formatsLock;
  const int w = d.OutputWidth(0, 1), h = d.OutputHeight(0, 1);
  g.grey.assign(size_t(w) * h, 0);
  EXPECT_TRUE(d.RenderSheet(
      0, 1,
      [&](int y, int count, BandPixels format, const uint8_t* rows, size_t stride, int x0, int x1,
          std::vector<uint8_t>* out) {
        out->assign(size_t(count) * w, 255);
        for (int i = 0; i < count; ++i)
          for (int x = x0; x < x1; ++x) {
            const uint8_t* row = rows + i * stride;
            uint8_t grey;
            if (format == BandPixels::kInk8) {
              grey = uint8_t(255 - row[x]);
            } else {
              const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
              grey = uint8_t(((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3);
            }
            (*out)[size_t(i) * w + x] = grey;
          }
        // Bands are converted on the painting threads, several at once.
        std::lock_guard<std::mutex> lock(formatsLock);
        g.formats.push_back(format);
      },
      [&](int y, int count, const std::vector<uint8_t>& band) {
        std::copy(band.begin(), band.end(), g.grey.begin() + size_t(y) * w);
        return true;
      },
      true));
  return g;
}

TEST(RasterDeviceBands, BlackPagesPaintAsInkAndThreadsPaintTheSame) {
  struct Case {
    const char* name;
    Color second;  // the colour of the second fill
    BandPixels format;
  } cases[] = {
      {"black alone", {0, 0, 0, 0.5f}, BandPixels::kInk8},
      {"a colour too", {1, 0, 0, 1}, BandPixels::kRgb24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> first;
    for (const char* threads : {"1", "3"}) {
      setenv("XPS_RASTER_THREADS", threads, 1);
      RasterDevice d;
      // Tall enough for several bands.
      ASSERT_TRUE(d.StartSheet(300, 4000, 96, 96));
      ASSERT_TRUE(d.BeginPage(300, 4000));
      d.Fill(Rect(10, 10, 100, 3900), Solid(0, 0, 0));
      d.Fill(Rect(50, 2000, 200, 100), [&] {
        Brush b;
        b.color = c.second;
        return b;
      }());
      ASSERT_TRUE(d.EndPage());
      GreyPage g = RenderGrey(d);
      for (BandPixels f : g.formats) EXPECT_EQ(f, c.format);
      EXPECT_LT(g.grey[size_t(20) * 300 + 20], 5);        // black
      EXPECT_EQ(g.grey[size_t(20) * 300 + 200], 255);     // white, beyond what any band draws
      EXPECT_EQ(g.grey[size_t(3990) * 300 + 5], 255);
      if (first.empty())
        first = g.grey;
      else
        EXPECT_EQ(g.grey, first) << "three threads paint what one does";
    }
    unsetenv("XPS_RASTER_THREADS");
  }
}


TEST(RasterDeviceBands, BandsReachTheSinkInOrderAndASinkFailureStopsThem) {
  // Tall enough for many bands, more than the device keeps converted at
  // once, with rows that differ from band to band.
  const int w = 1000, h = 8000;
  auto draw = [&](RasterDevice& d) {
    ASSERT_TRUE(d.StartSheet(w, h, 96, 96));
    ASSERT_TRUE(d.BeginPage(w, h));
    for (int i = 0; i < 80; ++i) d.Fill(Rect(i * 9, i * 100, 250, 60), Solid(i % 3 == 0, i % 3 == 1, 0.5f));
    ASSERT_TRUE(d.EndPage());
  };
  // The reference: the same page through the unconverted path.
  RasterDevice plain;
  draw(plain);
  const Raster expected = Render(plain);
  std::vector<uint8_t> expectedGrey(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) expectedGrey[size_t(y) * w + x] = uint8_t(expected.Grey(x, y));

  int bandCount = 0;
  const struct {
    const char* name;
    int failAt;  // the sink call that fails; -1 none, -2 the last
  } cases[] = {{"no failure", -1}, {"the first band", 0}, {"a middle band", 7}, {"the last band", -2}};
  for (const auto& c : cases) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
      setenv("XPS_RASTER_THREADS", threads, 1);
      RasterDevice d;
      draw(d);
      const int failAt = c.failAt == -2 ? bandCount - 1 : c.failAt;
      std::vector<int> starts;
      std::vector<uint8_t> grey(size_t(w) * h, 0);
      const bool ok = d.RenderSheet(
          0, 1,
          [&](int y, int count, BandPixels format, const uint8_t* rows, size_t stride, int x0, int x1,
              std::vector<uint8_t>* out) {
            EXPECT_EQ(format, BandPixels::kRgb24);
            // The first band is slow: the other painters run ahead of it.
            if (y == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out->assign(size_t(count) * w, 255);
            for (int i = 0; i < count; ++i)
              for (int x = x0; x < x1; ++x) {
                const uint32_t v = reinterpret_cast<const uint32_t*>(rows + i * stride)[x];
                (*out)[size_t(i) * w + x] = uint8_t(((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3);
              }
          },
          [&](int y, int count, const std::vector<uint8_t>& band) {
            EXPECT_EQ(band.size(), size_t(count) * w);
            std::copy(band.begin(), band.end(), grey.begin() + size_t(y) * w);
            starts.push_back(y);
            return int(starts.size()) - 1 != failAt;
          });
      EXPECT_EQ(ok, failAt < 0);
      if (failAt < 0) {
        ASSERT_GT(starts.size(), 8u) << "the page needs more bands than the device converts at once";
        bandCount = int(starts.size());
        EXPECT_EQ(grey, expectedGrey);
      } else {
        EXPECT_EQ(int(starts.size()), failAt + 1) << "no band after the one that failed";
      }
      for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i], starts[i - 1] + starts[1]) << "in order";
      // The device renders the sheet again after a failure.
      if (failAt >= 0) {
        const Raster again = Render(d);
        EXPECT_EQ(again.px, expected.px);
      }
    }
  }
  unsetenv("XPS_RASTER_THREADS");
}


TEST(RasterDeviceBands, AConverterThatThrowsStopsTheBandsAndTheThrowReachesTheCaller) {
  // Out of memory while a band is converted, on the caller's thread or a
  // painter's: the rendering stops and throws, and the device renders again.
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    setenv("XPS_RASTER_THREADS", threads, 1);
    RasterDevice d;
    ASSERT_TRUE(d.StartSheet(1000, 8000, 96, 96));
    ASSERT_TRUE(d.BeginPage(1000, 8000));
    d.Fill(Rect(10, 10, 900, 7900), Solid(1, 0, 0));
    ASSERT_TRUE(d.EndPage());
    int taken = 0;
    // The fourth band throws (bands other than the last are `count` rows
    // high); with painters beside, later bands may be converted before it.
    EXPECT_THROW(d.RenderSheet(
                     0, 1,
                     [&](int y, int count, BandPixels, const uint8_t*, size_t, int, int, std::vector<uint8_t>* out) {
                       if (y / count == 3) throw std::bad_alloc();
                       out->assign(size_t(count), 0);
                     },
                     [&](int, int, const std::vector<uint8_t>&) {
                       ++taken;
                       return true;
                     }),
                 std::bad_alloc);
    EXPECT_LE(taken, 3) << "no band after the one that could not be converted";
    const Raster again = Render(d);
    ExpectColor(again, 500, 4000, kRed);
  }
  unsetenv("XPS_RASTER_THREADS");
}

}  // namespace
}  // namespace xpsdraw
