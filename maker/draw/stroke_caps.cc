#include "maker/draw/stroke_caps.h"

#include <algorithm>
#include <cmath>

namespace xpsdraw {

namespace {

// Dashes and points a stroke may be split into: past that, the caller
// draws it another way. A stroke of more dashes than that has dashes far
// finer than a device draws apart, or runs far off the page; split, it cost
// a second and megabytes of PDF.
constexpr size_t kMaxPieces = 100000;

bool Same(Point a, Point b) { return a.x == b.x && a.y == b.y; }

// The unit vector from `from` to `to`; false when they coincide.
bool Direction(Point from, Point to, Point* out) {
  const double dx = to.x - from.x, dy = to.y - from.y;
  const double len = std::hypot(dx, dy);
  if (!(len > 0) || !std::isfinite(len)) return false;
  *out = {dx / len, dy / len};
  return true;
}

// One figure: its points in order (a cubic's control points included, for
// the directions at its ends), whether it is closed and whether it has a
// segment at all.
struct Figure {
  std::vector<Point> points;
  std::vector<Path::Op> ops;  // kLine or kCubic, one per segment
  bool closed = false;
};

// Calls `each` with every figure of `path`.
template <typename Each>
void ForEachFigure(const Path& path, Each each) {
  Figure f;
  size_t k = 0;
  auto finish = [&] {
    if (!f.points.empty()) each(f);
    f.points.clear();
    f.ops.clear();
    f.closed = false;
  };
  for (Path::Op op : path.ops) {
    switch (op) {
      case Path::Op::kMove:
        finish();
        if (k < path.points.size()) f.points.push_back(path.points[k]);
        k += 1;
        break;
      case Path::Op::kLine:
        if (k < path.points.size()) {
          if (f.points.empty()) f.points.push_back(path.points[k]);
          f.points.push_back(path.points[k]);
          f.ops.push_back(op);
        }
        k += 1;
        break;
      case Path::Op::kCubic:
        if (k + 3 <= path.points.size()) {
          if (f.points.empty()) f.points.push_back(path.points[k]);
          f.points.insert(f.points.end(), path.points.begin() + long(k), path.points.begin() + long(k + 3));
          f.ops.push_back(op);
        }
        k += 3;
        break;
      case Path::Op::kClose: {
        f.closed = true;
        const Point start = f.points.empty() ? Point{} : f.points.front();
        finish();
        // What follows a close starts at the figure's start.
        f.points.push_back(start);
        f.closed = false;
        break;
      }
    }
  }
  if (!f.ops.empty() || f.closed) finish();
}

// Appends the flattened cubic p0 c1 c2 p3 (p0 already there) to `out`.
void Flatten(Point p0, Point c1, Point c2, Point p3, double tolerance, int depth, std::vector<Point>* out) {
  // The control points' distance from the chord bounds the curve's.
  const double dx = p3.x - p0.x, dy = p3.y - p0.y;
  const double d1 = std::fabs((c1.x - p3.x) * dy - (c1.y - p3.y) * dx);
  const double d2 = std::fabs((c2.x - p3.x) * dy - (c2.y - p3.y) * dx);
  const double chord2 = dx * dx + dy * dy;
  const double flat = (d1 + d2) * (d1 + d2);
  if (depth >= 10 || !std::isfinite(flat) ||
      (chord2 > 0 ? flat <= tolerance * tolerance * chord2
                  : std::max(std::hypot(c1.x - p0.x, c1.y - p0.y), std::hypot(c2.x - p0.x, c2.y - p0.y)) <=
                        tolerance)) {
    out->push_back(p3);
    return;
  }
  auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const Point a = mid(p0, c1), b = mid(c1, c2), c = mid(c2, p3);
  const Point ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
  Flatten(p0, a, ab, m, tolerance, depth + 1, out);
  Flatten(m, bc, c, p3, tolerance, depth + 1, out);
}

}  // namespace

bool HasDashes(const Stroke& stroke) {
  if (stroke.dashes.empty()) return false;
  double sum = 0;
  for (double d : stroke.dashes) {
    if (!(d >= 0) || !std::isfinite(d)) return false;
    sum += d;
  }
  return sum > 0 && std::isfinite(sum) && std::isfinite(stroke.dashOffset);
}

bool NeedsOwnCaps(const Stroke& stroke) {
  if (stroke.startCap == LineCap::kTriangle || stroke.endCap == LineCap::kTriangle ||
      stroke.startCap != stroke.endCap)
    return true;
  return HasDashes(stroke) && (stroke.dashCap == LineCap::kTriangle || stroke.dashCap != stroke.startCap);
}

void FigureEnds(const Path& path, const Stroke& stroke, std::vector<StrokeEnd>* ends) {
  ForEachFigure(path, [&](const Figure& f) {
    if (f.closed || f.ops.empty()) return;
    const std::vector<Point>& p = f.points;
    Point startOut{-1, 0}, endOut{1, 0};
    for (size_t i = 1; i < p.size(); ++i)
      if (Direction(p[i], p[0], &startOut)) break;
    for (size_t i = p.size() - 1; i-- > 0;)
      if (Direction(p[i], p.back(), &endOut)) break;
    double length = 0;
    for (size_t i = 1; i < p.size(); ++i) length += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    ends->push_back({p.front(), startOut, stroke.startCap, length});
    ends->push_back({p.back(), endOut, stroke.endCap, length});
  });
}

bool DashPieces(const Path& path, const Stroke& stroke, double tolerance, Path* dashes,
                std::vector<StrokeEnd>* ends) {
  if (!HasDashes(stroke)) return false;
  const double width = stroke.width;
  std::vector<double> pattern;
  for (double d : stroke.dashes) pattern.push_back(d * width);
  if (pattern.size() % 2) pattern.insert(pattern.end(), pattern.begin(), pattern.end());
  double sum = 0;
  for (double d : pattern) sum += d;
  if (!(sum > 0) || !std::isfinite(sum)) return false;
  double offset = std::fmod(stroke.dashOffset * width, sum);
  if (offset < 0) offset += sum;
  if (!(tolerance > 0)) tolerance = 0.01;

  struct Piece {
    std::vector<Point> points;
    StrokeEnd start, end;
    double length = 0;
  };
  std::vector<Point> line;
  std::vector<Piece> pieces;
  size_t count = 0;  // dashes and points so far
  bool ok = true;
  ForEachFigure(path, [&](const Figure& f) {
    if (f.ops.empty() || !ok) return;
    // The figure as a polyline.
    line.assign(1, f.points[0]);
    size_t k = 1;
    for (Path::Op op : f.ops) {
      if (op == Path::Op::kLine) {
        line.push_back(f.points[k]);
        k += 1;
      } else {
        Flatten(f.points[k - 1], f.points[k], f.points[k + 1], f.points[k + 2], tolerance, 0, &line);
        k += 3;
      }
    }
    if (f.closed && !Same(line.back(), line.front())) line.push_back(line.front());
    count += line.size();
    if (count > kMaxPieces) {
      ok = false;
      return;
    }
    // Each pass of the pattern starts pattern.size() / 2 dashes: a figure
    // that would start more than are left is refused before it is walked.
    double along = 0;
    for (size_t i = 1; i < line.size(); ++i) {
      const double length = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
      if (std::isfinite(length)) along += length;
    }
    if (!(along / sum * double(pattern.size() / 2) <= double(kMaxPieces - count))) {
      ok = false;
      return;
    }
    // Where the pattern stands at the figure's start.
    size_t index = 0;
    double left = pattern[0];
    for (double skip = offset; skip > 0;) {
      if (skip >= left) {
        skip -= left;
        index = (index + 1) % pattern.size();
        left = pattern[index];
      } else {
        left -= skip;
        skip = 0;
      }
    }
    pieces.clear();
    bool open = false;     // a dash is being drawn
    bool pending = false;  // a dash starts where the next segment does
    Point dir{1, 0};
    for (size_t i = 1; i < line.size(); ++i)
      if (Direction(line[i - 1], line[i], &dir)) break;
    const LineCap startCap = stroke.startCap, endCap = stroke.endCap;
    auto startDash = [&](Point at, LineCap cap) {
      if (++count > kMaxPieces) ok = false;
      pieces.push_back({{at}, {at, {-dir.x, -dir.y}, cap}, {}});
      open = true;
    };
    auto endDash = [&](Point at, LineCap cap) {
      pieces.back().end = {at, dir, cap};
      open = false;
    };
    if (index % 2 == 0) {
      startDash(line[0], startCap);
    }
    for (size_t i = 1; i < line.size(); ++i) {
      const Point a = line[i - 1], b = line[i];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (!(length > 0) || !std::isfinite(length)) continue;
      dir = {(b.x - a.x) / length, (b.y - a.y) / length};
      const bool last = i + 1 == line.size();
      if (pending) {
        startDash(a, stroke.dashCap);
        pending = false;
      }
      double at = 0;
      while (ok) {
        const double step = std::min(left, length - at);
        at += step;
        left -= step;
        const Point p = at >= length ? b : Point{a.x + dir.x * at, a.y + dir.y * at};
        if (open && step > 0) {
          pieces.back().points.push_back(p);
          pieces.back().length += step;
          if (++count > kMaxPieces) ok = false;
        }
        if (left > 0) break;  // the segment ends inside this entry of the pattern
        // This entry ends here and the next begins.
        const bool atEnd = last && at >= length;
        if (index % 2 == 0) {
          if (!open) {
            startDash(p, stroke.dashCap);  // a dash of no length: its start's cap both ways
            endDash(p, stroke.dashCap);
          } else if (pieces.back().length == 0) {
            endDash(p, pieces.back().start.cap);
          } else {
            endDash(p, atEnd ? endCap : stroke.dashCap);
          }
        } else if (at < length) {
          startDash(p, stroke.dashCap);
        } else if (!last) {
          pending = true;  // a dash from the corner: its cap faces the next segment
        }
        index = (index + 1) % pattern.size();
        left = pattern[index];
        if (at >= length) break;
      }
    }
    if (!ok) return;
    if (open) endDash(line.back(), endCap);
    for (const Piece& piece : pieces) {
      dashes->ops.push_back(Path::Op::kMove);
      dashes->points.push_back(piece.points[0]);
      // A dash of no length stays one point: only its caps show.
      for (size_t i = 1; i < piece.points.size(); ++i) {
        dashes->ops.push_back(Path::Op::kLine);
        dashes->points.push_back(piece.points[i]);
      }
      StrokeEnd start = piece.start, end = piece.end;
      start.behind = end.behind = piece.length;
      ends->push_back(start);
      ends->push_back(end);
    }
  });
  return ok;
}

void AppendCapShapes(const std::vector<StrokeEnd>& ends, double halfWidth, double overlap, Path* out) {
  const double h = halfWidth;
  for (const StrokeEnd& e : ends) {
    const Point o = e.out, n{-o.y * h, o.x * h};  // out of the line, across it
    const Point at = e.at;
    auto add = [&](Path::Op op, Point p) {
      out->ops.push_back(op);
      out->points.push_back(p);
    };
    const double reach = std::max(0.0, std::min(overlap, e.behind));
    const Point back{at.x - o.x * reach, at.y - o.y * reach};
    switch (e.cap) {
      case LineCap::kFlat: continue;
      case LineCap::kSquare:
        add(Path::Op::kMove, {back.x + n.x, back.y + n.y});
        add(Path::Op::kLine, {at.x + n.x + o.x * h, at.y + n.y + o.y * h});
        add(Path::Op::kLine, {at.x - n.x + o.x * h, at.y - n.y + o.y * h});
        add(Path::Op::kLine, {back.x - n.x, back.y - n.y});
        break;
      case LineCap::kTriangle:
        add(Path::Op::kMove, {back.x + n.x, back.y + n.y});
        add(Path::Op::kLine, {at.x + n.x, at.y + n.y});
        add(Path::Op::kLine, {at.x + o.x * h, at.y + o.y * h});
        add(Path::Op::kLine, {at.x - n.x, at.y - n.y});
        add(Path::Op::kLine, {back.x - n.x, back.y - n.y});
        break;
      case LineCap::kRound: {
        // Half a disc beyond the end: two quarter circles.
        constexpr double k = 0.5522847498307936;
        const Point tip{at.x + o.x * h, at.y + o.y * h};
        add(Path::Op::kMove, {back.x + n.x, back.y + n.y});
        add(Path::Op::kLine, {at.x + n.x, at.y + n.y});
        out->ops.push_back(Path::Op::kCubic);
        out->points.insert(out->points.end(), {{at.x + n.x + o.x * h * k, at.y + n.y + o.y * h * k},
                                               {tip.x + n.x * k, tip.y + n.y * k},
                                               tip});
        out->ops.push_back(Path::Op::kCubic);
        out->points.insert(out->points.end(), {{tip.x - n.x * k, tip.y - n.y * k},
                                               {at.x - n.x + o.x * h * k, at.y - n.y + o.y * h * k},
                                               {at.x - n.x, at.y - n.y}});
        add(Path::Op::kLine, {back.x - n.x, back.y - n.y});
        break;
      }
    }
    out->ops.push_back(Path::Op::kClose);
  }
}

}  // namespace xpsdraw
