/*
 * Walks a tree of markup nodes and turns it into calls on a Device. DrawElement picks the drawing
 * method by element name; that method resolves brushes and geometry through Property, then paints
 * between Enter and Leave, which put the element's transform, clip and group on and take them off
 * again. Begin has to come first, as it sets the device and the resources. A visual brush
 * re-enters DrawElement later, when the device calls its closure, with the device, matrix and page
 * area swapped for the time of the call. Bad input is reported through Problem and mostly costs
 * only the piece it belongs to.
 */
#include "maker/draw/drawer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "maker/draw/color.h"
#include "maker/draw/geometry.h"
#include "maker/draw/glyphs.h"
#include "maker/draw/resources.h"

namespace xpsdraw {
namespace {

// A path holds at most this many points (64 MB); a geometry with more is
// left out, whatever its text's length.
constexpr size_t kMaxPathPoints = size_t(1) << 22;
// Visual brushes nest at most this deep, and draw at most this many
// elements a page (a visual that uses itself twice at every level would
// otherwise double the work at each).
constexpr int kMaxDepth = 16;
constexpr size_t kMaxVisualWork = 1 << 20;

// The match is exact: "True" or an empty text gives the fallback.
bool ReadBool(const std::string* text, bool fallback) {
  if (!text) return fallback;
  if (*text == "true" || *text == "1") return true;
  if (*text == "false" || *text == "0") return false;
  return fallback;
}

LineCap ReadCap(const std::string* text) {
  if (!text) return LineCap::kFlat;
  if (*text == "Square") return LineCap::kSquare;
  if (*text == "Round") return LineCap::kRound;
  if (*text == "Triangle") return LineCap::kTriangle;
  return LineCap::kFlat;
}

// clear() keeps the vectors' capacity, so a path in the scratch buffers is refilled without new
// allocations.
void ClearPath(Path* p) {
  p->ops.clear();
  p->points.clear();
  p->fillRule = FillRule::kEvenOdd;
}

// A point list ("x,y x,y ...") as segments of `per` points each.
template <class F>
bool ForEachPoints(const std::string* text, size_t per, F segment) {
  // An attribute that is missing counts as malformed, unlike a list that simply ends.
  if (!text) return false;
  NumberScanner s(*text);
  Point p[3];
  for (;;) {
    for (size_t i = 0; i < per; ++i) {
      // The list may end only between segments. With per = 3, four points hand on one cubic, then
      // fail at i = 1: the result is false, but that first segment has already been added.
      if (!s.Number(&p[i].x)) return i == 0 && s.AtEnd();
      if (!s.Number(&p[i].y)) return false;
    }
    segment(p);
  }
}

std::string Quote(std::string_view key) { return "\"" + std::string(key) + "\""; }

// "a Path", "an ImageBrush".
std::string A(const std::string& name) {
  const bool vowel = !name.empty() && std::strchr("AEIOU", name[0]);
  return (vowel ? "an " : "a ") + name;
}

}  // namespace

// `resources` may be null: ReadColor, ImageFromNode and DrawGlyphs each test for it before use.
void Drawer::Begin(Device* device, JobResources* resources) {
  Reset();
  device_ = device;
  resources_ = resources;
}

// scopes_ and scratch_ keep their memory. Setting scopeCount_ to 0 is enough to put old scopes out
// of Lookup's reach, and PushScope empties each one before it is used again.
void Drawer::Reset() {
  device_ = nullptr;
  ctm_ = Matrix();
  ctmStack_.clear();
  hidden_ = 0;
  depth_ = 0;
  visualWork_ = 0;
  scopeCount_ = 0;
  page_ = {0, 0, 1e6, 1e6};
}

// One set of buffers for each visual depth. A device may call a visual while it is still painting
// with the outer element's brush and path, so the inner elements must not write to the same set.
// The sets are held by pointer, so a reference stays good when scratch_ grows.
Drawer::Buffers& Drawer::Scratch() {
  const size_t d = static_cast<size_t>(depth_);
  while (scratch_.size() <= d) scratch_.emplace_back(new Buffers);
  return *scratch_[d];
}

// ctmStack_ mirrors the device's own stack; saving on the device directly would let ctm_ drift
// from what the device has.
void Drawer::Save() {
  device_->Save();
  ctmStack_.push_back(ctm_);
}

void Drawer::Restore() {
  device_->Restore();
  if (!ctmStack_.empty()) {
    ctm_ = ctmStack_.back();
    ctmStack_.pop_back();
  }
}

// The new matrix applies first, then the current one. Under a scale of 2, a shift by 10 moves the
// origin to 20 on the page.
void Drawer::Transform(const Matrix& m) {
  device_->Transform(m);
  ctm_ = Multiply(m, ctm_);
}

// The page area seen from the current user space: under a scale of 2, a page 1000 wide is 500 wide
// here. A matrix that cannot be inverted gives an empty rectangle.
Rect Drawer::Visible() const {
  Matrix inverse;
  if (!Invert(ctm_, &inverse)) return {};
  return TransformRect(inverse, page_);
}

// On failure `out` is left as it was, so callers set it to 1 beforehand. Numbers out of range are
// clamped without a report: 1.5 becomes 1.
bool Drawer::ReadOpacity(const std::string& text, double* out) {
  double v;
  if (!ParseNumber(text, &v)) {
    Problem("an Opacity of \"" + text + "\" is not a number; taken as 1");
    return false;
  }
  *out = std::clamp(v, 0.0, 1.0);
  return true;
}

// Returns the index of the new scope, to be given to AddResources and PopScope. A scope left over
// from an earlier use is emptied rather than allocated again.
size_t Drawer::PushScope() {
  if (scopeCount_ == scopes_.size()) scopes_.emplace_back();
  scopes_[scopeCount_].clear();
  return scopeCount_++;
}

// Scopes opened after this one go with it.
void Drawer::PopScope(size_t scope) {
  if (scope < scopeCount_) scopeCount_ = scope;
}

void Drawer::AddResources(size_t scope, const Node* dictionary) {
  if (scope >= scopeCount_) return;
  for (const Node* entry : dictionary->children) {
    const std::string* key = entry->Get(Name::kKey);
    if (!key || key->empty()) {
      Problem(A(entry->name) + " in a ResourceDictionary has no x:Key; it is never used");
      continue;
    }
    // The scope points into the node tree, which therefore has to outlive it. When a key comes
    // twice, the later entry replaces the earlier one.
    scopes_[scope][std::string_view(*key)] = entry;
  }
}

const Node* Drawer::Lookup(std::string_view key) {
  // Innermost scope first, so a canvas can hide an outer resource of the same name. The test runs
  // before the decrement: a count of 2 visits 1, then 0, and the unsigned index is not used after
  // it wraps.
  for (size_t i = scopeCount_; i-- > 0;) {
    auto it = scopes_[i].find(key);
    if (it != scopes_[i].end()) return it->second;
  }
  return nullptr;
}

// Finds a property given as an attribute or as a property element; the attribute wins. On kOk
// exactly one of `text` and `node` is set: plain text, or the node of a resource or child element.
// kFailed has already been reported, while kAbsent has not, so a caller that needs the property
// must report that itself.
Drawer::Got Drawer::Property(const Node* owner, Name name, const std::string** text, const Node** node) {
  *text = nullptr;
  *node = nullptr;
  if (const std::string* value = owner->Get(name)) {
    std::string_view key = StaticResourceKey(*value);
    if (key.empty()) {
      *text = value;
      return Got::kOk;
    }
    const Node* found = Lookup(key);
    if (!found) {
      Problem("no resource is named " + Quote(key) + " (" + owner->name + "." + NameText(name) + "); left out");
      return Got::kFailed;
    }
    // `active` marks nodes in the middle of being read or drawn. Meeting one here means the
    // reference leads back into itself, and following it would not end.
    if (found->active) {
      Problem("the resource " + Quote(key) + " refers to itself; left out");
      return Got::kFailed;
    }
    *node = found;
    return Got::kOk;
  }
  const Node* property = owner->Property(name);
  if (!property) return Got::kAbsent;
  *node = property->FirstChild();
  return *node ? Got::kOk : Got::kAbsent;
}

bool Drawer::ReadTransform(const Node* owner, Name name, Matrix* out) {
  const std::string* text;
  const Node* node;
  if (Property(owner, name, &text, &node) != Got::kOk) return false;
  if (node) {
    if (!node->Is("MatrixTransform")) {
      Problem(A(node->name) + " is not a transform (" + owner->name + "." + NameText(name) + "); ignored");
      return false;
    }
    // From here a MatrixTransform is read just like an attribute value. One without a Matrix
    // counts as no transform and is not reported.
    text = node->Get(Name::kMatrix);
    if (!text) return false;
  }
  if (!ParseMatrix(*text, out)) {
    Problem("the transform \"" + *text + "\" is not six numbers; ignored");
    return false;
  }
  return true;
}

// Appends to `out`, which Geometry has cleared. Figures with IsFilled false are kept only when
// `forStroke` is set, but unfilled_ is raised either way, which tells DrawPath that the outline
// differs from the filled area.
void Drawer::AddPathGeometry(const Node* geometry, Path* out, bool forStroke) {
  if (const std::string* rule = geometry->Get(Name::kFillRule)) out->fillRule = *rule == "NonZero" ? FillRule::kNonZero
                                                                                                : FillRule::kEvenOdd;
  PathSink sink(out, kMaxPathPoints);
  Matrix transform;
  // Set before any figure is added, because a Path carries no matrix: the points themselves are
  // transformed and the stroke width is not.
  if (ReadTransform(geometry, Name::kTransform, &transform)) sink.SetTransform(transform);
  std::string error;
  if (const std::string* figures = geometry->Get(Name::kFigures)) {
    // A fill rule within the Figures text does not override the FillRule attribute read above.
    FillRule ignored;
    if (!ParsePathData(*figures, &sink, &ignored, &error)) Problem("PathGeometry Figures: " + error);
  }
  for (const Node* figure : geometry->children) {
    if (!figure->Is("PathFigure")) continue;
    if (!ReadBool(figure->Get(Name::kIsFilled), true)) {
      unfilled_ = true;
      if (!forStroke) continue;
    }
    Point start;
    const std::string* startText = figure->Get(Name::kStartPoint);
    if (!startText || !ParsePoint(*startText, &start)) {
      Problem("a PathFigure has no valid StartPoint; left out");
      continue;
    }
    sink.MoveTo(start);
    for (const Node* segment : figure->children) {
      const std::string* points = segment->Get(Name::kPoints);
      bool ok = true;
      if (segment->Is("PolyLineSegment")) {
        ok = ForEachPoints(points, 1, [&](const Point* p) { sink.LineTo(p[0]); });
      } else if (segment->Is("PolyBezierSegment")) {
        ok = ForEachPoints(points, 3, [&](const Point* p) { sink.CubicTo(p[0], p[1], p[2]); });
      } else if (segment->Is("PolyQuadraticBezierSegment")) {
        ok = ForEachPoints(points, 2, [&](const Point* p) { sink.QuadTo(p[0], p[1]); });
      } else if (segment->Is("ArcSegment")) {
        Point end, size;
        double rotation = 0;
        const std::string* pointText = segment->Get(Name::kPoint);
        const std::string* sizeText = segment->Get(Name::kSize);
        const std::string* rotationText = segment->Get(Name::kRotationAngle);
        // Point and Size are required; RotationAngle may be missing and is then 0, but must be a
        // number when present.
        ok = pointText && sizeText && ParsePoint(*pointText, &end) && ParsePoint(*sizeText, &size) &&
             (!rotationText || ParseNumber(*rotationText, &rotation));
        if (ok) {
          const std::string* sweep = segment->Get(Name::kSweepDirection);
          sink.ArcTo(size.x, size.y, rotation, ReadBool(segment->Get(Name::kIsLargeArc), false),
                     sweep && *sweep == "Clockwise", end);
        }
      } else {
        // Other children of a figure are passed over without a report.
        continue;
      }
      if (!ok) Problem(A(segment->name) + " has malformed points; the rest of its figure is left out");
      // Segments added before the fault stay in the path, and the figure is still closed below
      // when IsClosed says so.
      if (!ok || sink.Overflowed()) break;
    }
    if (ReadBool(figure->Get(Name::kIsClosed), false)) sink.Close();
    if (sink.Overflowed()) break;
  }
  // Past the limit the whole geometry is dropped, not just its last figure, and Geometry still
  // returns kOk with an empty path. This is why DrawPath tests for an empty outline.
  if (sink.Overflowed()) {
    Problem("a geometry has more than " + std::to_string(kMaxPathPoints) + " points; left out");
    *out = Path();  // its memory too
  }
}

Drawer::Got Drawer::Geometry(const Node* owner, Name name, Path* out, bool forStroke) {
  ClearPath(out);
  const std::string* text;
  const Node* node;
  const Got got = Property(owner, name, &text, &node);
  if (got != Got::kOk) return got;
  if (text) {
    PathSink sink(out, kMaxPathPoints);
    std::string error;
    if (!ParsePathData(*text, &sink, &out->fillRule, &error)) {
      // Too many points fail the geometry, while a syntax fault keeps what was read before it and
      // still counts as kOk.
      if (sink.Overflowed()) {
        Problem(owner->name + "." + NameText(name) + ": the geometry has more than " + std::to_string(kMaxPathPoints) +
                " points; left out");
        *out = Path();  // its memory too
        return Got::kFailed;
      }
      Problem(owner->name + "." + NameText(name) + ": " + error + "; drawn up to the fault");
    }
    return Got::kOk;
  }
  if (!node->Is("PathGeometry")) {
    Problem(A(node->name) + " is not a geometry (" + owner->name + "." + NameText(name) + "); left out");
    return Got::kFailed;
  }
  AddPathGeometry(node, out, forStroke);
  return Got::kOk;
}

bool Drawer::ReadColor(const std::string& text, Color* out) {
  // Pages repeat a few colours over and over.
  for (const RecentColor& c : recentColors_)
    if (c.text == text) {
      *out = c.color;
      return true;
    }
  // A member rather than a local, so the channel vector keeps its memory from one colour to the
  // next.
  ContextColorValue& context = context_;
  switch (ParseColor(text, out, &context)) {
    case ColorForm::kSrgb:
    case ColorForm::kScRgb:
      // A ring of four: the fifth new colour overwrites the first. ContextColors are not put in
      // and are converted at each use.
      recentColors_[nextRecentColor_ % 4] = {text, *out};
      ++nextRecentColor_;
      return true;
    case ColorForm::kContext: {
      std::string why;
      if (resources_ && resources_->ContextColor(context, out, &why)) return true;
      if (!resources_) why = "no colour profiles are available";
      Problem(why + "; its ContextColor is approximated");
      // Without the profile's transform the channels are taken as the
      // nearest device colour space.
      if (context.channels.size() == 4) {
        // Four channels are read as cyan, magenta, yellow and black: 1, 0, 0, 0.5 gives red 0,
        // green 0.5 and blue 0.5.
        const float* c = context.channels.data();
        *out = {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]), context.alpha};
      } else if (context.channels.size() >= 3) {
        *out = {context.channels[0], context.channels[1], context.channels[2], context.alpha};
      } else {
        *out = {context.channels[0], context.channels[0], context.channels[0], context.alpha};
      }
      // ParseColor clamps the alpha of a ContextColor but not its channels, so they may lie
      // outside 0..1.
      out->r = std::clamp(out->r, 0.0f, 1.0f);
      out->g = std::clamp(out->g, 0.0f, 1.0f);
      out->b = std::clamp(out->b, 0.0f, 1.0f);
      return true;
    }
    case ColorForm::kInvalid:
      break;
  }
  Problem("\"" + text + "\" is not a colour; left out");
  return false;
}

bool Drawer::GradientFromNode(const Node* node, Brush* out) {
  const bool linear = node->Is("LinearGradientBrush");
  out->kind = linear ? Brush::Kind::kLinear : Brush::Kind::kRadial;
  out->stops.clear();
  // Stops are taken only from the property element; a missing one leaves the list empty, which is
  // reported below.
  if (const Node* stops = node->Property(Name::kGradientStops)) {
    for (const Node* stop : stops->children) {
      if (!stop->Is("GradientStop")) continue;
      const std::string* color = stop->Get(Name::kColor);
      const std::string* offset = stop->Get(Name::kOffset);
      GradientStop s;
      double at = 0;
      if (!color || !offset || !ReadColor(*color, &s.color) || !ParseNumber(*offset, &at)) {
        Problem("a GradientStop lacks a valid Color or Offset; left out");
        continue;
      }
      s.offset = static_cast<float>(at);
      out->stops.push_back(s);
    }
  }
  if (out->stops.empty()) {
    Problem(A(node->name) + " has no gradient stops; what it fills is left out");
    return false;
  }
  // Stable, because two stops at the same offset make a hard edge and their order in the markup
  // says which colour lies on which side.
  std::stable_sort(out->stops.begin(), out->stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.offset < b.offset; });
  // Stops outside 0..1 are cut at the ends, with the colour there.
  auto at = [&](float t) {
    const std::vector<GradientStop>& s = out->stops;
    // Before the first stop its colour holds, and after the last stop that one's does.
    if (t <= s.front().offset) return s.front().color;
    for (size_t i = 1; i < s.size(); ++i)
      if (t <= s[i].offset) {
        const float span = s[i].offset - s[i - 1].offset, f = span > 0 ? (t - s[i - 1].offset) / span : 1;
        const Color &a = s[i - 1].color, &b = s[i].color;
        return Color{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
      }
    return s.back().color;
  };
  if (out->stops.front().offset < 0 || out->stops.back().offset > 1) {
    // Both end colours are worked out before out->stops is replaced, since `at` reads it. With red
    // 0 at -0.5 and red 1 at 0.5, the colour at 0 is halfway, so the list becomes 0.5 at 0, then 1
    // at 0.5 and 1 at 1.
    const Color first = at(0), last = at(1);
    std::vector<GradientStop> kept{{0, first}};
    for (const GradientStop& s : out->stops)
      if (s.offset > 0 && s.offset < 1) kept.push_back(s);
    kept.push_back({1, last});
    out->stops = std::move(kept);
  }
  const std::string* spread = node->Get(Name::kSpreadMethod);
  out->spread = !spread ? SpreadMethod::kPad
                : *spread == "Reflect" ? SpreadMethod::kReflect
                : *spread == "Repeat"  ? SpreadMethod::kRepeat
                                       : SpreadMethod::kPad;
  const std::string* interpolation = node->Get(Name::kColorInterpolationMode);
  out->linearRgb = interpolation && *interpolation == "ScRgbLinearInterpolation";
  bool ok = true;
  if (linear) {
    const std::string* start = node->Get(Name::kStartPoint);
    const std::string* end = node->Get(Name::kEndPoint);
    // Both points are required, as are all four values of a radial brush; no defaults are filled
    // in for them.
    ok = start && end && ParsePoint(*start, &out->start) && ParsePoint(*end, &out->end);
  } else {
    const std::string* center = node->Get(Name::kCenter);
    const std::string* origin = node->Get(Name::kGradientOrigin);
    const std::string* rx = node->Get(Name::kRadiusX);
    const std::string* ry = node->Get(Name::kRadiusY);
    ok = center && origin && rx && ry && ParsePoint(*center, &out->center) && ParsePoint(*origin, &out->origin) &&
         ParseNumber(*rx, &out->radiusX) && ParseNumber(*ry, &out->radiusY);
  }
  if (!ok) {
    Problem(A(node->name) + " lacks its points or radii; what it fills is left out");
    return false;
  }
  return true;
}

bool Drawer::BrushFromNode(const Node* node, Brush* out) {
  // Brushes in the scratch buffers are reused, so whatever an earlier element left must be reset
  // here. The gradient fields are not: GradientFromNode sets those it needs.
  out->color = Color();
  out->opacity = 1;
  out->transform = Matrix();
  out->image = nullptr;
  out->visual = nullptr;
  out->tileMode = TileMode::kNone;
  out->viewbox = out->viewport = Rect();
  if (const std::string* o = node->Get(Name::kOpacity)) {
    double v = 1;
    ReadOpacity(*o, &v);
    out->opacity = static_cast<float>(v);
  }
  if (node->Is("SolidColorBrush")) {
    out->kind = Brush::Kind::kSolid;
    const std::string* color = node->Get(Name::kColor);
    if (!color) {
      Problem("a SolidColorBrush has no Color; left out");
      return false;
    }
    return ReadColor(*color, &out->color);
  }
  // Solid brushes have returned by now, so a Transform on one is not read.
  ReadTransform(node, Name::kTransform, &out->transform);
  if (node->Is("LinearGradientBrush") || node->Is("RadialGradientBrush")) return GradientFromNode(node, out);
  if (node->Is("ImageBrush")) return ImageFromNode(node, out);
  if (node->Is("VisualBrush")) return VisualFromNode(node, out);
  Problem(A(node->name) + " is not a brush; what it fills is left out");
  return false;
}

// The part that image and visual brushes share. Both boxes are required, since the content is
// scaled by the Viewport's size over the Viewbox's.
bool Drawer::TileFromNode(const Node* node, Brush* out) {
  const std::string* viewbox = node->Get(Name::kViewbox);
  const std::string* viewport = node->Get(Name::kViewport);
  if (!viewbox || !viewport || !ParseRect(*viewbox, &out->viewbox) || !ParseRect(*viewport, &out->viewport)) {
    Problem(A(node->name) + " lacks a valid Viewbox or Viewport; what it fills is left out");
    return false;
  }
  // Nothing shows through a tile of no size.
  if (out->viewport.Empty() || out->viewbox.Empty()) {
    Problem(A(node->name) + " has a Viewbox or Viewport of zero size; what it fills is left out");
    return false;
  }
  // An unknown TileMode is taken as none, so the content is painted once.
  const std::string* tile = node->Get(Name::kTileMode);
  out->tileMode = !tile                  ? TileMode::kNone
                  : *tile == "Tile"      ? TileMode::kTile
                  : *tile == "FlipX"     ? TileMode::kFlipX
                  : *tile == "FlipY"     ? TileMode::kFlipY
                  : *tile == "FlipXY"    ? TileMode::kFlipXY
                                         : TileMode::kNone;
  return true;
}

bool Drawer::ImageFromNode(const Node* node, Brush* out) {
  out->kind = Brush::Kind::kImage;
  const std::string* source = node->Get(Name::kImageSource);
  if (!source || source->empty()) {
    Problem("an ImageBrush has no ImageSource; what it fills is left out");
    return false;
  }
  // Checked before the image is fetched, so a brush that cannot be painted does not load one.
  if (!TileFromNode(node, out)) return false;
  // "{ColorConvertedBitmap image profile}" names the profile to use.
  std::string uri = *source, profile;
  static const char kConverted[] = "{ColorConvertedBitmap ";
  if (uri.compare(0, sizeof kConverted - 1, kConverted) == 0 && uri.back() == '}') {
    // sizeof counts the terminating nul, which here makes up for the closing brace.
    // "{ColorConvertedBitmap a.jpg b.icc}" has 34 characters, and 34 - 23 leaves the 11 of "a.jpg
    // b.icc".
    std::string inner = uri.substr(sizeof kConverted - 1, uri.size() - sizeof kConverted);
    const size_t space = inner.find(' ');
    // Without a space, substr takes the whole text as the image and the profile stays empty.
    uri = inner.substr(0, space);
    if (space != std::string::npos) profile = inner.substr(inner.find_first_not_of(' ', space));
  }
  if (!resources_) {
    Problem("the image " + uri + ": no resources are available; what it fills is left out");
    return false;
  }
  std::string why;
  out->image = resources_->GetImage(uri, profile, &why);
  if (!out->image) {
    Problem(why + "; what it fills is left out");
    return false;
  }
  return true;
}

bool Drawer::VisualFromNode(const Node* node, Brush* out) {
  out->kind = Brush::Kind::kVisual;
  if (!TileFromNode(node, out)) return false;
  const std::string* text;
  const Node* visual;
  const Got got = Property(node, Name::kVisual, &text, &visual);
  // Only absence is reported here; Property has already reported a failed reference.
  if (got == Got::kAbsent) Problem("a VisualBrush has no Visual; what it fills is left out");
  if (got != Got::kOk) return false;
  if (!visual) {
    Problem("a VisualBrush's Visual \"" + *text + "\" is not a resource reference; what it fills is left out");
    return false;
  }
  const Rect viewbox = out->viewbox;
  // Runs when the device asks for it, possibly more than once. The viewbox is copied in, as `out`
  // may be a reused scratch brush; the nodes and this Drawer are only pointed to and must still
  // exist then.
  out->visual = [this, node, visual, viewbox](Device& device) { DrawVisual(device, node, visual, viewbox); };
  return true;
}

void Drawer::DrawVisual(Device& device, const Node* brush, const Node* visual, const Rect& viewbox) {
  // The closure runs after MakeBrush has cleared its mark, so the check is made again here.
  // DrawElement marks the elements it is drawing, which catches a visual that contains the element
  // being painted.
  if (brush->active || visual->active) {
    Problem("a VisualBrush draws itself; the inner copy is left out");
    return;
  }
  // Depth 0 is the page itself, so visuals draw at depths 1 to 15.
  if (depth_ + 1 >= kMaxDepth) {
    Problem("visual brushes nest more than " + std::to_string(kMaxDepth) + " deep; the inner ones are left out");
    return;
  }
  // The call can arrive in the middle of an outer Fill or group, so all that the visual changes is
  // kept in locals and put back. The resource scopes are not swapped: references inside the visual
  // resolve through those open at the time of the call.
  Device* outer = device_;
  const Matrix ctm = ctm_;
  const Rect page = page_;
  const int hidden = hidden_;
  const size_t saves = ctmStack_.size();
  device_ = &device;
  // The device given starts in viewbox space, so the outer matrix must not count towards
  // Visible().
  ctm_ = Matrix();
  page_ = viewbox;  // what shows of the visual: a group without bounds covers it
  hidden_ = 0;
  // Raised before drawing, so that Scratch hands the visual its own buffers and DrawElement counts
  // its elements.
  ++depth_;
  brush->active = true;
  DrawElement(visual);
  brush->active = false;
  --depth_;
  // Drops any saves the visual left behind, so the outer element's Restore finds its own matrix on
  // top.
  ctmStack_.resize(saves);
  device_ = outer;
  ctm_ = ctm;
  page_ = page;
  hidden_ = hidden;
}

Drawer::Got Drawer::MakeBrush(const Node* owner, Name name, Brush* out) {
  const std::string* text;
  const Node* node;
  const Got got = Property(owner, name, &text, &node);
  if (got != Got::kOk) return got;
  if (text) {
    // A colour written straight into the attribute skips BrushFromNode, so the fields left from
    // the buffer's last use are reset here as well.
    out->kind = Brush::Kind::kSolid;
    out->opacity = 1;
    out->transform = Matrix();
    out->image = nullptr;
    out->visual = nullptr;
    return ReadColor(*text, &out->color) ? Got::kOk : Got::kFailed;
  }
  // Marked only while it is read, which stops a brush whose Visual names the brush itself. The
  // mark has to go afterwards, as the same resource may serve as Fill and Stroke of one path.
  node->active = true;
  const bool ok = BrushFromNode(node, out);
  node->active = false;
  return ok ? Got::kOk : Got::kFailed;
}

void Drawer::ReadStroke(const Node* path, Stroke* out) {
  *out = Stroke();
  double v;
  if (const std::string* t = path->Get(Name::kStrokeThickness)) {
    if (ParseNumber(*t, &v) && v >= 0)
      out->width = v;
    else
      Problem("a StrokeThickness of \"" + *t + "\" is not valid; 1 is used");
  }
  out->startCap = ReadCap(path->Get(Name::kStrokeStartLineCap));
  out->endCap = ReadCap(path->Get(Name::kStrokeEndLineCap));
  out->dashCap = ReadCap(path->Get(Name::kStrokeDashCap));
  if (const std::string* j = path->Get(Name::kStrokeLineJoin))
    out->join = *j == "Round" ? LineJoin::kRound : *j == "Bevel" ? LineJoin::kBevel : LineJoin::kMiter;
  // A miter limit below 1 is raised to 1; one that is not a number leaves the default of 10.
  if (const std::string* m = path->Get(Name::kStrokeMiterLimit))
    if (ParseNumber(*m, &v)) out->miterLimit = std::max(1.0, v);
  if (const std::string* d = path->Get(Name::kStrokeDashArray)) {
    NumberScanner s(*d);
    double total = 0;
    while (s.Number(&v)) {
      // A negative or NaN dash, or a 1025th one, gives up the whole pattern and the line is drawn
      // solid.
      if (!(v >= 0) || out->dashes.size() >= 1024) {
        out->dashes.clear();
        break;
      }
      out->dashes.push_back(v);
      total += v;
    }
    // An odd list repeats once; a list of zeros is a solid line.
    if (out->dashes.size() % 2 == 1) out->dashes.insert(out->dashes.end(), out->dashes.begin(), out->dashes.end());
    if (!(total > 0)) out->dashes.clear();
  }
  if (const std::string* o = path->Get(Name::kStrokeDashOffset))
    if (ParseNumber(*o, &v)) out->dashOffset = v;
}

// Puts on what an element carries, in a fixed order: RenderTransform, Clip, then a group for
// opacity and mask. The clip and the mask are thus in the element's own transformed space.
// `entered` records what was done, and must be handed to Leave once the element is drawn.
void Drawer::Enter(const Node* element, Entered* entered, double opacity, const Rect* bounds) {
  // Most elements put nothing on.
  const uint64_t state = NameBit(Name::kRenderTransform) | NameBit(Name::kClip) | NameBit(Name::kOpacityMask);
  // One test of the name bits covers both attributes and property elements, sparing three lookups
  // for plain elements.
  if (!((element->attrMask | element->propertyMask) & state) && opacity >= 1) return;
  Matrix transform;
  if (ReadTransform(element, Name::kRenderTransform, &transform) && !transform.IsIdentity()) {
    Save();
    ++entered->saves;
    Transform(transform);
  }
  Buffers& b = Scratch();
  Rect clipBounds;
  bool clipped = false;
  if (Geometry(element, Name::kClip, &b.clip, false) == Got::kOk) {
    // One Save serves the transform and the clip together; a second is not needed when the
    // transform has made one.
    if (!entered->saves) {
      Save();
      ++entered->saves;
    }
    device_->Clip(b.clip);
    clipBounds = PathBounds(b.clip);
    clipped = true;
  }
  // On the heap and owned by `entered`, not in the scratch buffers: a canvas's children reuse
  // those before the group is closed, while the device was given a pointer to this brush.
  std::unique_ptr<Brush> mask;
  {
    Brush m;
    if (MakeBrush(element, Name::kOpacityMask, &m) == Got::kOk) mask.reset(new Brush(std::move(m)));
  }
  if (opacity < 1 || mask) {
    // A canvas gives no bounds, so its group covers all that is visible, cut down to the clip
    // where there is one.
    Rect area = bounds ? *bounds : Visible();
    if (clipped) area = Intersect(area, clipBounds);
    entered->mask = std::move(mask);
    device_->BeginGroup(opacity, entered->mask.get(), area);
    entered->group = true;
  }
}

// Undoes Enter in reverse. The group closes while its transform and clip are still in force, and
// the mask is freed only after EndGroup. With nothing entered it does nothing.
void Drawer::Leave(Entered& entered) {
  if (entered.group) device_->EndGroup();
  entered.group = false;
  entered.mask.reset();
  for (; entered.saves > 0; --entered.saves) Restore();
}

void Drawer::DrawPath(const Node* path) {
  Buffers& b = Scratch();
  // Brushes come before the geometry, so a path without a usable paint returns before its data is
  // parsed.
  const bool fill = MakeBrush(path, Name::kFill, &b.fill) == Got::kOk;
  bool stroke = MakeBrush(path, Name::kStroke, &b.stroke) == Got::kOk;
  Stroke style;
  if (stroke) {
    ReadStroke(path, &style);
    // A stroke of zero width paints nothing, so it is dropped rather than passed to the device.
    stroke = style.width > 0;
  }
  if (!fill && !stroke) return;
  double opacity = 1;
  if (const std::string* o = path->Get(Name::kOpacity)) ReadOpacity(*o, &opacity);
  if (opacity <= 0) return;
  // Figures that are not filled are still stroked: with both paints and such
  // a figure the outline gets a path of its own.
  unfilled_ = false;
  // With a fill, this path leaves out the unfilled figures; with only a stroke, it holds them all.
  // For a filled figure A and an unfilled B with both paints, b.geometry gets A and the second
  // reading puts A and B in b.strokeGeometry.
  if (Geometry(path, Name::kData, &b.geometry, !fill) != Got::kOk) return;
  const Path* outline = &b.geometry;
  if (fill && stroke && unfilled_ && Geometry(path, Name::kData, &b.strokeGeometry, true) == Got::kOk)
    outline = &b.strokeGeometry;
  if (outline->Empty()) return;
  // One paint takes the element's opacity into its brush; a fill and a
  // stroke together, or a mask, make a group.
  const bool mask = path->Get(Name::kOpacityMask) || path->Property(Name::kOpacityMask);
  // A stroke covers part of the fill. At opacity 0.5, painting them one by one would cover that
  // strip to 0.75; the group fades the finished picture once.
  const bool group = mask || (opacity < 1 && fill && stroke);
  Entered entered;
  if (group) {
    // In the element's space (after its RenderTransform, which Enter puts on
    // before it opens the group).
    Rect bounds = PathBounds(*outline);
    if (stroke) {
      // A miter may reach its limit times half the width beyond the outline: width 2 with limit 10
      // grows the bounds by 10 on each side.
      const double grow = style.width / 2 * std::max(1.0, style.join == LineJoin::kMiter ? style.miterLimit : 1.0);
      bounds = {bounds.x - grow, bounds.y - grow, bounds.width + 2 * grow, bounds.height + 2 * grow};
    }
    Enter(path, &entered, opacity, &bounds);
  } else {
    // Opacity is passed as 1 so that no group is opened; it goes into the brushes instead. A brush
    // at 0.5 on an element at 0.5 paints at 0.25.
    Enter(path, &entered, 1, nullptr);
    b.fill.opacity *= static_cast<float>(opacity);
    b.stroke.opacity *= static_cast<float>(opacity);
  }
  // The filled part can be empty while the outline is not, when every figure has IsFilled false.
  if (fill && !b.geometry.Empty()) device_->Fill(b.geometry, b.fill);
  if (stroke) device_->StrokePath(*outline, style, b.stroke);
  Leave(entered);
  LetGoOfLargeBuffers(&b);
}

void Drawer::LetGoOfLargeBuffers(Buffers* b) {
  // Buffers stay for the job: one huge element must not keep its memory.
  constexpr size_t kKeptPoints = size_t(1) << 16, kKeptGlyphs = size_t(1) << 14;
  // Capacity is tested, not size, since clearing a path keeps its memory. Only assigning a new one
  // gives it back.
  for (Path* p : {&b->geometry, &b->strokeGeometry, &b->clip})
    if (p->points.capacity() > kKeptPoints) *p = Path();
  if (b->run.glyphs.capacity() > kKeptGlyphs) b->run.glyphs = std::vector<GlyphRun::Glyph>();
}

void Drawer::DrawGlyphs(const Node* glyphs) {
  Buffers& b = Scratch();
  const std::string* fontUri = glyphs->Get(Name::kFontUri);
  const std::string* size = glyphs->Get(Name::kFontRenderingEmSize);
  double em = 0;
  // Written as !(em >= 0) so that NaN is refused along with negative sizes.
  if (!fontUri || !size || !ParseNumber(*size, &em) || !(em >= 0)) {
    Problem("a Glyphs element lacks a FontUri or a valid FontRenderingEmSize; left out");
    return;
  }
  // Text of size 0 is valid and shows nothing, so it is left out without a report.
  if (em == 0 || MakeBrush(glyphs, Name::kFill, &b.fill) != Got::kOk) return;
  double opacity = 1;
  if (const std::string* o = glyphs->Get(Name::kOpacity)) ReadOpacity(*o, &opacity);
  if (opacity <= 0) return;
  if (!resources_) {
    Problem("the font " + *fontUri + ": no resources are available; its text is left out");
    return;
  }
  std::string why;
  const Font* font = resources_->GetFont(*fontUri, &why);
  if (!font) {
    Problem(why + "; its text is left out");
    return;
  }
  GlyphsLayout layout;
  layout.emSize = em;
  double v;
  // An origin that is not a number is taken as 0 without a report; so is a BidiLevel outside 0 to
  // 61.
  if (const std::string* x = glyphs->Get(Name::kOriginX)) layout.originX = ParseNumber(*x, &v) ? v : 0;
  if (const std::string* y = glyphs->Get(Name::kOriginY)) layout.originY = ParseNumber(*y, &v) ? v : 0;
  if (const std::string* level = glyphs->Get(Name::kBidiLevel))
    layout.bidiLevel = ParseNumber(*level, &v) && v >= 0 && v <= 61 ? static_cast<int>(v) : 0;
  layout.sideways = ReadBool(glyphs->Get(Name::kIsSideways), false);
  layout.indices = glyphs->Get(Name::kIndices);
  if (glyphs->hasUnicode) {
    const std::u16string& t = glyphs->unicode;
    // A leading "{}" is the markup's escape for text that starts with a brace: "{}{a}" stands for
    // "{a}".
    layout.text = t.size() >= 2 && t[0] == u'{' && t[1] == u'}' ? t.substr(2) : t;
  }
  GlyphRun& run = b.run;
  run.font = font;
  run.emSize = em;
  run.sideways = layout.sideways;
  // Odd levels run right to left, so 1 sets the flag and 2 does not.
  run.rtl = layout.bidiLevel % 2 == 1;
  const std::string* simulation = glyphs->Get(Name::kStyleSimulations);
  run.boldSimulation = simulation && (*simulation == "BoldSimulation" || *simulation == "BoldItalicSimulation");
  run.italicSimulation = simulation && (*simulation == "ItalicSimulation" || *simulation == "BoldItalicSimulation");
  std::string error;
  GlyphMetrics* metrics = resources_->Metrics(font);
  if (!metrics) return;
  // After a fault the glyphs placed so far are still drawn.
  if (!LayOutGlyphs(layout, metrics, &run, &error)) Problem(error + "; laid out up to the fault");
  if (run.glyphs.empty()) return;
  const bool mask = glyphs->Get(Name::kOpacityMask) || glyphs->Property(Name::kOpacityMask);
  Entered entered;
  if (mask) {
    double x0 = run.glyphs[0].origin.x, x1 = x0, y0 = run.glyphs[0].origin.y, y1 = y0;
    for (const GlyphRun::Glyph& g : run.glyphs) {
      x0 = std::fmin(x0, g.origin.x);
      x1 = std::fmax(x1, g.origin.x);
      y0 = std::fmin(y0, g.origin.y);
      y1 = std::fmax(y1, g.origin.y);
    }
    // These are bounds of the glyph origins, not the outlines, so two ems are added on each side.
    // With em 10 and origins from 100 to 150, the group runs from 80 to 170.
    Rect bounds{x0 - 2 * em, y0 - 2 * em, x1 - x0 + 4 * em, y1 - y0 + 4 * em};
    Enter(glyphs, &entered, opacity, &bounds);
  } else {
    // A glyph run has a single paint, so without a mask its opacity goes into the brush and needs
    // no group.
    Enter(glyphs, &entered, 1, nullptr);
    b.fill.opacity *= static_cast<float>(opacity);
  }
  device_->FillGlyphs(run, b.fill);
  Leave(entered);
  LetGoOfLargeBuffers(&b);
}

void Drawer::DrawCanvas(const Node* canvas) {
  double opacity = 1;
  if (const std::string* o = canvas->Get(Name::kOpacity)) ReadOpacity(*o, &opacity);
  if (opacity <= 0) return;
  // Opened and filled before Enter, so that the canvas's own Clip, OpacityMask and RenderTransform
  // can name resources it defines.
  const size_t scope = PushScope();
  if (const Node* resources = canvas->Property(Name::kResources))
    for (const Node* dictionary : resources->children)
      if (dictionary->Is("ResourceDictionary")) AddResources(scope, dictionary);
  Entered entered;
  // The children may overlap, so the canvas's opacity has to apply to them as a group rather than
  // to each brush.
  Enter(canvas, &entered, opacity, nullptr);
  // A dot in the name marks a property element such as Canvas.Resources, which is not content to
  // draw.
  for (const Node* child : canvas->children)
    if (child->name.find('.') == std::string::npos) DrawElement(child);
  Leave(entered);
  // Only after Leave: a visual in the mask may be drawn as late as EndGroup, and its references
  // still need this scope.
  PopScope(scope);
}

void Drawer::DrawAlternateContent(const Node* alternate) {
  // No markup extension is understood here: the Fallback is what shows.
  for (const Node* choice : alternate->children)
    if (choice->Is("Fallback")) {
      // Only the first Fallback is drawn; without one nothing shows, and nothing is reported.
      for (const Node* child : choice->children) DrawElement(child);
      return;
    }
}

void Drawer::DrawElement(const Node* element) {
  if (Hidden() || !device_) return;
  // A resource can lead back to an element that is still being drawn, as when a canvas is painted
  // with a visual of itself.
  if (element->active) {
    Problem(A(element->name) + " contains itself; left out");
    return;
  }
  // Elements of the page itself are not counted, only those inside visuals. The count runs on
  // until Reset, and the report comes once, at element 1,048,577.
  if (depth_ > 0 && ++visualWork_ > kMaxVisualWork) {
    if (visualWork_ == kMaxVisualWork + 1)
      Problem("visual brushes draw more than " + std::to_string(kMaxVisualWork) + " elements; the rest is left out");
    return;
  }
  element->active = true;
  if (element->Is("Path"))
    DrawPath(element);
  else if (element->Is("Glyphs"))
    DrawGlyphs(element);
  else if (element->Is("Canvas"))
    DrawCanvas(element);
  else if (element->Is("AlternateContent"))
    DrawAlternateContent(element);
  else
    Problem(A(element->name) + " element cannot be drawn; left out");
  // Cleared so that an element used as a Visual can be drawn again for the next tile or the next
  // brush.
  element->active = false;
}

}  // namespace xpsdraw
