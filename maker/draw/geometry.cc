/*
 * Turns markup text into numbers, points, rectangles, matrices and paths, and does box arithmetic
 * on rectangles and paths. Scan holds the number reading; NumberScanner wraps it for the small
 * value parsers, and ParsePathData runs it directly. ParsePathData resolves relative coordinates
 * against the sink's current point and passes each segment to PathSink, which reduces curves and
 * arcs to cubics and appends operations and points to the caller's Path. The sink keeps its
 * current and start points untransformed and applies the transform only to stored points, so
 * relative commands work in user space.
 */
#include "maker/draw/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace xpsdraw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Separators between numbers: white space and commas.
struct SeparatorTable {
  bool is[256] = {};
  constexpr SeparatorTable() {
    for (unsigned char c : {' ', ',', '\n', '\r', '\t'}) is[c] = true;
  }
};
constexpr SeparatorTable kSeparators;
inline bool IsSeparator(char c) { return kSeparators.is[static_cast<unsigned char>(c)]; }
// Characters below '0' wrap round to huge unsigned values, so the single test "< 10" rejects
// everything that is not a digit.
inline unsigned Digit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// 1e22 is the largest power of ten a double holds exactly, which is why the table ends there.
const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa x 10^exponent; exact powers of ten keep "0.1" and "25.4" as the
// nearest doubles.
inline double Scale(uint64_t mantissa, int exponent) {
  const double m = static_cast<double>(mantissa);
  // Zero leaves early because "0e999" would otherwise become 0 times infinity, which is NaN.
  if (exponent == 0 || mantissa == 0) return m;
  if (exponent > 0 && exponent <= 22) return m * kPowers[exponent];
  if (exponent < 0 && exponent >= -22) return m / kPowers[-exponent];
  // Far from 1: two steps, so that tiny values do not underflow on the way.
  if (exponent < 0) return m / kPowers[22] * std::pow(10.0, exponent + 22);
  return m * std::pow(10.0, exponent);
}

// The scanner's steps, inlined into the geometry parser's loop.
struct Scan {
  const char* p;
  const char* end;

  [[gnu::always_inline]] char Peek() {
    while (p < end && IsSeparator(*p)) ++p;
    return p < end ? *p : 0;
  }
  void Advance() { ++p; }

  // Works on the copy `q` and moves `p` only on success, so a failed read leaves the scanner at
  // the offending token with just the separators skipped.
  [[gnu::always_inline]] bool Number(double* out) {
    Peek();
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    uint64_t mantissa = 0;
    int digits = 0, exponent = 0;  // significant digits held; the power of ten they miss
    unsigned d;
    const char* first = q;
    for (; q < end && (d = Digit(*q)) < 10; ++q) {
      // Nineteen decimal digits always fit in 64 bits; a twentieth could overflow the mantissa.
      // Later integer digits only raise the exponent, and later fraction digits are dropped.
      if (digits < 19) {
        mantissa = mantissa * 10 + d;
        // Leading zeros do not use up the digit budget: "0.00012" ends with mantissa 12, two
        // digits and exponent -5.
        digits += mantissa != 0;
      } else {
        ++exponent;
      }
    }
    bool any = q != first;
    if (q < end && *q == '.') {
      first = ++q;
      for (; q < end && (d = Digit(*q)) < 10; ++q) {
        if (digits < 19) {
          mantissa = mantissa * 10 + d;
          digits += mantissa != 0;
          --exponent;
        }
      }
      any = any || q != first;
    }
    if (!any) return false;
    if (q < end && (*q == 'e' || *q == 'E')) {
      const char* r = q + 1;
      bool negativeExponent = false;
      if (r < end && (*r == '+' || *r == '-')) negativeExponent = *r++ == '-';
      // An 'e' without digits after it is not part of the number; `q` then stays on the 'e', and
      // the number ends before it.
      if (r < end && Digit(*r) < 10) {
        int e = 0;
        // Digits past the cap are consumed but ignored, so `e` stays below 1000000 and cannot
        // overflow an int.
        for (; r < end && (d = Digit(*r)) < 10; ++r)
          if (e < 100000) e = e * 10 + static_cast<int>(d);
        exponent += negativeExponent ? -e : e;
        q = r;
      }
    }
    const double v = Scale(mantissa, exponent);
    *out = negative ? -v : v;
    p = q;
    return true;
  }
};

}  // namespace

char NumberScanner::Peek() {
  Scan s{p_, end_};
  const char c = s.Peek();
  p_ = s.p;
  return c;
}

bool NumberScanner::Number(double* out) {
  Scan s{p_, end_};
  const bool ok = s.Number(out);
  p_ = s.p;
  return ok;
}

bool ParseNumber(const char* text, size_t length, double* out) {
  NumberScanner s(text, length);
  double v;
  if (!s.Number(&v)) return false;
  // Only white space may follow (a comma would start a second number).
  for (const char* p = s.position(); p < text + length; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  // The scanner itself can yield infinity, as for "1e400"; such values are refused here, and `out`
  // is left untouched.
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

namespace {
template <size_t N>
bool ParseNumbers(const std::string& text, double (&out)[N]) {
  NumberScanner s(text);
  for (double& v : out)
    if (!s.Number(&v) || !std::isfinite(v)) return false;
  // The text must hold exactly N numbers: a fifth number in a rectangle fails here, while trailing
  // separators pass.
  return s.AtEnd();
}
}  // namespace

bool ParsePoint(const std::string& text, Point* out) {
  double v[2];
  if (!ParseNumbers(text, v)) return false;
  *out = {v[0], v[1]};
  return true;
}

bool ParseRect(const std::string& text, Rect* out) {
  double v[4];
  if (!ParseNumbers(text, v)) return false;
  *out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseMatrix(const std::string& text, Matrix* out) {
  double v[6];
  if (!ParseNumbers(text, v)) return false;
  *out = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

Rect TransformRect(const Matrix& m, const Rect& r) {
  // All four corners are mapped because a rotation, skew or mirroring can make any of them the
  // extreme one. The result never has a negative size, even when the matrix flips the rectangle.
  const Point corners[4] = {Apply(m, {r.x, r.y}), Apply(m, {r.x + r.width, r.y}), Apply(m, {r.x, r.y + r.height}),
                            Apply(m, {r.x + r.width, r.y + r.height})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const Point& c : corners) {
    x0 = std::fmin(x0, c.x);
    x1 = std::fmax(x1, c.x);
    y0 = std::fmin(y0, c.y);
    y1 = std::fmax(y1, c.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect PathBounds(const Path& path) {
  if (path.points.empty()) return {};
  double x0 = path.points[0].x, x1 = x0, y0 = path.points[0].y, y1 = y0;
  for (const Point& p : path.points) {
    x0 = std::fmin(x0, p.x);
    x1 = std::fmax(x1, p.x);
    y0 = std::fmin(y0, p.y);
    y1 = std::fmax(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Intersect(const Rect& a, const Rect& b) {
  const double x0 = std::fmax(a.x, b.x), y0 = std::fmax(a.y, b.y);
  const double x1 = std::fmin(a.x + a.width, b.x + b.width), y1 = std::fmin(a.y + a.height, b.y + b.height);
  // Written as negated comparisons so that NaN also counts as empty. Rectangles that merely touch,
  // such as x from 0 to 10 and from 10 to 20, give zero width and height.
  if (!(x1 > x0) || !(y1 > y0)) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Has to succeed before a segment pushes its operation, so that operations and points stay in
// step. Overflow is sticky: once a segment has been refused, a smaller one that would still fit is
// refused too, and the path does not continue across a gap.
bool PathSink::Room(size_t points) {
  if (overflow_ || path_->points.size() + points > maxPoints_) {
    overflow_ = true;
    return false;
  }
  if (!open_) {
    // A segment after a close (or without a move) starts at the current point.
    path_->ops.push_back(Path::Op::kMove);
    AddPoint(current_);
    start_ = current_;
    open_ = true;
  }
  return true;
}

void PathSink::MoveTo(Point p) {
  if (overflow_ || path_->points.size() + 1 > maxPoints_) {
    overflow_ = true;
    return;
  }
  // A move right after a move replaces it.
  if (open_ && !path_->ops.empty() && path_->ops.back() == Path::Op::kMove) {
    path_->points.back() = transformed_ ? Apply(transform_, p) : p;
  } else {
    path_->ops.push_back(Path::Op::kMove);
    AddPoint(p);
  }
  // The untransformed point is kept; storing the mapped one would apply the transform twice to
  // whatever is computed from it.
  current_ = start_ = p;
  open_ = true;
}

void PathSink::LineTo(Point p) {
  if (!Room(1)) return;
  path_->ops.push_back(Path::Op::kLine);
  AddPoint(p);
  current_ = p;
}

// Each cubic control point lies two thirds of the way from an end point to the quadratic's control
// point. From (0,0) with control (3,3) to (6,0), they are (2,2) and (4,2).
void PathSink::QuadTo(Point c, Point p) {
  const Point p0 = current_;
  CubicTo({p0.x + 2.0 / 3.0 * (c.x - p0.x), p0.y + 2.0 / 3.0 * (c.y - p0.y)},
          {p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y)}, p);
}

void PathSink::CubicTo(Point c1, Point c2, Point p) {
  if (!Room(3)) return;
  path_->ops.push_back(Path::Op::kCubic);
  AddPoint(c1);
  AddPoint(c2);
  AddPoint(p);
  current_ = p;
}

void PathSink::Close() {
  if (!open_ || path_->ops.empty()) return;
  if (path_->ops.back() != Path::Op::kClose) path_->ops.push_back(Path::Op::kClose);
  // The current point returns to the figure's start; a segment that follows without a move makes
  // Room open a new figure there.
  current_ = start_;
  open_ = false;
}

void PathSink::ArcTo(double rx, double ry, double rotation, bool largeArc, bool clockwise, Point p) {
  const Point p0 = current_;
  // An arc that ends where it starts adds nothing, whatever its radii and flags.
  if (p0.x == p.x && p0.y == p.y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotation)) {
    LineTo(p);
    return;
  }
  const double phi = std::fmod(rotation, 360.0) * kPi / 180.0;
  const double c = std::cos(phi), s = std::sin(phi);
  // Half the chord, turned into the ellipse's own axes, puts the origin at the chord's midpoint;
  // the centre is solved there and then turned back.
  const double dx2 = (p0.x - p.x) / 2, dy2 = (p0.y - p.y) / 2;
  const double x1 = c * dx2 + s * dy2, y1 = -s * dx2 + c * dy2;
  // Radii too small for the end points grow until the arc fits.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // From (0,0) to (10,0) with both radii 1, lambda is 25, so the radii grow by 5 and the arc
  // becomes a half circle centred on (5,0).
  if (lambda > 1) {
    const double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  // Just after the radii have grown, rounding can leave the difference slightly below zero; the
  // clamp keeps the square root from giving NaN.
  double coef = den > 0 ? std::sqrt(std::fmax(0.0, (rx2 * ry2 - den) / den)) : 0;
  // Two ellipses pass through both end points; the sign chooses the centre that matches the two
  // flags.
  if (largeArc == clockwise) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = c * cxp - s * cyp + (p0.x + p.x) / 2, cy = s * cxp + c * cyp + (p0.y + p.y) / 2;
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry, vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double theta = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives the sweep between minus and plus half a turn. A full turn is added or taken off
  // when its sign disagrees with the direction: -90 degrees clockwise becomes 270.
  if (!clockwise && delta > 0) delta -= 2 * kPi;
  if (clockwise && delta < 0) delta += 2 * kPi;
  // End points so far apart that the radii or the centre overflow.
  if (!std::isfinite(delta) || !std::isfinite(theta) || !std::isfinite(cx) || !std::isfinite(cy) ||
      !std::isfinite(rx) || !std::isfinite(ry)) {
    LineTo(p);
    return;
  }
  // Each cubic covers at most a quarter turn, so 270 degrees take three. The small allowance keeps
  // rounding just above a multiple of 90 degrees from adding another piece.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9)));
  // `k` is the length of the control arms on a unit circle, about 0.5523 for a quarter turn; `map`
  // carries unit circle points onto the rotated ellipse.
  const double step = delta / segments, k = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double x, double y) { return Point{cx + rx * c * x - ry * s * y, cy + rx * s * x + ry * c * y}; };
  for (int i = 0; i < segments; ++i) {
    const double t1 = theta + i * step, t2 = t1 + step;
    const double c1 = std::cos(t1), s1 = std::sin(t1), c2 = std::cos(t2), s2 = std::sin(t2);
    // The last piece ends exactly on the requested point, so rounding does not shift what follows.
    const Point end = i + 1 == segments ? p : map(c2, s2);
    CubicTo(map(c1 - k * s1, s1 + k * c1), map(c2 + k * s2, s2 - k * c2), end);
  }
}

bool ParsePathData(const char* text, size_t length, PathSink* sink, FillRule* fillRule, std::string* error) {
  Scan s{text, text + length};
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  if (s.Peek() == 'F') {
    s.Advance();
    double rule;
    if (!s.Number(&rule) || (rule != 0 && rule != 1)) return fail("the fill rule is not F0 or F1");
    *fillRule = rule == 1 ? FillRule::kNonZero : FillRule::kEvenOdd;
  }
  char command = 0;
  char previous = 0;     // the command of the last segment, for S and T
  Point control;         // its last control point
  // Each pass either consumes a command or its values, or fails, so the loop ends. A pass that
  // starts at a number repeats the last command.
  for (char c; (c = s.Peek()) != 0;) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      command = c;
      s.Advance();
      if (c == 'Z' || c == 'z') {
        sink->Close();
        previous = c;
        continue;
      }
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return fail("a number follows no drawing command");
    }
    const bool relative = command >= 'a';
    // Taken before the segment is added: every point of a relative curve is measured from the
    // segment's start, so "c 1,1 2,2 3,3" from (10,10) ends at (13,13).
    const Point at = sink->current();
    auto point = [&](Point* out) __attribute__((always_inline)) {
      if (!s.Number(&out->x) || !s.Number(&out->y)) return false;
      if (relative) {
        out->x += at.x;
        out->y += at.y;
      }
      return true;
    };
    const char upper = relative ? static_cast<char>(command - 32) : command;
    Point p, c1, c2;
    double v;
    switch (upper) {
      case 'M':
        if (!point(&p)) return fail("a move lacks its point");
        sink->MoveTo(p);
        command = relative ? 'l' : 'L';  // further points are lines
        break;
      case 'L':
        if (!point(&p)) return fail("a line lacks its point");
        sink->LineTo(p);
        break;
      case 'H':
        if (!s.Number(&v)) return fail("a horizontal line lacks its coordinate");
        sink->LineTo({relative ? at.x + v : v, at.y});
        break;
      case 'V':
        if (!s.Number(&v)) return fail("a vertical line lacks its coordinate");
        sink->LineTo({at.x, relative ? at.y + v : v});
        break;
      case 'C':
        if (!point(&c1) || !point(&c2) || !point(&p)) return fail("a cubic curve lacks a point");
        sink->CubicTo(c1, c2, p);
        control = c2;
        break;
      case 'S':
        // Mirrors the previous control point through the current point: at (10,0) with control
        // (8,3) it gives (12,-3). After any other command the current point itself serves.
        c1 = (previous == 'C' || previous == 'S') ? Point{2 * at.x - control.x, 2 * at.y - control.y} : at;
        if (!point(&c2) || !point(&p)) return fail("a smooth cubic curve lacks a point");
        sink->CubicTo(c1, c2, p);
        control = c2;
        break;
      case 'Q':
        if (!point(&c1) || !point(&p)) return fail("a quadratic curve lacks a point");
        sink->QuadTo(c1, p);
        control = c1;
        break;
      case 'T':
        c1 = (previous == 'Q' || previous == 'T') ? Point{2 * at.x - control.x, 2 * at.y - control.y} : at;
        if (!point(&p)) return fail("a smooth quadratic curve lacks its point");
        sink->QuadTo(c1, p);
        // The derived control point is stored as well, so a run of T commands keeps mirroring from
        // one to the next.
        control = c1;
        break;
      case 'A': {
        double rx, ry, rotation, large, sweep;
        if (!s.Number(&rx) || !s.Number(&ry) || !s.Number(&rotation) || !s.Number(&large) || !s.Number(&sweep) ||
            !point(&p))
          return fail("an arc lacks a value");
        sink->ArcTo(rx, ry, rotation, large != 0, sweep != 0, p);
        break;
      }
      default:
        return fail("an unknown drawing command");
    }
    previous = upper;
    // Checked after each segment, so an oversized text stops early instead of being scanned to its
    // end.
    if (sink->Overflowed()) return fail("the geometry has more points than a path may hold");
  }
  return true;
}

}  // namespace xpsdraw
