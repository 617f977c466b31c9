// The PDF device driven by direct drawing calls: the document is checked
// with qpdf, rendered with MuPDF at 96 dpi (one markup unit per pixel) and
// its text extracted with Poppler, so what is tested is what a reader shows.
#include "maker/encoders/pdf_device.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "tests/support/png_image.h"
#include "tests/support/tool_run.h"

namespace {

using xpsdraw::Brush;
using xpsdraw::Color;
using xpsdraw::Path;
using xpsdraw::Point;

const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kCffFontPath[] = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";

Path RectPath(double x, double y, double w, double h) {
  Path p;
  p.ops = {Path::Op::kMove, Path::Op::kLine, Path::Op::kLine, Path::Op::kLine, Path::Op::kClose};
  p.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  p.fillRule = xpsdraw::FillRule::kNonZero;
  return p;
}

Brush Solid(float r, float g, float b, float a = 1) {
  Brush br;
  br.color = {r, g, b, a};
  return br;
}

// A document being drawn, its bytes, and what readers make of it.
class PdfDoc {
 public:
  PdfDoc() : device([this](const void* d, size_t n) {
    bytes.append(static_cast<const char*>(d), n);
    return true;
  }) {}

  pdfdev::PdfDevice device;
  std::string bytes;
  ScratchDir dir;

  // Finishes the document, checks it with qpdf and renders every page.
  ::testing::AssertionResult Render(std::vector<RgbImage>* pages) {
    std::string message;
    if (!device.Finish(&message)) return ::testing::AssertionFailure() << "Finish: " << message;
    const std::string pdf = dir.File("out.pdf");
    std::ofstream(pdf, std::ios::binary) << bytes;
    if (RunTool({"qpdf", "--check", pdf}, dir.File("qpdf.log")) != 0)
      return ::testing::AssertionFailure() << ReadTextFile(dir.File("qpdf.log"));
    if (RunTool({"mutool", "draw", "-q", "-r", "96", "-o", dir.File("page-%d.png"), pdf}, dir.File("mutool.log")) != 0)
      return ::testing::AssertionFailure() << ReadTextFile(dir.File("mutool.log"));
    for (int i = 1;; ++i) {
      RgbImage image;
      std::string error;
      if (!ReadPng(dir.File("page-" + std::to_string(i) + ".png"), &image, &error)) break;
      pages->push_back(std::move(image));
    }
    if (pages->empty()) return ::testing::AssertionFailure() << "no page rendered";
    return ::testing::AssertionSuccess();
  }

  // The document with its streams uncompressed and one object per object.
  std::string Expanded() {
    const std::string qdf = dir.File("out.qdf");
    RunTool({"qpdf", "--qdf", "--object-streams=disable", dir.File("out.pdf"), qdf}, dir.File("qdf.log"));
    return ReadTextFile(qdf);
  }
};

// Channels of a pixel within `tolerance` of (r, g, b).
::testing::AssertionResult PixelNear(const RgbImage& image, int x, int y, int r, int g, int b, int tolerance = 8) {
  const uint8_t* p = image.At(x, y);
  if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1])
                                       << "," << int(p[2]) << ", expected " << r << "," << g << "," << b;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PdfNumberTest, CompactDecimalText) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {0, 2, "0"},        {0.5, 2, ".5"},      {-0.25, 2, "-.25"}, {12.3456, 2, "12.35"}, {100, 2, "100"},
      {1e-9, 2, "0"},     {-0.004, 2, "0"},    {1.10, 3, "1.1"},   {-7, 0, "-7"},         {2.5, 0, "3"},
      {NAN, 2, "0"},      {1e300, 2, "9000000000000000"}, {0.000123, 6, ".000123"},
      {10, 2, "10"},      {-99, 2, "-99"},     {1056, 2, "1056"},  {12345.5, 2, "12345.5"},
      // Whole values beyond the integers: clamped, not converted (that was
      // undefined), as a page's far-off point gave them.
      {1.7e22, 3, "9000000000000000"}, {-1e19, 0, "-9000000000000000"},
  };
  for (const auto& c : cases) {
    std::string s;
    pdfdev::AppendNumber(&s, c.value, c.digits);
    EXPECT_EQ(s, c.text) << c.value << " with " << c.digits << " digits";
  }
}

TEST(PdfDeviceTest, PathsFillsStrokesAndClips) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(200, 200));
  d.Fill(RectPath(10, 10, 80, 80), Solid(1, 0, 0));
  // Even-odd: a square with a hole.
  Path ring = RectPath(110, 10, 80, 80);
  Path inner = RectPath(130, 30, 40, 40);
  ring.ops.insert(ring.ops.end(), inner.ops.begin(), inner.ops.end());
  ring.points.insert(ring.points.end(), inner.points.begin(), inner.points.end());
  ring.fillRule = xpsdraw::FillRule::kEvenOdd;
  d.Fill(ring, Solid(0, 0.5f, 0));
  // A curve: a filled half disc from cubics, below the line.
  Path line;
  line.ops = {Path::Op::kMove, Path::Op::kLine};
  line.points = {{10, 150}, {190, 150}};
  xpsdraw::Stroke stroke;
  stroke.width = 6;
  d.StrokePath(line, stroke, Solid(0, 0, 1));
  xpsdraw::Stroke dashed;
  dashed.width = 4;
  dashed.dashes = {2, 2};  // 8 units on, 8 off
  line.points = {{10, 180}, {190, 180}};
  d.StrokePath(line, dashed, Solid(0, 0, 0));
  // Clip and transform, undone by Restore.
  d.Save();
  d.Clip(RectPath(10, 110, 50, 30));
  d.Transform({2, 0, 0, 2, 0, 0});
  d.Fill(RectPath(0, 50, 100, 50), Solid(0, 0, 0));
  d.Restore();
  d.Fill(RectPath(190, 190, 10, 10), Solid(1, 0, 1));
  ASSERT_TRUE(d.EndPage());
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  ASSERT_EQ(pages[0].width, 200);
  ASSERT_EQ(pages[0].height, 200);
  const RgbImage& p = pages[0];
  EXPECT_TRUE(PixelNear(p, 50, 50, 255, 0, 0));
  EXPECT_TRUE(PixelNear(p, 115, 15, 0, 128, 0));
  EXPECT_TRUE(PixelNear(p, 150, 50, 255, 255, 255));  // the hole
  EXPECT_TRUE(PixelNear(p, 100, 150, 0, 0, 255));
  EXPECT_TRUE(PixelNear(p, 100, 145, 255, 255, 255));
  EXPECT_TRUE(PixelNear(p, 12, 180, 0, 0, 0));   // the first dash
  EXPECT_TRUE(PixelNear(p, 22, 180, 255, 255, 255));  // its gap
  EXPECT_TRUE(PixelNear(p, 30, 125, 0, 0, 0));   // inside the clip
  EXPECT_TRUE(PixelNear(p, 100, 125, 255, 255, 255));  // outside it
  EXPECT_TRUE(PixelNear(p, 195, 195, 255, 0, 255));  // drawn after Restore: untransformed
}

TEST(PdfDeviceTest, AlphaGroupsAndOpacityMasks) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(200, 200));
  d.Fill(RectPath(0, 0, 50, 50), Solid(1, 0, 0, 0.5f));
  // Translucent rectangles one after another: each fill on its own, so the
  // overlap is darker.
  d.Fill(RectPath(0, 60, 30, 30), Solid(0, 0, 0, 0.5f));
  d.Fill(RectPath(20, 60, 30, 30), Solid(0, 0, 0, 0.5f));
  // A group at half opacity: its overlapping rectangles fade as one.
  d.BeginGroup(0.5, nullptr, {60, 0, 100, 50});
  d.Fill(RectPath(60, 0, 60, 50), Solid(0, 0, 1));
  d.Fill(RectPath(100, 0, 60, 50), Solid(0, 0, 1));
  d.EndGroup();
  // An opacity mask: opaque on the left, transparent on the right.
  Brush mask;
  mask.kind = Brush::Kind::kLinear;
  mask.start = {0, 0};
  mask.end = {200, 0};
  mask.stops = {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, 0}}};
  d.BeginGroup(1, &mask, {0, 100, 200, 100});
  d.Fill(RectPath(0, 100, 200, 100), Solid(0, 0, 0));
  d.EndGroup();
  ASSERT_TRUE(d.EndPage());
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  const RgbImage& p = pages[0];
  EXPECT_TRUE(PixelNear(p, 25, 25, 255, 128, 128));
  EXPECT_TRUE(PixelNear(p, 10, 75, 128, 128, 128));
  EXPECT_TRUE(PixelNear(p, 25, 75, 64, 64, 64));
  EXPECT_TRUE(PixelNear(p, 80, 25, 128, 128, 255));
  EXPECT_TRUE(PixelNear(p, 110, 25, 128, 128, 255));  // the overlap: no darker
  EXPECT_TRUE(PixelNear(p, 5, 150, 6, 6, 6, 12));
  EXPECT_TRUE(PixelNear(p, 100, 150, 128, 128, 128, 12));
  EXPECT_TRUE(PixelNear(p, 195, 150, 250, 250, 250, 12));
}

Brush Gradient(Brush::Kind kind, xpsdraw::SpreadMethod spread, std::vector<xpsdraw::GradientStop> stops) {
  Brush b;
  b.kind = kind;
  b.spread = spread;
  b.stops = std::move(stops);
  return b;
}

TEST(PdfDeviceTest, GradientsPadRepeatReflectRadialAndAlpha) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(200, 250));
  const std::vector<xpsdraw::GradientStop> redBlue = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  Brush pad = Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kPad, redBlue);
  pad.start = {50, 0};
  pad.end = {150, 0};
  d.Fill(RectPath(0, 0, 200, 40), pad);
  Brush repeat = Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kRepeat, redBlue);
  repeat.start = {0, 0};
  repeat.end = {50, 0};
  d.Fill(RectPath(0, 50, 200, 40), repeat);
  Brush reflect = repeat;
  reflect.spread = xpsdraw::SpreadMethod::kReflect;
  d.Fill(RectPath(0, 100, 200, 40), reflect);
  Brush radial = Gradient(Brush::Kind::kRadial, xpsdraw::SpreadMethod::kPad, {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 1}}});
  radial.center = radial.origin = {50, 195};
  radial.radiusX = radial.radiusY = 50;
  d.Fill(RectPath(0, 150, 100, 100), radial);
  Brush fade = Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kPad, {{0, {1, 0, 0, 1}}, {1, {1, 0, 0, 0}}});
  fade.start = {100, 0};
  fade.end = {200, 0};
  d.Fill(RectPath(100, 150, 100, 100), fade);
  ASSERT_TRUE(d.EndPage());
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  const RgbImage& p = pages[0];
  EXPECT_TRUE(PixelNear(p, 10, 20, 255, 0, 0));
  EXPECT_TRUE(PixelNear(p, 190, 20, 0, 0, 255));
  EXPECT_TRUE(PixelNear(p, 100, 20, 128, 0, 128, 12));
  EXPECT_TRUE(PixelNear(p, 2, 70, 250, 0, 5, 16));    // a period starts red
  EXPECT_TRUE(PixelNear(p, 48, 70, 5, 0, 250, 16));   // and ends blue
  EXPECT_TRUE(PixelNear(p, 52, 70, 250, 0, 5, 16));   // the next starts red again
  EXPECT_TRUE(PixelNear(p, 52, 120, 5, 0, 250, 16));  // reflected: blue again
  EXPECT_TRUE(PixelNear(p, 98, 120, 250, 0, 5, 16));
  EXPECT_TRUE(PixelNear(p, 50, 195, 255, 255, 255, 16));  // radial centre
  EXPECT_TRUE(PixelNear(p, 50, 243, 10, 10, 10, 16));     // near its edge
  EXPECT_TRUE(PixelNear(p, 2, 248, 0, 0, 0, 4));          // padded beyond it
  EXPECT_TRUE(PixelNear(p, 102, 200, 255, 5, 5, 12));     // alpha stops: opaque
  EXPECT_TRUE(PixelNear(p, 150, 200, 255, 128, 128, 16)); // half
  EXPECT_TRUE(PixelNear(p, 198, 200, 255, 250, 250, 12)); // clear
}

// A premultiplied BGRA image of `w` x `h` from a function of (x, y) giving
// 0xAARRGGBB (not premultiplied).
xpsdraw::Image MakeImage(uint64_t id, uint32_t w, uint32_t h, uint32_t (*pixel)(uint32_t, uint32_t)) {
  xpsdraw::Image image;
  image.id = id;
  image.width = w;
  image.height = h;
  image.stride = w * 4;
  image.pixels.resize(size_t(w) * h * 4);
  image.opaque = true;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y), a = c >> 24;
      if (a != 255) image.opaque = false;
      const uint32_t r = ((c >> 16) & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, b = (c & 255) * a / 255;
      const uint32_t word = a << 24 | r << 16 | g << 8 | b;
      std::memcpy(&image.pixels[(size_t(y) * w + x) * 4], &word, 4);
    }
  }
  return image;
}

Brush ImageBrush(const xpsdraw::Image& image, xpsdraw::Rect viewport, xpsdraw::TileMode mode) {
  Brush b;
  b.kind = Brush::Kind::kImage;
  b.image = &image;
  b.viewbox = {0, 0, double(image.width), double(image.height)};
  b.viewport = viewport;
  b.tileMode = mode;
  return b;
}

TEST(PdfDeviceTest, ImagesWithAlphaAndTiles) {
  // Red on the left, transparent on the right.
  const xpsdraw::Image halves = MakeImage(1, 4, 4, [](uint32_t x, uint32_t) -> uint32_t {
    return x < 2 ? 0xFFFF0000u : 0x00000000u;
  });
  // Black and white columns.
  const xpsdraw::Image columns = MakeImage(2, 2, 1, [](uint32_t x, uint32_t) -> uint32_t {
    return x == 0 ? 0xFF000000u : 0xFFFFFFFFu;
  });
  PdfDoc doc;
  auto& d = doc.device;
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(d.BeginPage(200, 200));
    d.Fill(RectPath(0, 0, 200, 100), ImageBrush(halves, {20, 20, 80, 60}, xpsdraw::TileMode::kNone));
    d.Fill(RectPath(0, 120, 200, 20), ImageBrush(columns, {0, 120, 20, 20}, xpsdraw::TileMode::kTile));
    d.Fill(RectPath(0, 160, 200, 20), ImageBrush(columns, {0, 160, 20, 20}, xpsdraw::TileMode::kFlipX));
    ASSERT_TRUE(d.EndPage());
  }
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  ASSERT_EQ(pages.size(), 2u);
  for (const RgbImage& p : pages) {
    EXPECT_TRUE(PixelNear(p, 30, 50, 255, 0, 0));
    EXPECT_TRUE(PixelNear(p, 90, 50, 255, 255, 255));   // transparent half
    EXPECT_TRUE(PixelNear(p, 10, 10, 255, 255, 255));   // outside the viewport
    EXPECT_TRUE(PixelNear(p, 5, 130, 0, 0, 0, 24));
    EXPECT_TRUE(PixelNear(p, 15, 130, 255, 255, 255, 24));
    EXPECT_TRUE(PixelNear(p, 25, 130, 0, 0, 0, 24));    // tiled: the next cell
    EXPECT_TRUE(PixelNear(p, 25, 170, 255, 255, 255, 24));  // flipped: mirrored
    EXPECT_TRUE(PixelNear(p, 35, 170, 0, 0, 0, 24));
  }
  // One XObject per image for the whole document, the alpha as its SMask.
  const std::string qdf = doc.Expanded();
  EXPECT_EQ(Count(qdf, "/Subtype /Image"), 3u);
  EXPECT_EQ(Count(qdf, "/SMask"), 1u);
}

TEST(PdfDeviceTest, VisualBrushTiles) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(100, 100));
  Brush visual;
  visual.kind = Brush::Kind::kVisual;
  visual.viewbox = {0, 0, 10, 10};
  visual.viewport = {0, 0, 20, 20};
  visual.tileMode = xpsdraw::TileMode::kTile;
  visual.visual = [](xpsdraw::Device& dev) { dev.Fill(RectPath(0, 0, 5, 5), Solid(0, 0.5f, 0)); };
  d.Fill(RectPath(0, 0, 100, 40), visual);
  visual.tileMode = xpsdraw::TileMode::kNone;
  visual.viewport = {0, 60, 20, 20};
  visual.opacity = 0.5;
  d.Fill(RectPath(0, 50, 100, 50), visual);
  ASSERT_TRUE(d.EndPage());
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  const RgbImage& p = pages[0];
  EXPECT_TRUE(PixelNear(p, 5, 5, 0, 128, 0));
  EXPECT_TRUE(PixelNear(p, 15, 5, 255, 255, 255));
  EXPECT_TRUE(PixelNear(p, 25, 25, 0, 128, 0));
  EXPECT_TRUE(PixelNear(p, 5, 65, 128, 191, 128, 12));  // the one copy, at half opacity
  EXPECT_TRUE(PixelNear(p, 25, 65, 255, 255, 255));
}

// "Hello PDF" in DejaVu Sans, laid out with the font's advances.
xpsdraw::GlyphRun HelloRun(const xpsdraw::Font& font, hb_font_t* hb, double x, double y, double size) {
  xpsdraw::GlyphRun run;
  run.font = &font;
  run.emSize = size;
  run.text = u"Hello PDF";
  const double scale = size / hb_face_get_upem(hb_font_get_face(hb));
  for (uint32_t i = 0; i < run.text.size(); ++i) {
    hb_codepoint_t gid = 0;
    hb_font_get_nominal_glyph(hb, run.text[i], &gid);
    run.glyphs.push_back({gid, {x, y}, i, 1});
    x += hb_font_get_glyph_h_advance(hb, gid) * scale;
  }
  return run;
}

// TrueType outlines become a CIDFontType2, CFF ones (OpenType) a
// CIDFontType0 with the OpenType program.
class PdfTextTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(PdfTextTest, TextIsEmbeddedSubsetSelectableAndSearchable) {
  const char* fontPath = GetParam().first;
  std::ifstream in(fontPath, std::ios::binary);
  ASSERT_TRUE(in) << fontPath;
  xpsdraw::Font font;
  font.id = 7;
  font.partName = "/Resources/DejaVuSans.ttf";
  font.bytes.assign(std::istreambuf_iterator<char>(in), {});
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.bytes.data()), font.bytes.size(),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hb = hb_font_create(face);
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(400, 200));
  d.FillGlyphs(HelloRun(font, hb, 10, 50, 32), Solid(0, 0, 0));
  // Spaced out and with a gradient: a TJ with adjustments, a pattern fill.
  xpsdraw::GlyphRun wide = HelloRun(font, hb, 10, 150, 32);
  for (size_t i = 0; i < wide.glyphs.size(); ++i) wide.glyphs[i].origin.x += 10 * i;
  wide.boldSimulation = true;
  Brush gradient = Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kPad, {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}});
  gradient.end = {400, 0};
  d.FillGlyphs(wide, gradient);
  // Sideways: the glyphs turned a quarter to the left, running up the page
  // from (360, 190), their tops to the left.
  xpsdraw::GlyphRun up = HelloRun(font, hb, 0, 0, 24);
  up.glyphs.resize(3);
  for (size_t i = 0; i < up.glyphs.size(); ++i) up.glyphs[i].origin = {360, 190 - 20.0 * i};
  up.sideways = true;
  d.FillGlyphs(up, Solid(0, 0, 0));
  // Fading out: the run painted again in the soft mask of its alphas.
  Brush fading = Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kPad, {{0, {0, 0, 0, 1}}, {1, {0, 0, 0, 0}}});
  fading.end = {200, 0};
  d.FillGlyphs(HelloRun(font, hb, 10, 190, 16), fading);
  ASSERT_TRUE(d.EndPage());
  hb_font_destroy(hb);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  // The glyphs are drawn where they were placed: "H" at the left of each run.
  long dark = 0;
  for (int y = 28; y < 50; ++y)
    for (int x = 10; x < 30; ++x) dark += pages[0].At(x, y)[0] < 100;
  EXPECT_GT(dark, 60);
  long left = 0, right = 0;
  for (int y = 120; y < 200; ++y) {
    for (int x = 330; x < 360; ++x) left += pages[0].At(x, y)[0] < 100;
    for (int x = 362; x < 400; ++x) right += pages[0].At(x, y)[0] < 100;
  }
  EXPECT_GT(left, 100);
  EXPECT_EQ(right, 0);
  // Text a reader extracts, and the font as it is embedded.
  ASSERT_EQ(RunTool({"pdftotext", "-layout", doc.dir.File("out.pdf"), doc.dir.File("out.txt")},
                    doc.dir.File("pdftotext.log")),
            0);
  const std::string text = ReadTextFile(doc.dir.File("out.txt"));
  EXPECT_NE(text.find("Hello PDF"), std::string::npos) << text;
  // Each glyph where its run put it: the spaced run's "P" is 6 x 10 units
  // (45 points) right of the other's (mutool's stext gives a glyph's origin).
  ASSERT_EQ(RunTool({"mutool", "draw", "-q", "-F", "stext", "-o", doc.dir.File("out.stext"), doc.dir.File("out.pdf")},
                    doc.dir.File("stext.log")),
            0);
  const std::string stext = ReadTextFile(doc.dir.File("out.stext"));
  std::vector<double> pX;
  for (size_t at = stext.find("c=\"P\""); at != std::string::npos; at = stext.find("c=\"P\"", at + 1)) {
    const size_t x = stext.rfind(" x=\"", at);
    pX.push_back(std::stod(stext.substr(x + 4)));
  }
  ASSERT_GE(pX.size(), 2u) << stext;  // the first two: the runs at 50 and 150
  EXPECT_NEAR(pX[1] - pX[0], 45, 0.1);
  ASSERT_EQ(RunTool({"pdffonts", doc.dir.File("out.pdf")}, doc.dir.File("fonts.txt")), 0);
  const std::string fonts = ReadTextFile(doc.dir.File("fonts.txt"));
  EXPECT_NE(fonts.find(GetParam().second), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;  // embedded, subset, ToUnicode
  // A subset: a small part of the whole font.
  EXPECT_LT(doc.bytes.size(), font.bytes.size() / 4);
}

// One glyph standing for different text in different runs (a font's "A"
// given for a Greek capital alpha, its hyphen for a minus sign): each run
// extracts as its own text, not as the text the glyph was first given.
TEST(PdfDeviceTest, AGlyphSharedByTwoTextsExtractsAsEach) {
  std::ifstream in(kFontPath, std::ios::binary);
  ASSERT_TRUE(in) << kFontPath;
  xpsdraw::Font font;
  font.id = 8;
  font.partName = "/Resources/DejaVuSans.ttf";
  font.bytes.assign(std::istreambuf_iterator<char>(in), {});
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.bytes.data()), font.bytes.size(),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hb = hb_font_create(face);
  // The glyphs of `shown`, standing for `text` (as long).
  auto run = [&](const std::u16string& shown, const std::u16string& text, double y) {
    xpsdraw::GlyphRun r;
    r.font = &font;
    r.emSize = 24;
    r.text = text;
    double x = 10;
    for (uint32_t i = 0; i < shown.size(); ++i) {
      hb_codepoint_t gid = 0;
      hb_font_get_nominal_glyph(hb, shown[i], &gid);
      r.glyphs.push_back({gid, {x, y}, i, 1});
      x += hb_font_get_glyph_h_advance(hb, gid) * 24.0 / hb_face_get_upem(face);
    }
    return r;
  };
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(400, 200));
  d.FillGlyphs(run(u"A-B", u"A-B", 40), Solid(0, 0, 0));
  d.FillGlyphs(run(u"A-B", u"\u0391\u2212B", 100), Solid(0, 0, 0));
  d.FillGlyphs(run(u"BA", u"BA", 160), Solid(0, 0, 0));
  ASSERT_TRUE(d.EndPage());
  hb_font_destroy(hb);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  ASSERT_EQ(RunTool({"pdftotext", doc.dir.File("out.pdf"), doc.dir.File("out.txt")}, doc.dir.File("pdftotext.log")),
            0);
  const std::string text = ReadTextFile(doc.dir.File("out.txt"));
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find_first_of("\n\f", at), text.size());
    if (end > at) lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"A-B", "\u0391\u2212B", "BA"})) << text;
}

INSTANTIATE_TEST_SUITE_P(Fonts, PdfTextTest,
                         ::testing::Values(std::make_pair(kFontPath, "CID TrueType"),
                                           std::make_pair(kCffFontPath, "CID Type 0C")));

TEST(PdfDeviceTest, SheetsFromTheEncoderAndBlankOnes) {
  PdfDoc doc;
  auto& d = doc.device;
  // A landscape A4 sheet drawn on, then one nobody draws on.
  ASSERT_TRUE(d.BeginSheet(841.89, 595.28));
  ASSERT_TRUE(d.BeginPage(1122.5, 793.7));
  d.Fill(RectPath(0, 0, 100, 100), Solid(0, 0, 0));
  ASSERT_TRUE(d.EndPage());
  EXPECT_FALSE(d.BeginPage(10, 10));  // one page per sheet
  ASSERT_TRUE(d.EndSheet());
  ASSERT_TRUE(d.BeginSheet(612, 792));
  ASSERT_TRUE(d.EndSheet());
  d.SetPrintPreferences(2, "/DuplexFlipLongEdge");
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 1123);
  EXPECT_EQ(pages[0].height, 794);
  EXPECT_TRUE(PixelNear(pages[0], 50, 50, 0, 0, 0));
  EXPECT_TRUE(PixelNear(pages[0], 150, 50, 255, 255, 255));
  EXPECT_EQ(pages[1].width, 816);
  const std::string qdf = doc.Expanded();
  EXPECT_NE(qdf.find("/NumCopies 2"), std::string::npos);
  EXPECT_NE(qdf.find("/Duplex /DuplexFlipLongEdge"), std::string::npos);
}

TEST(PdfDeviceTest, BadInputIsReportedAndNothingBreaks) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(100, 100));
  xpsdraw::Font notAFont;
  notAFont.id = 1;
  notAFont.partName = "/Resources/broken.odttf";
  notAFont.bytes.assign(1000, 'x');
  xpsdraw::GlyphRun run;
  run.font = &notAFont;
  run.emSize = 12;
  run.glyphs = {{3, {10, 10}, 0, 0}};
  d.FillGlyphs(run, Solid(0, 0, 0));
  xpsdraw::Image shortImage = MakeImage(5, 4, 4, [](uint32_t, uint32_t) -> uint32_t { return 0xFF000000u; });
  shortImage.pixels.resize(20);
  d.Fill(RectPath(0, 0, 50, 50), ImageBrush(shortImage, {0, 0, 50, 50}, xpsdraw::TileMode::kNone));
  d.Fill(RectPath(0, 0, 50, 50), Gradient(Brush::Kind::kLinear, xpsdraw::SpreadMethod::kPad, {}));
  Brush zero = ImageBrush(shortImage, {0, 0, 0, 0}, xpsdraw::TileMode::kTile);
  d.Fill(RectPath(0, 0, 50, 50), zero);
  d.Restore();  // more restores than saves
  d.EndGroup();
  d.BeginGroup(0.5, nullptr, {});  // left open: the page closes it
  d.Fill(RectPath(60, 60, 30, 30), Solid(0, 0, 0));
  ASSERT_TRUE(d.EndPage());
  const std::vector<xpsdraw::DrawProblem> problems = d.TakeProblems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].what.find("broken.odttf"), std::string::npos) << problems[0].what;
  EXPECT_NE(problems[1].what.find("image 5"), std::string::npos) << problems[1].what;
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  EXPECT_TRUE(PixelNear(pages[0], 75, 75, 128, 128, 128, 12));
}

TEST(PdfDeviceTest, FinishFailsWithoutPagesWithAnOpenSheetOrARefusedWrite) {
  std::string message;
  pdfdev::PdfDevice empty([](const void*, size_t) { return true; });
  EXPECT_FALSE(empty.Finish(&message));
  EXPECT_NE(message.find("no page"), std::string::npos);
  pdfdev::PdfDevice open([](const void*, size_t) { return true; });
  ASSERT_TRUE(open.BeginSheet(100, 100));
  EXPECT_FALSE(open.Finish(&message));
  // A page opened by the device, ended by the sheet: one page.
  std::string bytes;
  pdfdev::PdfDevice sheetEnds([&](const void* d, size_t n) {
    bytes.append(static_cast<const char*>(d), n);
    return true;
  });
  ASSERT_TRUE(sheetEnds.BeginPage(100, 100));
  EXPECT_TRUE(sheetEnds.EndSheet());
  EXPECT_FALSE(sheetEnds.EndPage());
  EXPECT_TRUE(sheetEnds.Finish(&message)) << message;
  ScratchDir dir;
  std::ofstream(dir.File("one.pdf"), std::ios::binary) << bytes;
  ASSERT_EQ(RunTool({"qpdf", "--show-npages", dir.File("one.pdf")}, dir.File("npages")), 0);
  EXPECT_EQ(ReadTextFile(dir.File("npages")), "1\n");
  // No room for the spool: the document fails with a message, not a crash.
  {
    const char* tmp = std::getenv("TMPDIR");
    const std::string saved = tmp ? tmp : "";
    setenv("TMPDIR", "/nonexistent-folder", 1);
    pdfdev::PdfDevice noSpool([](const void*, size_t) { return true; });
    ASSERT_TRUE(noSpool.BeginPage(100, 100));
    for (int i = 0; i < 100; ++i) noSpool.Fill(RectPath(i, i, 2, 3), Solid(i % 2, 0, 0));
    ASSERT_TRUE(noSpool.EndPage());
    const bool finished = noSpool.Finish(&message);
    if (tmp)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
    EXPECT_FALSE(finished);
    EXPECT_NE(message.find("spool"), std::string::npos) << message;
  }
  pdfdev::PdfDevice refused([](const void*, size_t) { return false; });
  ASSERT_TRUE(refused.BeginPage(100, 100));
  ASSERT_TRUE(refused.EndPage());
  EXPECT_FALSE(refused.Finish(&message));
  EXPECT_NE(message.find("written"), std::string::npos);
}

// Many pages of many small paths: every page's stream is spooled as it
// ends, and the document comes out whole.
TEST(PdfDeviceTest, LongDocumentsStreamThroughTheSpool) {
  PdfDoc doc;
  auto& d = doc.device;
  const int kPages = 150;
  for (int page = 0; page < kPages; ++page) {
    ASSERT_TRUE(d.BeginPage(100, 100));
    for (int i = 0; i < 400; ++i) d.Fill(RectPath(i % 20 * 5, i / 20 * 5, 4, 4), Solid(page % 2, 0, 0));
    ASSERT_TRUE(d.EndPage());
  }
  std::string message;
  ASSERT_TRUE(d.Finish(&message)) << message;
  const std::string pdf = doc.dir.File("out.pdf");
  std::ofstream(pdf, std::ios::binary) << doc.bytes;
  ASSERT_EQ(RunTool({"qpdf", "--check", pdf}, doc.dir.File("qpdf.log")), 0) << ReadTextFile(doc.dir.File("qpdf.log"));
  ASSERT_EQ(RunTool({"mutool", "draw", "-q", "-r", "96", "-o", doc.dir.File("last.png"), pdf, std::to_string(kPages)},
                    doc.dir.File("mutool.log")),
            0);
  RgbImage last;
  std::string error;
  ASSERT_TRUE(ReadPng(doc.dir.File("last.png"), &last, &error)) << error;
  EXPECT_TRUE(PixelNear(last, 2, 2, 255, 0, 0));
  EXPECT_TRUE(PixelNear(last, 4, 4, 255, 255, 255, 40));
}

// A page of more content than one stream holds goes out as several, drawn
// as one.
TEST(PdfDeviceTest, AHugePageGoesOutInPieces) {
  PdfDoc doc;
  auto& d = doc.device;
  ASSERT_TRUE(d.BeginPage(1000, 1000));
  for (int i = 0; i < 500000; ++i) d.Fill(RectPath(i % 1000, i / 1000, 0.5, 0.5), Solid(0, 0, 1));
  d.Fill(RectPath(600, 600, 100, 100), Solid(1, 0, 0));
  ASSERT_TRUE(d.EndPage());
  std::vector<RgbImage> pages;
  ASSERT_TRUE(doc.Render(&pages));
  EXPECT_TRUE(PixelNear(pages[0], 0, 0, 191, 191, 255, 20));  // a quarter covered
  EXPECT_TRUE(PixelNear(pages[0], 999, 499, 191, 191, 255, 20));
  EXPECT_TRUE(PixelNear(pages[0], 650, 650, 255, 0, 0));
  EXPECT_TRUE(PixelNear(pages[0], 650, 550, 255, 255, 255));
  EXPECT_NE(doc.Expanded().find("/Contents ["), std::string::npos);
}

}  // namespace
