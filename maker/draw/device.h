// The drawing device: what the converter library draws a page through. The
// page builder (element feed -> drawing calls) is device-agnostic; a device
// turns the calls into printer data: the raster device into cairo image
// surfaces (PWG Raster, PNG previews), the PDF device into PDF content
// streams. A device lives as long as its encoder (the whole output
// document), so it may keep per-document objects (embedded fonts, image
// XObjects, cached surfaces) keyed by the ids of the Font and Image objects
// it is given. The job's drawing state owns those objects: a Font lives for
// the whole job; an Image at least until the EndPage of the page that last
// used it (images of earlier pages may be let go then: a device that needs
// pixels later copies them). Ids are never reused within a job.
//
// Coordinates are those of the page markup: 1/96 inch, origin top left, y
// down. Devices map that space 1:1 onto the paper from its top-left corner
// (into points, or pixels at the device resolution); the builder makes no
// Transform of its own for the page.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xpsdraw {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return !(width > 0) || !(height > 0); }
};

// x' = xx * x + yx * y + x0; y' = xy * x + yy * y + y0 (the order of XPS
// "Matrix" attribute values: m11 m12 m21 m22 offsetX offsetY is
// xx xy yx yy x0 y0).
struct Matrix {
  double xx = 1, xy = 0, yx = 0, yy = 1, x0 = 0, y0 = 0;
  bool IsIdentity() const { return xx == 1 && xy == 0 && yx == 0 && yy == 1 && x0 == 0 && y0 == 0; }
};

// a then b: the matrix that applies `a` first.
inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  return {a.xx * b.xx + a.xy * b.yx,        a.xx * b.xy + a.xy * b.yy,        a.yx * b.xx + a.yy * b.yx,
          a.yx * b.xy + a.yy * b.yy,        a.x0 * b.xx + a.y0 * b.yx + b.x0, a.x0 * b.xy + a.y0 * b.yy + b.y0};
}
inline Point Apply(const Matrix& m, Point p) { return {m.xx * p.x + m.yx * p.y + m.x0, m.xy * p.x + m.yy * p.y + m.y0}; }
// False when `m` cannot be inverted (singular, or not finite).
inline bool Invert(const Matrix& m, Matrix* out) {
  const double det = m.xx * m.yy - m.xy * m.yx;
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
  Matrix r;
  r.xx = m.yy / det;
  r.xy = -m.xy / det;
  r.yx = -m.yx / det;
  r.yy = m.xx / det;
  r.x0 = -(m.x0 * r.xx + m.y0 * r.yx);
  r.y0 = -(m.x0 * r.xy + m.y0 * r.yy);
  *out = r;
  return true;
}

enum class FillRule : uint8_t { kEvenOdd, kNonZero };

// A path in user space: move, line and cubic segments only (the builder
// turns arcs and quadratic segments into cubics).
struct Path {
  enum class Op : uint8_t { kMove, kLine, kCubic, kClose };
  std::vector<Op> ops;
  std::vector<Point> points;  // kMove, kLine: 1; kCubic: 3; kClose: 0
  FillRule fillRule = FillRule::kEvenOdd;
  bool Empty() const { return ops.empty(); }
};

// Non-premultiplied sRGB, each 0..1 (colours in scRGB or through a colour
// profile are converted by the builder).
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

struct GradientStop {
  float offset = 0;  // 0..1, sorted
  Color color;
};

enum class SpreadMethod : uint8_t { kPad, kReflect, kRepeat };
enum class TileMode : uint8_t { kNone, kTile, kFlipX, kFlipY, kFlipXY };

// A decoded image, as the converter received it and made drawable: 8-bit
// premultiplied BGRA in native-endian 32-bit words (cairo's ARGB32), or 8-bit
// grey when `grey` (no alpha). `id` is unique within the job.
struct Image {
  uint64_t id = 0;
  uint32_t width = 0, height = 0, stride = 0;
  bool grey = false;
  bool opaque = true;  // every alpha is 255
  double dpiX = 96, dpiY = 96;
  std::vector<uint8_t> pixels;
};

// A font part, de-obfuscated. `id` is unique within the job; `faceIndex`
// selects the face of a collection. The builder keeps the FreeType face it
// measures with (see font.h); devices embed or rasterise from `bytes`.
struct Font {
  uint64_t id = 0;
  std::string partName;
  int faceIndex = 0;
  std::vector<uint8_t> bytes;
  void* ftFace = nullptr;  // FT_Face, owned by the job's drawing state
};

struct Brush {
  enum class Kind : uint8_t { kSolid, kLinear, kRadial, kImage, kVisual };
  Kind kind = Kind::kSolid;
  Color color;     // kSolid
  float opacity = 1;  // the brush's Opacity, multiplied into what it paints
  // Gradients: in the brush's space, mapped to user space by `transform`.
  std::vector<GradientStop> stops;
  SpreadMethod spread = SpreadMethod::kPad;
  bool linearRgb = false;  // ColorInterpolationMode "ScRgbLinearInterpolation"
  Point start, end;        // kLinear
  Point center, origin;    // kRadial (origin: the gradient origin)
  double radiusX = 0, radiusY = 0;
  // Tile brushes (kImage, kVisual): the Viewbox of the content, the Viewport
  // it maps to in the brush's space, the tiling, and the brush transform.
  Rect viewbox, viewport;
  TileMode tileMode = TileMode::kNone;
  Matrix transform;
  const Image* image = nullptr;  // kImage; viewbox in 1/96 inch of the image at its dpi
  // kVisual: draws the visual's content on the device given, in viewbox
  // space (the device sets up the tile cell, then calls it; it may call it
  // once per pattern it builds). Valid only during the call it came with.
  std::function<void(class Device&)> visual;
};

enum class LineCap : uint8_t { kFlat, kSquare, kRound, kTriangle };
enum class LineJoin : uint8_t { kMiter, kBevel, kRound };

struct Stroke {
  double width = 1;
  LineCap startCap = LineCap::kFlat, endCap = LineCap::kFlat, dashCap = LineCap::kFlat;
  LineJoin join = LineJoin::kMiter;
  double miterLimit = 10;
  std::vector<double> dashes;  // in multiples of the width, as in the markup
  double dashOffset = 0;       // likewise
};

// One Glyphs element, laid out: each glyph's index and its origin in user
// space (the builder applies OriginX/Y, advances, offsets, bidi direction
// and sideways placement), and the text each cluster stands for, so that
// devices that keep text (PDF) can map glyphs back to Unicode.
struct GlyphRun {
  const Font* font = nullptr;
  double emSize = 0;  // FontRenderingEmSize, user units
  struct Glyph {
    uint32_t index = 0;
    Point origin;
    // The glyph's share of `text`: [textBegin, textBegin + textLength)
    // in UTF-16 code units; a cluster of several glyphs gives its text to
    // the first and 0 units to the rest.
    uint32_t textBegin = 0, textLength = 0;
  };
  std::vector<Glyph> glyphs;
  std::u16string text;
  bool sideways = false;
  bool rtl = false;  // odd BidiLevel
  bool boldSimulation = false;    // StyleSimulations Bold / BoldItalic
  bool italicSimulation = false;  // ItalicSimulations Italic / BoldItalic
};

// What a device reports back for a page: the things it could not draw, so
// the page can say what it left out.
struct DrawProblem {
  std::string what;  // e.g. "image ... is larger than the device can hold"
};

class Device {
 public:
  virtual ~Device() = default;

  // Page bracket: the FixedPage's Width and Height (1/96 inch). The device
  // maps page units 1:1 from the paper's top-left corner (it knows the paper
  // and resolution from its EncoderPage); what lies beyond the paper is cut
  // off. False: the page cannot be drawn (the page fails).
  virtual bool BeginPage(double width, double height) = 0;
  virtual bool EndPage() = 0;

  // Graphics state: Save/Restore nest; Transform concatenates onto the
  // current matrix; Clip intersects the current clip with a path in user
  // space.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  virtual void Transform(const Matrix& m) = 0;
  virtual void Clip(const Path& path) = 0;

  // A transparency group: what is drawn until EndGroup is composited with
  // `opacity` and, when `mask` is not null, with the alpha of the mask brush
  // (an OpacityMask) painted over `bounds` (user space). Groups nest.
  virtual void BeginGroup(double opacity, const Brush* mask, const Rect& bounds) = 0;
  virtual void EndGroup() = 0;

  virtual void Fill(const Path& path, const Brush& brush) = 0;
  virtual void StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) = 0;
  virtual void FillGlyphs(const GlyphRun& run, const Brush& brush) = 0;

  // Problems since BeginPage (the builder adds its own).
  virtual std::vector<DrawProblem> TakeProblems() { return {}; }
};

}  // namespace xpsdraw
