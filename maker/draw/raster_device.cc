#include "maker/draw/raster_device.h"

#include "maker/draw/stroke_caps.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstring>
#include <mutex>

namespace xpsdraw {
namespace {

// Rows of a band: about this many bytes of pixels.
constexpr size_t kBandBytes = 2u << 20;
// A tile of a visual brush or a re-cut image: at most this many pixels (its
// resolution is lowered to fit).
constexpr double kMaxTilePixels = 4.0 * 1024 * 1024;
// A tile cell's side in pixels: at least 1, at most what an image surface
// holds (a cell enormous one way and thin the other is cut there).
int TileSide(double pixels) {
  return pixels > 1 ? int(std::ceil(std::min(pixels, double(RasterDevice::kMaxSheetPixels)))) : 1;
}
// Visual brushes inside visual brushes: deeper ones are left out.
constexpr int kMaxVisualDepth = 8;
// Bold simulation: the outline is widened by 1% of the em on each side.
constexpr double kBoldStrokeEm = 0.02;
// Glyphs of at least this many device pixels to the em are drawn from
// cairo's glyph cache; smaller ones as outlines.
constexpr double kCachedGlyphEm = 64;
// Italic simulation: slanted 20 degrees.
const double kItalicSlant = std::tan(20.0 * M_PI / 180.0);

// FreeType is shared by every device of the process: faces are made and
// freed under this lock (cairo frees a face when its last scaled font goes,
// which may be after the device that made it).
std::mutex& FreeTypeLock() {
  static std::mutex m;
  return m;
}
FT_Library FreeTypeLibrary() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

// What a cairo font face owns: the font's bytes (FreeType reads them for as
// long as the face lives) and the FreeType face.
struct FaceData {
  std::vector<uint8_t> bytes;
  FT_Face face = nullptr;
};
const cairo_user_data_key_t kFaceDataKey = {};
void FreeFaceData(void* p) {
  auto* data = static_cast<FaceData*>(p);
  {
    std::lock_guard<std::mutex> lock(FreeTypeLock());
    if (data->face) FT_Done_Face(data->face);
  }
  delete data;
}

bool Finite(double v) { return std::isfinite(v); }

bool Invertible(const Matrix& m) {
  const double det = m.xx * m.yy - m.xy * m.yx;
  return Finite(m.xx) && Finite(m.xy) && Finite(m.yx) && Finite(m.yy) && Finite(m.x0) && Finite(m.y0) &&
         Finite(det) && std::fabs(det) > 1e-12;
}

cairo_matrix_t CairoMatrix(const Matrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.xx, m.xy, m.yx, m.yy, m.x0, m.y0);
  return c;
}

bool Invertible(const cairo_matrix_t& m) {
  const double det = m.xx * m.yy - m.xy * m.yx;
  return Finite(m.xx) && Finite(m.xy) && Finite(m.yx) && Finite(m.yy) && Finite(m.x0) && Finite(m.y0) &&
         Finite(det) && std::fabs(det) > 1e-12;
}

bool Usable(const Rect& r) {
  return !r.Empty() && Finite(r.x) && Finite(r.y) && Finite(r.width) && Finite(r.height);
}

// The viewbox onto the viewport (brush space).
cairo_matrix_t ViewboxToViewport(const Rect& vb, const Rect& vp) {
  cairo_matrix_t m;
  const double sx = vp.width / vb.width, sy = vp.height / vb.height;
  cairo_matrix_init(&m, sx, 0, 0, sy, vp.x - vb.x * sx, vp.y - vb.y * sy);
  return m;
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

void AddStop(cairo_pattern_t* p, double offset, const Color& c, double alpha) {
  cairo_pattern_add_color_stop_rgba(p, Clamp01(offset), Clamp01(c.r), Clamp01(c.g), Clamp01(c.b),
                                    Clamp01(c.a * alpha));
}

// Stops of a gradient; interpolation in linear light is approximated by
// stops between each pair, interpolated in linear RGB and stored as sRGB.
void AddStops(cairo_pattern_t* p, const Brush& b, double alpha) {
  const auto& stops = b.stops;
  for (size_t i = 0; i < stops.size(); ++i) {
    AddStop(p, stops[i].offset, stops[i].color, alpha);
    if (!b.linearRgb || i + 1 == stops.size()) continue;
    const GradientStop &s0 = stops[i], &s1 = stops[i + 1];
    constexpr int kSteps = 16;
    for (int k = 1; k < kSteps; ++k) {
      const double t = double(k) / kSteps;
      auto mix = [&](double a, double c) { return LinearToSrgb((1 - t) * SrgbToLinear(a) + t * SrgbToLinear(c)); };
      Color c{float(mix(s0.color.r, s1.color.r)), float(mix(s0.color.g, s1.color.g)),
              float(mix(s0.color.b, s1.color.b)), float((1 - t) * s0.color.a + t * s1.color.a)};
      AddStop(p, s0.offset + t * (s1.offset - s0.offset), c, alpha);
    }
  }
}

cairo_extend_t Extend(SpreadMethod s) {
  switch (s) {
    case SpreadMethod::kReflect: return CAIRO_EXTEND_REFLECT;
    case SpreadMethod::kRepeat: return CAIRO_EXTEND_REPEAT;
    default: return CAIRO_EXTEND_PAD;
  }
}

cairo_line_cap_t Cap(LineCap c) {
  switch (c) {
    case LineCap::kSquare: return CAIRO_LINE_CAP_SQUARE;
    case LineCap::kRound:
    case LineCap::kTriangle: return CAIRO_LINE_CAP_ROUND;  // a triangle is near a round cap
    default: return CAIRO_LINE_CAP_BUTT;
  }
}

cairo_line_join_t Join(LineJoin j) {
  switch (j) {
    case LineJoin::kBevel: return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::kRound: return CAIRO_LINE_JOIN_ROUND;
    default: return CAIRO_LINE_JOIN_MITER;
  }
}

void SetFontOptions(cairo_t* cr) {
  // Unhinted outlines at their exact positions: what the page describes.
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

// A path as the display list keeps it: ops and points in the page's arenas.
struct PathView {
  const Path::Op* ops = nullptr;
  size_t nops = 0;
  const Point* pts = nullptr;
  size_t npts = 0;
  FillRule rule = FillRule::kEvenOdd;
  bool Empty() const { return nops == 0; }
};

PathView View(const Path& p) { return {p.ops.data(), p.ops.size(), p.points.data(), p.points.size(), p.fillRule}; }


}  // namespace

// A box in device pixels; empty when it holds no point.
struct Box {
  double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  static Box All() { return {-1e300, -1e300, 1e300, 1e300}; }
  bool Empty() const { return !(x1 >= x0 && y1 >= y0); }
  void Add(const Box& b) {
    if (b.Empty()) return;
    if (Empty()) {
      *this = b;
      return;
    }
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  Box Intersect(const Box& b) const {
    Box r{std::max(x0, b.x0), std::max(y0, b.y0), std::min(x1, b.x1), std::min(y1, b.y1)};
    return r.Empty() ? Box{} : r;
  }
  bool Meets(const Box& b) const { return !Empty() && !b.Empty() && x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; }
};


// A page as the builder drew it: the Device calls, with their arguments
// copied, and for each drawing call (and each Save or group, for what it
// holds) the device box it can touch, so that a band paints only what
// reaches it.
struct DisplayList {
  enum class Kind : uint8_t {
    kSave, kRestore, kTransform, kClip, kBeginGroup, kEndGroup, kFill, kStroke, kGlyphs,
    kChunk,  // a run of drawing calls that follows (to `end`), with the box of them all
  };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Cmd {
    Kind kind;
    uint32_t arg = 0;
    uint32_t end = 0;  // kSave, kBeginGroup: the index of the matching kRestore, kEndGroup
    Box box = Box::All();
  };
  struct PathRef {
    uint32_t op0, nops, pt0, npts;
    FillRule rule;
  };
  struct Draw {
    uint32_t path = 0;
    uint32_t brush = kNone;  // kNone: solid `color`
    Color color;
    uint32_t stroke = 0;
    uint32_t run = 0;
  };
  struct Group {
    double opacity;
    uint32_t mask;  // a brush, or kNone
    Rect bounds;
  };

  std::vector<Cmd> cmds;
  std::vector<Path::Op> ops;
  std::vector<Point> pts;
  std::vector<PathRef> paths;
  std::vector<Matrix> matrices;
  std::vector<Brush> brushes;
  std::vector<Stroke> strokes;
  std::vector<GlyphRun> runs;
  std::vector<Draw> draws;
  std::vector<Group> groups;
  // Everything drawn is black (of any alpha): the page can be painted as
  // ink alone, one byte a pixel (over white, black of alpha a composites as
  // ink a over the ink below, as alpha does in cairo's A8).
  bool inkOnly = true;

  uint32_t AddPath(const Path& p) {
    paths.push_back({uint32_t(ops.size()), uint32_t(p.ops.size()), uint32_t(pts.size()), uint32_t(p.points.size()),
                     p.fillRule});
    ops.insert(ops.end(), p.ops.begin(), p.ops.end());
    pts.insert(pts.end(), p.points.begin(), p.points.end());
    return uint32_t(paths.size() - 1);
  }
  PathView PathAt(uint32_t i) const {
    const PathRef& r = paths[i];
    return {ops.data() + r.op0, r.nops, pts.data() + r.pt0, r.npts, r.rule};
  }
};


// What the painters of a page share, read-only while they paint: the image
// surfaces and font faces the recording made, and the problems they find.
class RasterResources {
 public:
  cairo_surface_t* Image(const xpsdraw::Image* image) const {
    auto it = images.find(image->id);
    return it == images.end() ? nullptr : it->second;
  }
  cairo_font_face_t* Face(const Font* font) const {
    auto it = faces.find(font->id);
    return it == faces.end() ? nullptr : it->second;
  }
  void Problem(std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    // The same fault on every path of a page is said once.
    for (const DrawProblem& p : problems)
      if (p.what == what) return;
    if (problems.size() < 64) problems.push_back({std::move(what)});
  }

  std::map<uint64_t, cairo_surface_t*> images;   // of the current sheet
  std::map<uint64_t, cairo_font_face_t*> faces;  // for the device's life; null: unreadable
  std::mutex mutex;
  std::vector<DrawProblem> problems;
};

namespace {

// Draws Device calls straight onto a cairo context: a band of a sheet, or
// the tile of a visual brush.
class Painter final : public Device {
 public:
  Painter(cairo_t* cr, RasterResources& res) : cr_(cr), res_(res) {
    SetFontOptions(cr);
    levels_.assign(1, Level{});
  }
  ~Painter() override { Finish(); }

  // Ends what was left open.
  void Finish() {
    while (levels_.size() > 1) {
      if (levels_.back().isGroup)
        EndGroup();
      else
        Restore();
    }
  }
  // Paints a display list; with `cull`, only what reaches that box (device pixels).
  void Replay(const DisplayList& list, const Box* cull);

  bool BeginPage(double, double) override { return false; }
  bool EndPage() override { return false; }
  void Save() override;
  void Restore() override;
  void Transform(const Matrix& m) override;
  void Clip(const Path& path) override { ClipView(View(path)); }
  void BeginGroup(double opacity, const Brush* mask, const Rect& bounds) override;
  void EndGroup() override;
  void Fill(const Path& path, const Brush& brush) override { FillView(View(path), brush); }
  void StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) override {
    StrokeView(View(path), stroke, brush);
  }
  void FillGlyphs(const GlyphRun& run, const Brush& brush) override;

  void ClipView(const PathView& path);
  void FillView(const PathView& path, const Brush& brush);
  void StrokeView(const PathView& path, const Stroke& stroke, const Brush& brush);

 private:
  // One Save or group level: whether what is drawn there is invisible (a
  // singular transform), and for a group its opacity and mask.
  struct Level {
    bool hidden = false;
    bool isGroup = false;  // made by BeginGroup (else by Save)
    bool pushed = false;   // a cairo group was pushed (else a cairo save)
    bool barrier = false;  // a visual brush's content starts above it
    double opacity = 1;
    bool hasMask = false;
    Brush mask;  // a copy: the caller's may be gone by EndGroup
    Rect bounds;
  };

  bool Drawing() const { return cr_ && !levels_.empty() && !levels_.back().hidden; }
  void Problem(std::string what) { res_.Problem(std::move(what)); }
  void SetPath(const PathView& path);
  void PaintBrush(const Brush& brush, double alpha);
  cairo_pattern_t* GradientPattern(const Brush& brush, double alpha);
  void PaintImage(const Brush& brush, double alpha);
  void PaintVisual(const Brush& brush, double alpha);
  cairo_surface_t* MakeTile(int cellW, int cellH, TileMode mode, const std::function<void(cairo_t*)>& draw);
  void FillCaps(const std::vector<StrokeEnd>& ends, double halfWidth);

  cairo_t* cr_;
  RasterResources& res_;
  std::vector<Level> levels_;
  int visualDepth_ = 0;
};


void Painter::Save() {
  if (!cr_) return;
  Level l;
  l.hidden = levels_.back().hidden;
  levels_.push_back(l);
  cairo_save(cr_);
}

void Painter::Restore() {
  // A Restore without its Save, or one that would end a group, is ignored.
  if (!cr_ || levels_.size() < 2 || levels_.back().isGroup || levels_.back().barrier) return;
  levels_.pop_back();
  cairo_restore(cr_);
}

void Painter::Transform(const Matrix& m) {
  if (!cr_) return;
  if (!Invertible(m)) {
    // Everything under a transform that flattens the plane is invisible.
    levels_.back().hidden = true;
    return;
  }
  cairo_matrix_t c = CairoMatrix(m);
  cairo_transform(cr_, &c);
}

void Painter::SetPath(const PathView& path) {
  cairo_new_path(cr_);
  size_t k = 0;
  const size_t n = path.npts;
  for (size_t i = 0; i < path.nops; ++i) {
    const Path::Op op = path.ops[i];
    switch (op) {
      case Path::Op::kMove:
        if (k + 1 > n) return;
        cairo_move_to(cr_, path.pts[k].x, path.pts[k].y);
        k += 1;
        break;
      case Path::Op::kLine:
        if (k + 1 > n) return;
        cairo_line_to(cr_, path.pts[k].x, path.pts[k].y);
        k += 1;
        break;
      case Path::Op::kCubic:
        if (k + 3 > n) return;
        cairo_curve_to(cr_, path.pts[k].x, path.pts[k].y, path.pts[k + 1].x, path.pts[k + 1].y,
                       path.pts[k + 2].x, path.pts[k + 2].y);
        k += 3;
        break;
      case Path::Op::kClose: cairo_close_path(cr_); break;
    }
  }
  cairo_set_fill_rule(cr_, path.rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

void Painter::ClipView(const PathView& path) {
  if (!cr_) return;
  SetPath(path);  // an empty path clips everything away
  cairo_clip(cr_);
}

void Painter::BeginGroup(double opacity, const Brush* mask, const Rect& bounds) {
  if (!cr_) return;
  Level l;
  l.hidden = levels_.back().hidden;
  l.isGroup = true;
  l.opacity = Finite(opacity) ? Clamp01(opacity) : 1;
  if (mask) {
    l.hasMask = true;
    l.mask = *mask;
    l.bounds = bounds;
  }
  if (l.opacity <= 0) l.hidden = true;
  // A group at full opacity without a mask composites as its content would
  // alone: a plain save does.
  l.pushed = !l.hidden && (l.opacity < 1 || l.hasMask);
  levels_.push_back(std::move(l));
  if (levels_.back().pushed)
    cairo_push_group(cr_);
  else
    cairo_save(cr_);
}

void Painter::EndGroup() {
  if (!cr_) return;
  // Saves left open inside the group end with it.
  size_t group = levels_.size() - 1;
  while (group > 0 && !levels_[group].isGroup && !levels_[group].barrier) --group;
  if (group == 0 || levels_[group].barrier) return;  // no group of this level to end
  while (levels_.size() > group + 1) {
    levels_.pop_back();
    cairo_restore(cr_);
  }
  Level l = std::move(levels_.back());
  levels_.pop_back();
  if (!l.pushed) {
    cairo_restore(cr_);
    return;
  }
  cairo_pattern_t* content = cairo_pop_group(cr_);
  cairo_save(cr_);
  if (!l.hasMask) {
    cairo_set_source(cr_, content);
    cairo_paint_with_alpha(cr_, l.opacity);
  } else if (l.mask.kind == Brush::Kind::kSolid) {
    cairo_set_source(cr_, content);
    cairo_paint_with_alpha(cr_, l.opacity * Clamp01(l.mask.color.a) * Clamp01(l.mask.opacity));
  } else {
    // The mask: the brush painted over its bounds, its alpha only.
    cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
    if (Usable(l.bounds)) {
      cairo_rectangle(cr_, l.bounds.x, l.bounds.y, l.bounds.width, l.bounds.height);
      cairo_clip(cr_);
    }
    PaintBrush(l.mask, l.opacity);
    cairo_pattern_t* mask = cairo_pop_group(cr_);
    cairo_set_source(cr_, content);
    cairo_mask(cr_, mask);
    cairo_pattern_destroy(mask);
  }
  cairo_restore(cr_);
  cairo_pattern_destroy(content);
}

void Painter::FillView(const PathView& path, const Brush& brush) {
  if (!Drawing() || path.Empty()) return;
  if (brush.kind == Brush::Kind::kSolid) {
    SetPath(path);
    const Color& c = brush.color;
    cairo_set_source_rgba(cr_, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a) * Clamp01(brush.opacity));
    cairo_fill(cr_);
    return;
  }
  if (brush.kind == Brush::Kind::kLinear || brush.kind == Brush::Kind::kRadial) {
    cairo_pattern_t* p = GradientPattern(brush, 1);
    if (!p) return;
    SetPath(path);
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
    return;
  }
  cairo_save(cr_);
  SetPath(path);
  cairo_clip(cr_);
  PaintBrush(brush, 1);
  cairo_restore(cr_);
}

cairo_pattern_t* Painter::GradientPattern(const Brush& b, double alpha) {
  if (b.stops.empty()) {
    Problem("a gradient brush without stops is left out");
    return nullptr;
  }
  if (!Invertible(b.transform)) return nullptr;
  cairo_pattern_t* p = nullptr;
  cairo_matrix_t toPattern = CairoMatrix(b.transform);  // brush space -> user space
  if (b.kind == Brush::Kind::kLinear) {
    p = cairo_pattern_create_linear(b.start.x, b.start.y, b.end.x, b.end.y);
  } else {
    if (!(b.radiusX > 0) || !(b.radiusY > 0) || !Finite(b.radiusX) || !Finite(b.radiusY)) {
      // An ellipse of no size: the last colour, as the pad beyond it.
      p = cairo_pattern_create_rgba(Clamp01(b.stops.back().color.r), Clamp01(b.stops.back().color.g),
                                    Clamp01(b.stops.back().color.b),
                                    Clamp01(b.stops.back().color.a * b.opacity * alpha));
      return p;
    }
    // The ellipse as the unit circle: the focal point at the origin's place.
    p = cairo_pattern_create_radial((b.origin.x - b.center.x) / b.radiusX, (b.origin.y - b.center.y) / b.radiusY, 0,
                                    0, 0, 1);
    cairo_matrix_t unit;
    cairo_matrix_init(&unit, b.radiusX, 0, 0, b.radiusY, b.center.x, b.center.y);
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &unit, &toPattern);
    toPattern = m;
  }
  AddStops(p, b, Clamp01(b.opacity) * alpha);
  cairo_pattern_set_extend(p, Extend(b.spread));
  if (!Invertible(toPattern)) {
    cairo_pattern_destroy(p);
    return nullptr;
  }
  cairo_matrix_invert(&toPattern);
  cairo_pattern_set_matrix(p, &toPattern);
  return p;
}

void Painter::PaintBrush(const Brush& b, double alpha) {
  switch (b.kind) {
    case Brush::Kind::kSolid:
      cairo_set_source_rgba(cr_, Clamp01(b.color.r), Clamp01(b.color.g), Clamp01(b.color.b),
                            Clamp01(b.color.a) * Clamp01(b.opacity) * alpha);
      cairo_paint(cr_);
      break;
    case Brush::Kind::kLinear:
    case Brush::Kind::kRadial:
      if (cairo_pattern_t* p = GradientPattern(b, alpha)) {
        cairo_set_source(cr_, p);
        cairo_paint(cr_);
        cairo_pattern_destroy(p);
      }
      break;
    case Brush::Kind::kImage: PaintImage(b, alpha); break;
    case Brush::Kind::kVisual: PaintVisual(b, alpha); break;
  }
}

cairo_surface_t* Painter::MakeTile(int cellW, int cellH, TileMode mode,
                                        const std::function<void(cairo_t*)>& draw) {
  const bool fx = mode == TileMode::kFlipX || mode == TileMode::kFlipXY;
  const bool fy = mode == TileMode::kFlipY || mode == TileMode::kFlipXY;
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cellW * (fx ? 2 : 1), cellH * (fy ? 2 : 1));
  if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(tile);
    Problem("a tile brush could not be drawn: out of memory");
    return nullptr;
  }
  cairo_t* cr = cairo_create(tile);
  SetFontOptions(cr);
  for (int j = 0; j < (fy ? 2 : 1); ++j)
    for (int i = 0; i < (fx ? 2 : 1); ++i) {
      cairo_save(cr);
      // Cell (i, j): mirrored in x for odd i, in y for odd j.
      cairo_matrix_t m;
      cairo_matrix_init(&m, i ? -1 : 1, 0, 0, j ? -1 : 1, i ? 2.0 * cellW : 0, j ? 2.0 * cellH : 0);
      cairo_transform(cr, &m);
      cairo_rectangle(cr, 0, 0, cellW, cellH);
      cairo_clip(cr);
      draw(cr);
      cairo_restore(cr);
    }
  cairo_destroy(cr);
  cairo_surface_flush(tile);
  return tile;
}

void Painter::PaintImage(const Brush& b, double alpha) {
  if (!b.image) return;
  if (!Usable(b.viewbox) || !Usable(b.viewport) || !Invertible(b.transform)) return;  // nothing to tile
  cairo_surface_t* image = res_.Image(b.image);
  if (!image) return;
  const double dpiX = b.image->dpiX > 0 ? b.image->dpiX : 96, dpiY = b.image->dpiY > 0 ? b.image->dpiY : 96;
  // Image pixels -> viewbox units (1/96 inch at the image's resolution).
  cairo_matrix_t pixelToVb;
  cairo_matrix_init_scale(&pixelToVb, 96.0 / dpiX, 96.0 / dpiY);
  const cairo_matrix_t vbToVp = ViewboxToViewport(b.viewbox, b.viewport);
  const cairo_matrix_t brush = CairoMatrix(b.transform);
  const double imgW = b.image->width * 96.0 / dpiX, imgH = b.image->height * 96.0 / dpiY;
  cairo_save(cr_);
  cairo_transform(cr_, &brush);
  cairo_pattern_t* pattern = nullptr;
  cairo_matrix_t patternToBrush;  // pattern space -> brush space
  if (b.tileMode == TileMode::kNone) {
    pattern = cairo_pattern_create_for_surface(image);
    cairo_matrix_multiply(&patternToBrush, &pixelToVb, &vbToVp);
    // One tile: the viewbox's content in the viewport; the image's edge
    // pixels reach its border.
    cairo_rectangle(cr_, b.viewport.x, b.viewport.y, b.viewport.width, b.viewport.height);
    cairo_clip(cr_);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Nothing of the image outside the viewbox shows.
    cairo_save(cr_);
    cairo_transform(cr_, &vbToVp);
    cairo_rectangle(cr_, std::max(0.0, b.viewbox.x), std::max(0.0, b.viewbox.y),
                    std::min(imgW, b.viewbox.x + b.viewbox.width) - std::max(0.0, b.viewbox.x),
                    std::min(imgH, b.viewbox.y + b.viewbox.height) - std::max(0.0, b.viewbox.y));
    cairo_restore(cr_);
    cairo_clip(cr_);
  } else {
    // A cell of the viewbox's content at about the device's resolution
    // (lowered for a huge cell), flipped cells beside it, repeated. Each
    // tile is the image drawn on its own: its edge pixels reach the cell's
    // border, with nothing of the next tile blended in.
    cairo_matrix_t m, toDevice;
    cairo_get_matrix(cr_, &m);
    cairo_matrix_multiply(&toDevice, &vbToVp, &m);
    const double sx = std::hypot(toDevice.xx, toDevice.yx), sy = std::hypot(toDevice.xy, toDevice.yy);
    const double cw = b.viewbox.width * sx, ch = b.viewbox.height * sy;
    const double shrink = std::min(1.0, std::sqrt(kMaxTilePixels / std::max(1.0, cw * ch)));
    const int cellW = TileSide(cw * shrink), cellH = TileSide(ch * shrink);
    const Rect vb = b.viewbox;
    cairo_surface_t* tile = MakeTile(cellW, cellH, b.tileMode, [&](cairo_t* cr) {
      cairo_scale(cr, cellW / vb.width, cellH / vb.height);
      cairo_translate(cr, -vb.x, -vb.y);
      cairo_rectangle(cr, 0, 0, imgW, imgH);
      cairo_clip(cr);
      cairo_transform(cr, &pixelToVb);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
    });
    if (!tile) {
      cairo_restore(cr_);
      return;
    }
    pattern = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t cellToVb;
    cairo_matrix_init(&cellToVb, vb.width / cellW, 0, 0, vb.height / cellH, vb.x, vb.y);
    cairo_matrix_multiply(&patternToBrush, &cellToVb, &vbToVp);
  }
  if (Invertible(patternToBrush)) {
    cairo_matrix_invert(&patternToBrush);
    cairo_pattern_set_matrix(pattern, &patternToBrush);
    cairo_set_source(cr_, pattern);
    cairo_paint_with_alpha(cr_, Clamp01(b.opacity) * alpha);
  }
  cairo_pattern_destroy(pattern);
  cairo_restore(cr_);
}

void Painter::PaintVisual(const Brush& b, double alpha) {
  if (!b.visual || !Usable(b.viewbox) || !Usable(b.viewport) || !Invertible(b.transform)) return;
  if (visualDepth_ >= kMaxVisualDepth) {
    Problem("visual brushes nested deeper than " + std::to_string(kMaxVisualDepth) + " levels are left out");
    return;
  }
  const cairo_matrix_t brush = CairoMatrix(b.transform);
  const cairo_matrix_t vbToVp = ViewboxToViewport(b.viewbox, b.viewport);
  const double opacity = Clamp01(b.opacity) * alpha;
  cairo_save(cr_);
  cairo_transform(cr_, &brush);
  ++visualDepth_;
  if (b.tileMode == TileMode::kNone) {
    // One tile: the visual drawn in place, clipped to the viewport.
    cairo_rectangle(cr_, b.viewport.x, b.viewport.y, b.viewport.width, b.viewport.height);
    cairo_clip(cr_);
    cairo_transform(cr_, &vbToVp);
    if (opacity < 1) cairo_push_group(cr_);
    // A barrier level: what the visual leaves open ends here, and it
    // cannot end what is outside it.
    Level barrier;
    barrier.hidden = levels_.back().hidden;
    barrier.barrier = true;
    levels_.push_back(barrier);
    cairo_save(cr_);
    b.visual(*this);
    while (!levels_.back().barrier) {
      if (levels_.back().isGroup)
        EndGroup();
      else
        Restore();
    }
    levels_.pop_back();
    cairo_restore(cr_);
    if (opacity < 1) {
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, opacity);
    }
  } else {
    // A tile of the viewbox's content at about the device's resolution
    // (lowered for a huge cell), repeated.
    cairo_matrix_t toDevice, m;
    cairo_get_matrix(cr_, &m);
    cairo_matrix_multiply(&toDevice, &vbToVp, &m);
    const double sx = std::hypot(toDevice.xx, toDevice.yx), sy = std::hypot(toDevice.xy, toDevice.yy);
    double cw = b.viewbox.width * sx, ch = b.viewbox.height * sy;
    const double shrink = std::min(1.0, std::sqrt(kMaxTilePixels / std::max(1.0, cw * ch)));
    const int cellW = TileSide(cw * shrink), cellH = TileSide(ch * shrink);
    const Rect vb = b.viewbox;
    cairo_t* outer = cr_;
    std::vector<Level> outerLevels;
    outerLevels.swap(levels_);
    cairo_surface_t* tile = MakeTile(cellW, cellH, b.tileMode, [&](cairo_t* cr) {
      cairo_scale(cr, cellW / vb.width, cellH / vb.height);
      cairo_translate(cr, -vb.x, -vb.y);
      cr_ = cr;
      levels_.assign(1, Level{});
      b.visual(*this);
      while (levels_.size() > 1) {
        if (levels_.back().isGroup)
          EndGroup();
        else
          Restore();
      }
    });
    cr_ = outer;
    levels_.swap(outerLevels);
    if (tile) {
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
      cairo_surface_destroy(tile);
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      cairo_matrix_t cellToVb, patternToBrush;
      cairo_matrix_init(&cellToVb, vb.width / cellW, 0, 0, vb.height / cellH, vb.x, vb.y);
      cairo_matrix_multiply(&patternToBrush, &cellToVb, &vbToVp);
      cairo_matrix_invert(&patternToBrush);
      cairo_pattern_set_matrix(pattern, &patternToBrush);
      cairo_set_source(cr_, pattern);
      cairo_paint_with_alpha(cr_, opacity);
      cairo_pattern_destroy(pattern);
    }
  }
  --visualDepth_;
  cairo_restore(cr_);
}

void Painter::StrokeView(const PathView& path, const Stroke& stroke, const Brush& brush) {
  if (!Drawing() || path.Empty()) return;
  if (!(stroke.width > 0) || !Finite(stroke.width)) return;
  cairo_save(cr_);
  cairo_set_line_width(cr_, stroke.width);
  cairo_set_line_join(cr_, Join(stroke.join));
  cairo_set_miter_limit(cr_, std::max(1.0, Finite(stroke.miterLimit) ? stroke.miterLimit : 10.0));
  bool dashed = false;
  if (!stroke.dashes.empty()) {
    std::vector<double> dashes;
    double sum = 0;
    bool valid = Finite(stroke.dashOffset);
    for (double d : stroke.dashes) {
      if (!(d >= 0) || !Finite(d)) valid = false;
      dashes.push_back(d * stroke.width);
      sum += d;
    }
    // Dashes of no length at all would draw nothing: the line stays solid.
    if (valid && sum > 0) {
      if (dashes.size() % 2) dashes.insert(dashes.end(), dashes.begin(), dashes.end());
      cairo_set_dash(cr_, dashes.data(), int(dashes.size()), stroke.dashOffset * stroke.width);
      dashed = true;
    }
  }
  // The dash ends take the dash cap; a line's two ends take their own caps.
  // Where one cap cannot serve every end (they differ, or one is a
  // triangle), the line is drawn with flat ends (split into its dashes
  // here when dashed) and the caps are filled as shapes beside it.
  const LineCap drawnCap = dashed ? stroke.dashCap : stroke.startCap;
  bool ownCaps = false;
  std::vector<StrokeEnd> ends;
  Path pieces;
  PathView drawn = path;
  if (NeedsOwnCaps(stroke)) {
    Path whole;
    whole.ops.assign(path.ops, path.ops + path.nops);
    whole.points.assign(path.pts, path.pts + path.npts);
    if (!dashed) {
      FigureEnds(whole, stroke, &ends);
      ownCaps = true;
    } else {
      // Curves become lines within a tenth of a pixel.
      double ux = 1, uy = 0, vx = 0, vy = 1;
      cairo_user_to_device_distance(cr_, &ux, &uy);
      cairo_user_to_device_distance(cr_, &vx, &vy);
      const double scale = std::sqrt(std::fabs(ux * vy - uy * vx));
      const double tolerance = scale > 0 && std::isfinite(scale) ? 0.1 / scale : 0.1;
      // A stroke of too many dashes is drawn with the one cap.
      if (DashPieces(whole, stroke, tolerance, &pieces, &ends)) {
        ownCaps = true;
        cairo_set_dash(cr_, nullptr, 0, 0);
        drawn = View(pieces);
      }
    }
  }
  cairo_set_line_cap(cr_, ownCaps ? CAIRO_LINE_CAP_BUTT : Cap(drawnCap));
  SetPath(drawn);
  if (brush.kind == Brush::Kind::kSolid) {
    const Color& c = brush.color;
    // A translucent line and its caps, which overlap, are one group: drawn
    // opaque in it, the group painted with the alpha.
    const double alpha = Clamp01(c.a) * Clamp01(brush.opacity);
    const bool group = ownCaps && alpha < 1;
    cairo_set_source_rgba(cr_, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), group ? 1 : alpha);
    if (group) cairo_push_group(cr_);
    cairo_stroke(cr_);
    if (ownCaps) FillCaps(ends, stroke.width / 2);
    if (group) {
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, alpha);
    }
  } else {
    // Other brushes paint through the stroke's shape: the brush in a group
    // over the stroke's extents, then stroked with it as the source.
    double x0, y0, x1, y1;
    cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
    const double grow = stroke.width * 2;
    cairo_path_t* shape = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    cairo_save(cr_);
    cairo_rectangle(cr_, x0 - grow, y0 - grow, x1 - x0 + 2 * grow, y1 - y0 + 2 * grow);
    cairo_clip(cr_);
    cairo_push_group(cr_);
    PaintBrush(brush, 1);
    cairo_pattern_t* paint = cairo_pop_group(cr_);
    cairo_restore(cr_);
    cairo_set_source(cr_, paint);
    cairo_append_path(cr_, shape);
    cairo_path_destroy(shape);
    if (ownCaps) {
      cairo_pattern_t* keep = cairo_pattern_reference(paint);
      cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
      cairo_set_source_rgba(cr_, 0, 0, 0, 1);
      cairo_stroke(cr_);
      FillCaps(ends, stroke.width / 2);
      cairo_pattern_t* mask = cairo_pop_group(cr_);
      cairo_set_source(cr_, keep);
      cairo_mask(cr_, mask);
      cairo_pattern_destroy(mask);
      cairo_pattern_destroy(keep);
    } else {
      cairo_stroke(cr_);
    }
    cairo_pattern_destroy(paint);
  }
  cairo_restore(cr_);
}

// The cap shapes of `ends`, filled; each reaches a quarter of the width
// back into its line, so that no seam shows where they meet.
void Painter::FillCaps(const std::vector<StrokeEnd>& ends, double halfWidth) {
  Path caps;
  caps.fillRule = FillRule::kNonZero;
  AppendCapShapes(ends, halfWidth, halfWidth / 2, &caps);
  if (caps.Empty()) return;
  SetPath(View(caps));
  cairo_fill(cr_);
}

void Painter::FillGlyphs(const GlyphRun& run, const Brush& brush) {
  if (!Drawing() || !run.font || run.glyphs.empty()) return;
  if (!(run.emSize > 0) || !Finite(run.emSize)) return;
  cairo_font_face_t* face = res_.Face(run.font);
  if (!face) return;
  cairo_save(cr_);
  cairo_set_font_face(cr_, face);
  // The em, slanted for italic simulation, turned for sideways glyphs.
  cairo_matrix_t fm;
  cairo_matrix_init(&fm, run.emSize, 0, run.italicSimulation ? -kItalicSlant * run.emSize : 0, run.emSize, 0, 0);
  if (run.sideways) {
    cairo_matrix_t turn;
    cairo_matrix_init_rotate(&turn, -M_PI / 2);
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &fm, &turn);
    fm = m;
  }
  cairo_set_font_matrix(cr_, &fm);
  std::vector<cairo_glyph_t> glyphs;
  glyphs.reserve(run.glyphs.size());
  for (const GlyphRun::Glyph& g : run.glyphs)
    if (Finite(g.origin.x) && Finite(g.origin.y)) glyphs.push_back({g.index, g.origin.x, g.origin.y});
  const bool solid = brush.kind == Brush::Kind::kSolid;
  if (solid) {
    const Color& c = brush.color;
    cairo_set_source_rgba(cr_, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a) * Clamp01(brush.opacity));
  }
  // cairo puts cached glyphs at whole pixels: small text is filled as
  // outlines instead, where the page puts it (half a pixel is much of a
  // small glyph; of a large one, nothing to see).
  cairo_matrix_t ctm;
  cairo_get_matrix(cr_, &ctm);
  const double deviceEm = run.emSize * std::sqrt(std::fabs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
  if (solid && !run.boldSimulation && deviceEm >= kCachedGlyphEm) {
    cairo_show_glyphs(cr_, glyphs.data(), int(glyphs.size()));
  } else {
    cairo_new_path(cr_);
    cairo_glyph_path(cr_, glyphs.data(), int(glyphs.size()));
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    if (run.boldSimulation) {
      // Emboldened: the outline and a stroke around it, as one shape.
      cairo_path_t* outline = cairo_copy_path(cr_);
      cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
      cairo_set_source_rgba(cr_, 0, 0, 0, 1);
      cairo_append_path(cr_, outline);
      cairo_fill_preserve(cr_);
      cairo_set_line_width(cr_, run.emSize * kBoldStrokeEm);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr_);
      cairo_pattern_t* shape = cairo_pop_group(cr_);
      cairo_path_destroy(outline);
      if (solid) {
        cairo_mask(cr_, shape);
      } else {
        cairo_push_group(cr_);
        PaintBrush(brush, 1);
        cairo_pop_group_to_source(cr_);
        cairo_mask(cr_, shape);
      }
      cairo_pattern_destroy(shape);
    } else {
      cairo_clip(cr_);
      PaintBrush(brush, 1);
    }
  }
  cairo_restore(cr_);
}


// The union of the boxes of what a display list draws within `cull`.
Box Reach(const DisplayList& list, const Box& cull) {
  using Kind = DisplayList::Kind;
  Box reach;
  const size_t n = list.cmds.size();
  for (size_t i = 0; i < n; ++i) {
    const DisplayList::Cmd& c = list.cmds[i];
    switch (c.kind) {
      case Kind::kSave:
      case Kind::kBeginGroup:
      case Kind::kChunk:
        if (!c.box.Meets(cull)) i = c.end;
        break;
      case Kind::kFill:
      case Kind::kStroke:
      case Kind::kGlyphs:
        if (c.box.Meets(cull)) reach.Add(c.box.Intersect(cull));
        break;
      default: break;
    }
  }
  return reach;
}

void Painter::Replay(const DisplayList& list, const Box* cull) {
  using Kind = DisplayList::Kind;
  const size_t n = list.cmds.size();
  Brush solid;
  for (size_t i = 0; i < n; ++i) {
    const DisplayList::Cmd& c = list.cmds[i];
    if (cull && c.kind != Kind::kRestore && c.kind != Kind::kEndGroup && c.kind != Kind::kTransform &&
        c.kind != Kind::kClip && !c.box.Meets(*cull)) {
      if (c.kind == Kind::kSave || c.kind == Kind::kBeginGroup || c.kind == Kind::kChunk) i = c.end;  // all of it
      continue;
    }
    switch (c.kind) {
      case Kind::kChunk: break;
      case Kind::kSave: Save(); break;
      case Kind::kRestore: Restore(); break;
      case Kind::kTransform: Transform(list.matrices[c.arg]); break;
      case Kind::kClip: ClipView(list.PathAt(c.arg)); break;
      case Kind::kBeginGroup: {
        const DisplayList::Group& g = list.groups[c.arg];
        BeginGroup(g.opacity, g.mask == DisplayList::kNone ? nullptr : &list.brushes[g.mask], g.bounds);
        break;
      }
      case Kind::kEndGroup: EndGroup(); break;
      case Kind::kFill:
      case Kind::kStroke:
      case Kind::kGlyphs: {
        const DisplayList::Draw& d = list.draws[c.arg];
        const Brush* brush = &solid;
        if (d.brush == DisplayList::kNone)
          solid.color = d.color;
        else
          brush = &list.brushes[d.brush];
        if (c.kind == Kind::kFill)
          FillView(list.PathAt(d.path), *brush);
        else if (c.kind == Kind::kStroke)
          StrokeView(list.PathAt(d.path), list.strokes[d.stroke], *brush);
        else
          FillGlyphs(list.runs[d.run], *brush);
        break;
      }
    }
  }
}

}  // namespace

// The recording of the page being drawn (or of a visual brush's content).
struct RasterDevice::Recording {
  struct Level {
    cairo_matrix_t ctm;
    Box clip = Box::All();
    bool hidden = false;
    bool isGroup = false;
    uint32_t cmd = DisplayList::kNone;  // its kSave or kBeginGroup
    Box content;                         // what its drawing reaches
    uint32_t chunk = DisplayList::kNone;  // the open kChunk of its drawing calls
    uint32_t chunked = 0;                 // drawing calls in it
  };
  DisplayList* list = nullptr;
  std::vector<Level> levels;
  bool tracking = true;  // boxes known (the page); a visual's content is drawn anywhere
};

RasterDevice::RasterDevice() : res_(new RasterResources()), page_(new DisplayList()) {}

RasterDevice::~RasterDevice() {
  EndSheet();
  for (cairo_surface_t* b : bands_) cairo_surface_destroy(b);
  for (cairo_surface_t* b : inkBands_) cairo_surface_destroy(b);
  for (auto& f : res_->faces)
    if (f.second) cairo_font_face_destroy(f.second);
}

bool RasterDevice::StartSheet(int width, int height, double dpiX, double dpiY) {
  EndSheet();
  if (width <= 0 || height <= 0 || width > kMaxSheetPixels || height > kMaxSheetPixels || !(dpiX > 0) ||
      !(dpiY > 0) || !Finite(dpiX) || !Finite(dpiY))
    return false;
  width_ = width;
  height_ = height;
  dpiX_ = dpiX;
  dpiY_ = dpiY;
  sheet_ = true;
  return true;
}

void RasterDevice::EndSheet() {
  if (rec_) EndPage();
  *page_ = DisplayList();
  for (auto& i : res_->images)
    if (i.second) cairo_surface_destroy(i.second);
  res_->images.clear();
  sheet_ = false;
}

bool RasterDevice::BeginPage(double width, double height) {
  if (!sheet_ || rec_) return false;
  *page_ = DisplayList();
  rec_.reset(new Recording());
  rec_->list = page_.get();
  Recording::Level base;
  cairo_matrix_init_scale(&base.ctm, dpiX_ / 96.0, dpiY_ / 96.0);
  base.clip = {0, 0, double(width_), double(height_)};
  rec_->levels.push_back(base);
  return true;
}

bool RasterDevice::EndPage() {
  if (!rec_) return false;
  // Groups and saves the page left open are closed as if it had ended them.
  while (rec_->levels.size() > 1) {
    if (rec_->levels.back().isGroup)
      EndGroup();
    else
      Restore();
  }
  rec_.reset();
  return true;
}

std::vector<DrawProblem> RasterDevice::TakeProblems() {
  std::lock_guard<std::mutex> lock(res_->mutex);
  std::vector<DrawProblem> out;
  out.swap(res_->problems);
  return out;
}

size_t RasterDevice::FontFaceCount() const { return res_->faces.size(); }

void RasterDevice::Problem(std::string what) { res_->Problem(std::move(what)); }

// The device box of points (user space) grown by `pad` user units, inside
// the level's clip; empty when nothing of it shows.
Box DeviceBox(const RasterDevice::Recording& rec, const Point* pts, size_t n, double pad) {
  if (!rec.tracking) return Box::All();
  const auto& l = rec.levels.back();
  if (n == 0) return Box{};
  double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (size_t i = 1; i < n; ++i) {
    x0 = std::min(x0, pts[i].x);
    y0 = std::min(y0, pts[i].y);
    x1 = std::max(x1, pts[i].x);
    y1 = std::max(y1, pts[i].y);
  }
  if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1) || !Finite(pad)) return l.clip;
  x0 -= pad;
  y0 -= pad;
  x1 += pad;
  y1 += pad;
  const double cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
  Box b;
  for (int i = 0; i < 4; ++i) {
    double x = cx[i], y = cy[i];
    cairo_matrix_transform_point(&l.ctm, &x, &y);
    b.Add({x, y, x, y});
  }
  // Antialiased edges reach a pixel beyond.
  b.x0 -= 2;
  b.y0 -= 2;
  b.x1 += 2;
  b.y1 += 2;
  return b.Intersect(l.clip);
}

bool RasterDevice::Recordable() const { return rec_ && !rec_->levels.empty() && !rec_->levels.back().hidden; }

// Drawing calls in a chunk: a band steps over a chunk it does not meet.
constexpr uint32_t kChunkCalls = 32;

uint32_t RasterDevice::AddCmd(int kind, uint32_t arg, const Box& box) {
  DisplayList* list = rec_->list;
  auto& level = rec_->levels.back();
  const auto k = static_cast<DisplayList::Kind>(kind);
  const bool drawing = k == DisplayList::Kind::kFill || k == DisplayList::Kind::kStroke || k == DisplayList::Kind::kGlyphs;
  if (!drawing) {
    level.chunk = DisplayList::kNone;
  } else if (rec_->tracking) {
    if (level.chunk == DisplayList::kNone) {
      list->cmds.push_back({DisplayList::Kind::kChunk, 0, 0, Box{}});
      level.chunk = uint32_t(list->cmds.size() - 1);
      level.chunked = 0;
    }
    DisplayList::Cmd& chunk = list->cmds[level.chunk];
    chunk.box.Add(box);
    chunk.end = uint32_t(list->cmds.size());
  }
  list->cmds.push_back({k, arg, 0, box});
  level.content.Add(box);
  if (drawing && level.chunk != DisplayList::kNone && ++level.chunked == kChunkCalls) level.chunk = DisplayList::kNone;
  return uint32_t(list->cmds.size() - 1);
}

void RasterDevice::Save() {
  if (!rec_) return;
  Recording::Level l = rec_->levels.back();
  l.isGroup = false;
  l.content = Box{};
  l.cmd = AddCmd(int(DisplayList::Kind::kSave), 0, Box{});
  l.chunk = DisplayList::kNone;
  rec_->levels.push_back(l);
}

void RasterDevice::CloseLevel(int kind) {
  Recording::Level l = rec_->levels.back();
  rec_->levels.pop_back();
  const uint32_t end = AddCmd(kind, 0, Box{});
  DisplayList::Cmd& open = rec_->list->cmds[l.cmd];
  open.end = end;
  open.box = rec_->tracking ? l.content : Box::All();
  rec_->levels.back().content.Add(l.content);
}

void RasterDevice::Restore() {
  // A Restore without its Save, or one that would end a group, is ignored.
  if (!rec_ || rec_->levels.size() < 2 || rec_->levels.back().isGroup) return;
  CloseLevel(int(DisplayList::Kind::kRestore));
}

void RasterDevice::Transform(const Matrix& m) {
  if (!rec_) return;
  if (!Invertible(m)) {
    // Everything under a transform that flattens the plane is invisible.
    rec_->levels.back().hidden = true;
    return;
  }
  auto& l = rec_->levels.back();
  cairo_matrix_t c = CairoMatrix(m), r;
  cairo_matrix_multiply(&r, &c, &l.ctm);
  l.ctm = r;
  rec_->list->matrices.push_back(m);
  AddCmd(int(DisplayList::Kind::kTransform), uint32_t(rec_->list->matrices.size() - 1), Box{});
}

void RasterDevice::Clip(const Path& path) {
  if (!rec_) return;
  const Box box = DeviceBox(*rec_, path.points.data(), path.points.size(), 0);
  rec_->levels.back().clip = rec_->tracking ? box : Box::All();
  if (rec_->tracking && box.Empty()) rec_->levels.back().hidden = true;  // an empty clip shows nothing
  AddCmd(int(DisplayList::Kind::kClip), rec_->list->AddPath(path), Box{});
}

void RasterDevice::BeginGroup(double opacity, const Brush* mask, const Rect& bounds) {
  if (!rec_) return;
  DisplayList::Group g{Finite(opacity) ? Clamp01(opacity) : 1, DisplayList::kNone, bounds};
  if (mask && Recordable()) {
    page_->inkOnly = false;
    Brush kept;
    if (KeepBrush(*mask, &kept)) {
      rec_->list->brushes.push_back(std::move(kept));
      g.mask = uint32_t(rec_->list->brushes.size() - 1);
    }
  }
  rec_->list->groups.push_back(g);
  Recording::Level l = rec_->levels.back();
  l.isGroup = true;
  l.content = Box{};
  if (g.opacity <= 0) l.hidden = true;
  l.cmd = AddCmd(int(DisplayList::Kind::kBeginGroup), uint32_t(rec_->list->groups.size() - 1), Box{});
  l.chunk = DisplayList::kNone;
  rec_->levels.push_back(l);
}

void RasterDevice::EndGroup() {
  if (!rec_) return;
  size_t group = rec_->levels.size() - 1;
  while (group > 0 && !rec_->levels[group].isGroup) --group;
  if (group == 0) return;  // no group to end
  while (rec_->levels.size() > group + 1) CloseLevel(int(DisplayList::Kind::kRestore));
  CloseLevel(int(DisplayList::Kind::kEndGroup));
}

// A copy of `b` the recording can keep: its image's surface made, a visual
// brush's content recorded (and replayed by the painter). False when it
// paints nothing.
bool RasterDevice::KeepBrush(const Brush& b, Brush* kept) {
  if ((b.kind == Brush::Kind::kLinear || b.kind == Brush::Kind::kRadial) && b.stops.empty()) {
    Problem("a gradient brush without stops is left out");
    return false;
  }
  *kept = b;
  if (b.kind == Brush::Kind::kImage) {
    if (!b.image || !ImageSurface(b.image)) return false;
  } else if (b.kind == Brush::Kind::kVisual) {
    if (!b.visual) return false;
    if (visualDepth_ >= kMaxVisualDepth) {
      Problem("visual brushes nested deeper than " + std::to_string(kMaxVisualDepth) + " levels are left out");
      return false;
    }
    auto content = std::make_shared<DisplayList>();
    std::unique_ptr<Recording> outer = std::move(rec_);
    rec_.reset(new Recording());
    rec_->list = content.get();
    rec_->tracking = false;
    Recording::Level base;
    cairo_matrix_init_identity(&base.ctm);
    rec_->levels.push_back(base);
    ++visualDepth_;
    b.visual(*this);
    --visualDepth_;
    while (rec_->levels.size() > 1) {
      if (rec_->levels.back().isGroup)
        EndGroup();
      else
        Restore();
    }
    rec_ = std::move(outer);
    kept->visual = [content](Device& d) {
      if (auto* p = dynamic_cast<Painter*>(&d)) p->Replay(*content, nullptr);
    };
  }
  return true;
}

uint32_t RasterDevice::AddDraw(const Brush& brush, bool* ok) {
  *ok = true;
  if (brush.kind == Brush::Kind::kSolid) {
    if (!(brush.color.r <= 0 && brush.color.g <= 0 && brush.color.b <= 0)) page_->inkOnly = false;
    return DisplayList::kNone;
  }
  page_->inkOnly = false;
  Brush kept;
  if (!KeepBrush(brush, &kept)) {
    *ok = false;
    return 0;
  }
  rec_->list->brushes.push_back(std::move(kept));
  return uint32_t(rec_->list->brushes.size() - 1);
}

void RasterDevice::Fill(const Path& path, const Brush& brush) {
  if (!Recordable() || path.Empty()) return;
  RecordPath(path, nullptr, brush, 0);
}

void RasterDevice::StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) {
  if (!Recordable() || path.Empty() || !(stroke.width > 0) || !Finite(stroke.width)) return;
  // Joins reach out at most the miter limit times half the width, caps half
  // the width's diagonal.
  const double reach = stroke.width / 2 * std::max(2.0, Finite(stroke.miterLimit) ? stroke.miterLimit : 10.0);
  RecordPath(path, &stroke, brush, reach);
}

void RasterDevice::RecordPath(const Path& path, const Stroke* stroke, const Brush& brush, double reach) {
  const Box box = DeviceBox(*rec_, path.points.data(), path.points.size(), reach);
  if (box.Empty()) return;
  DisplayList::Draw d;
  bool ok;
  d.brush = AddDraw(brush, &ok);
  if (!ok) return;
  d.color = brush.color;
  d.color.a *= Clamp01(brush.opacity);
  d.path = rec_->list->AddPath(path);
  if (stroke) {
    rec_->list->strokes.push_back(*stroke);
    d.stroke = uint32_t(rec_->list->strokes.size() - 1);
  }
  rec_->list->draws.push_back(d);
  AddCmd(int(stroke ? DisplayList::Kind::kStroke : DisplayList::Kind::kFill),
         uint32_t(rec_->list->draws.size() - 1), box);
}

void RasterDevice::FillGlyphs(const GlyphRun& run, const Brush& brush) {
  if (!Recordable() || !run.font || run.glyphs.empty() || !(run.emSize > 0) || !Finite(run.emSize)) return;
  if (!FontFace(run.font)) return;
  std::vector<Point> origins;
  origins.reserve(run.glyphs.size());
  for (const GlyphRun::Glyph& g : run.glyphs) origins.push_back(g.origin);
  // A glyph reaches about an em from its origin; slanted, bold or turned a
  // little more.
  const Box box = DeviceBox(*rec_, origins.data(), origins.size(), run.emSize * 2);
  if (box.Empty()) return;
  DisplayList::Draw d;
  bool ok;
  d.brush = AddDraw(brush, &ok);
  if (!ok) return;
  d.color = brush.color;
  d.color.a *= Clamp01(brush.opacity);
  GlyphRun kept;
  kept.font = run.font;
  kept.emSize = run.emSize;
  kept.glyphs = run.glyphs;
  kept.sideways = run.sideways;
  kept.rtl = run.rtl;
  kept.boldSimulation = run.boldSimulation;
  kept.italicSimulation = run.italicSimulation;
  rec_->list->runs.push_back(std::move(kept));
  d.run = uint32_t(rec_->list->runs.size() - 1);
  rec_->list->draws.push_back(d);
  AddCmd(int(DisplayList::Kind::kGlyphs), uint32_t(rec_->list->draws.size() - 1), box);
}

int RasterDevice::OutputWidth(int quarterTurns, double scale) const {
  const int w = quarterTurns % 2 ? height_ : width_;
  return std::max(1, int(std::lround(w * scale)));
}

int RasterDevice::OutputHeight(int quarterTurns, double scale) const {
  const int h = quarterTurns % 2 ? width_ : height_;
  return std::max(1, int(std::lround(h * scale)));
}

namespace {

// Threads that paint the bands of a sheet: XPS_RASTER_THREADS (1 to 64),
// else one. Measured on a 600 dpi job of 36 pages on a busy machine, more
// threads took longer (each band's hand-over in order, and its pixels moving
// between cores, cost more than the painting they share); with the writer
// thread taking the converted bands, on a quiet machine, two took as long
// (36 pages) or longer (108 pages: 2.55 s against 2.34 s): the writer's
// compression, slower than the painting, and the page's recording bound it.
int PaintThreads() {
  if (const char* env = std::getenv("XPS_RASTER_THREADS")) {
    const int n = std::atoi(env);
    if (n >= 1 && n <= 64) return n;
  }
  return 1;
}

}  // namespace

bool RasterDevice::RenderSheet(int quarterTurns, double scale, const RowSink& sink) {
  return Render(quarterTurns, scale, &sink, nullptr, nullptr, false);
}

bool RasterDevice::RenderSheet(int quarterTurns, double scale, const BandConvert& convert, const ConvertedSink& sink,
                               bool grey) {
  return Render(quarterTurns, scale, nullptr, &convert, &sink, grey);
}

bool RasterDevice::Render(int quarterTurns, double scale, const RowSink* rowSink, const BandConvert* convert,
                          const ConvertedSink* sink, bool grey) {
  if (!sheet_ || rec_ || !(scale > 0) || !Finite(scale)) return false;
  quarterTurns = ((quarterTurns % 4) + 4) % 4;
  const int outW = OutputWidth(quarterTurns, scale), outH = OutputHeight(quarterTurns, scale);
  if (outW > kMaxSheetPixels || outH > kMaxSheetPixels) return false;
  const bool ink = grey && convert && page_->inkOnly;
  const cairo_format_t format = ink ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24;
  std::vector<cairo_surface_t*>& bands = ink ? inkBands_ : bands_;
  // Bands of the same rows either way: as many pixels, a quarter of the bytes as ink.
  const size_t stride = size_t(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, outW));
  const int rows = int(std::clamp<size_t>(kBandBytes / stride, 16, size_t(outH)));
  const int bandCount = (outH + rows - 1) / rows;
  const int threads = std::min(PaintThreads(), bandCount);
  // One band surface per painting thread, kept from sheet to sheet.
  for (cairo_surface_t*& b : bands)
    if (cairo_image_surface_get_width(b) != outW || cairo_image_surface_get_height(b) != rows) {
      cairo_surface_destroy(b);
      b = nullptr;
    }
  bands.erase(std::remove(bands.begin(), bands.end(), nullptr), bands.end());
  while (int(bands.size()) < threads) {
    cairo_surface_t* b = cairo_image_surface_create(format, outW, rows);
    if (cairo_surface_status(b) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(b);
      return false;
    }
    bands.push_back(b);
  }
  // The page (1/96 inch) onto the sheet's pixels, turned, then scaled.
  cairo_matrix_t page, turn, scaled, sheetToOutput, toOutput;
  cairo_matrix_init_scale(&page, dpiX_ / 96.0, dpiY_ / 96.0);
  const double w = width_, h = height_;
  switch (quarterTurns) {
    case 1: cairo_matrix_init(&turn, 0, -1, 1, 0, 0, w); break;   // top to the left
    case 2: cairo_matrix_init(&turn, -1, 0, 0, -1, w, h); break;
    case 3: cairo_matrix_init(&turn, 0, 1, -1, 0, h, 0); break;   // top to the right
    default: cairo_matrix_init_identity(&turn); break;
  }
  cairo_matrix_init_scale(&scaled, scale, scale);
  cairo_matrix_multiply(&sheetToOutput, &turn, &scaled);
  cairo_matrix_multiply(&toOutput, &page, &sheetToOutput);
  cairo_matrix_t outputToSheet = sheetToOutput;
  cairo_matrix_invert(&outputToSheet);

  // Converted bands go to the sink in order. With a writer thread, a
  // converted band waits in one of `slots` buffers (band b in slot b %
  // slots) while the painters go on with the next bands: the sink's work
  // (the output's compression) is off their path, and the memory is bounded
  // by the slots. Without one (no converter, or no thread to be had), each
  // painter waits its band's turn and hands it over itself.
  struct Slot {
    std::vector<uint8_t> band;
    int number = -1;  // the band it holds, ready for the sink; -1: free
    int y = 0, count = 0;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
  };
  const int slotCount = threads + 2;
  std::vector<Slot> slots(size_t(convert ? slotCount : 0));
  std::mutex mutex;
  std::condition_variable turnDone;   // a band was handed over (or the rendering failed)
  std::condition_variable bandReady;  // a slot was filled (or the painters are done)
  int delivered = 0;  // bands handed to the sink, in order
  bool failed = false;
  int painters = threads;  // painting threads still running
  bool writer = false;     // a writer thread takes the converted bands
  std::atomic<int> next{0};
  // The sink's verdict on a band, or the painting's failure said.
  auto deliver = [&](int y, int count, cairo_status_t status, const std::vector<uint8_t>* band, const uint32_t* pixels,
                     size_t bandStride) {
    if (status != CAIRO_STATUS_SUCCESS) {
      Problem(std::string("the sheet could not be rendered: ") + cairo_status_to_string(status));
      return false;
    }
    return band ? (*sink)(y, count, *band) : (*rowSink)(y, count, pixels, bandStride);
  };
  auto work = [&](cairo_surface_t* surface) {
    std::vector<uint8_t> converted;  // without a writer thread
    for (;;) {
      const int band = next.fetch_add(1);
      if (band >= bandCount) return;
      const int y = band * rows, count = std::min(rows, outH - y);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed) return;
      }
      // The band in sheet pixels, for the display list's boxes.
      Box cull;
      const double cx[2] = {0, double(outW)}, cy[2] = {double(y), double(y + count)};
      for (double px : cx)
        for (double py : cy) {
          double sx = px, sy = py;
          cairo_matrix_transform_point(&outputToSheet, &sx, &sy);
          cull.Add({sx, sy, sx, sy});
        }
      // Only the columns the band's drawing reaches are painted (white
      // first); a converting output takes the rest as white. A band that
      // nothing reaches is not painted at all.
      int x0 = 0, x1 = outW;
      if (convert) {
        const Box reach = Reach(*page_, cull);
        x0 = x1 = 0;
        if (!reach.Empty()) {
          Box out;
          const double rx[2] = {reach.x0, reach.x1}, ry[2] = {reach.y0, reach.y1};
          for (double px : rx)
            for (double py : ry) {
              double ox = px, oy = py;
              cairo_matrix_transform_point(&sheetToOutput, &ox, &oy);
              out.Add({ox, oy, ox, oy});
            }
          x0 = int(std::clamp(std::floor(out.x0), 0.0, double(outW)));
          x1 = int(std::clamp(std::ceil(out.x1), 0.0, double(outW)));
          if (x1 <= x0) x0 = x1 = 0;
        }
      }
      cairo_status_t status = CAIRO_STATUS_SUCCESS;
      if (x1 > x0) {
        cairo_t* cr = cairo_create(surface);
        // White: RGB white, or no ink.
        cairo_set_operator(cr, ink ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, x0, 0, x1 - x0, count);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_translate(cr, 0, -y);
        cairo_transform(cr, &toOutput);
        {
          Painter painter(cr, *res_);
          painter.Replay(*page_, &cull);
        }
        status = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
      }
      const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
      const size_t bandStride = size_t(cairo_image_surface_get_stride(surface));
      const BandPixels bandFormat = ink ? BandPixels::kInk8 : BandPixels::kRgb24;
      if (writer) {
        // The band's slot, once the sink has taken the band before it there.
        Slot& slot = slots[size_t(band % slotCount)];
        {
          std::unique_lock<std::mutex> lock(mutex);
          turnDone.wait(lock, [&] { return delivered > band - slotCount || failed; });
          if (failed) return;
        }
        if (status == CAIRO_STATUS_SUCCESS)
          (*convert)(y, count, bandFormat, reinterpret_cast<const uint8_t*>(pixels), bandStride, x0, x1, &slot.band);
        std::lock_guard<std::mutex> lock(mutex);
        slot.y = y;
        slot.count = count;
        slot.status = status;
        slot.number = band;
        bandReady.notify_all();
        continue;
      }
      if (convert && status == CAIRO_STATUS_SUCCESS)
        (*convert)(y, count, bandFormat, reinterpret_cast<const uint8_t*>(pixels), bandStride, x0, x1, &converted);
      std::unique_lock<std::mutex> lock(mutex);
      turnDone.wait(lock, [&] { return delivered == band || failed; });
      if (failed) return;
      lock.unlock();
      const bool ok = deliver(y, count, status, convert ? &converted : nullptr, pixels, bandStride);
      lock.lock();
      if (!ok) failed = true;
      ++delivered;
      turnDone.notify_all();
      if (failed) return;
    }
  };
  // The writer: each band in order, as soon as its slot holds it; it stops
  // when the sink fails, or when every band is written or the painters have
  // stopped short of one.
  // What a painter or the writer threw (out of memory, say): the others
  // stop, and it is thrown again here once they have.
  std::exception_ptr thrown;
  auto write = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (delivered < bandCount && !failed) {
      Slot& slot = slots[size_t(delivered % slotCount)];
      bandReady.wait(lock, [&] { return slot.number == delivered || painters == 0 || failed; });
      if (slot.number != delivered || failed) break;
      lock.unlock();
      bool ok = false;
      std::exception_ptr error;
      try {
        ok = deliver(slot.y, slot.count, slot.status, &slot.band, nullptr, 0);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error && !thrown) thrown = error;
      if (!ok) failed = true;
      slot.number = -1;
      ++delivered;
      turnDone.notify_all();
    }
    // Painters waiting for a slot stop; the rest of the bands is not drawn.
    if (delivered < bandCount) failed = true;
    turnDone.notify_all();
  };
  std::thread writerThread;
  if (convert) {
    try {
      writerThread = std::thread(write);
      writer = true;
    } catch (const std::system_error&) {
      // No writer: the painters hand their bands over themselves.
    }
  }
  auto paint = [&](cairo_surface_t* surface) {
    std::exception_ptr error;
    try {
      work(surface);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (error) {
      if (!thrown) thrown = error;
      failed = true;
      turnDone.notify_all();
    }
    --painters;
    bandReady.notify_all();
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(paint, bands[size_t(t)]);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex);
      painters -= threads - t;  // fewer threads: the rest is painted here
      break;
    }
  }
  paint(bands[0]);
  for (std::thread& t : pool) t.join();
  if (writerThread.joinable()) writerThread.join();
  if (thrown) std::rethrow_exception(thrown);
  return !failed && delivered == bandCount;
}

cairo_surface_t* RasterDevice::ImageSurface(const Image* image) {
  auto& images_ = res_->images;

  auto it = images_.find(image->id);
  if (it != images_.end()) return it->second;
  const uint32_t w = image->width, h = image->height;
  cairo_surface_t* s = nullptr;
  const size_t rowBytes = image->grey ? size_t(w) : size_t(w) * 4;
  if (w == 0 || h == 0 || w > uint32_t(kMaxSheetPixels) || h > uint32_t(kMaxSheetPixels) ||
      image->stride < rowBytes || image->pixels.size() / image->stride < h) {
    Problem("image " + std::to_string(image->id) + " (" + std::to_string(w) + " x " + std::to_string(h) +
            ") does not hold its pixels or is larger than the device draws; left out");
  } else if (!image->grey && image->stride % 4 == 0) {
    // The pixels as they are (cairo's own layout), borrowed: the job keeps them.
    s = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image->pixels.data()),
                                            image->opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, int(w), int(h),
                                            int(image->stride));
  } else {
    s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(w), int(h));
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      auto* out = cairo_image_surface_get_data(s);
      const size_t os = size_t(cairo_image_surface_get_stride(s));
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = image->pixels.data() + size_t(y) * image->stride;
        auto* o = reinterpret_cast<uint32_t*>(out + y * os);
        if (image->grey) {
          for (uint32_t x = 0; x < w; ++x) o[x] = 0xFF000000u | uint32_t(in[x]) * 0x010101u;
        } else {
          std::memcpy(o, in, size_t(w) * 4);
        }
      }
      cairo_surface_mark_dirty(s);
    }
  }
  if (s && cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    s = nullptr;
    Problem("image " + std::to_string(image->id) + " could not be drawn: out of memory");
  }
  images_[image->id] = s;
  return s;
}


cairo_font_face_t* RasterDevice::FontFace(const Font* font) {
  auto& faces_ = res_->faces;
  auto it = faces_.find(font->id);
  if (it != faces_.end()) return it->second;
  cairo_font_face_t* face = nullptr;
  auto* data = new FaceData();
  data->bytes = font->bytes;
  FT_Error error = 1;
  {
    std::lock_guard<std::mutex> lock(FreeTypeLock());
    if (FT_Library library = FreeTypeLibrary(); library && !data->bytes.empty())
      error = FT_New_Memory_Face(library, data->bytes.data(), FT_Long(data->bytes.size()), font->faceIndex,
                                 &data->face);
  }
  if (error || !data->face) {
    FreeFaceData(data);
    Problem("the font " + font->partName + " cannot be read; its text is left out");
  } else {
    face = cairo_ft_font_face_create_for_ft_face(data->face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFaceDataKey, data, FreeFaceData) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face);
      FreeFaceData(data);
      face = nullptr;
      Problem("the font " + font->partName + " cannot be drawn: out of memory");
    }
  }
  faces_[font->id] = face;
  return face;
}


}  // namespace xpsdraw
