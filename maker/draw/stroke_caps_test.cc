#include "maker/draw/stroke_caps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace xpsdraw {
namespace {

Path Polyline(const std::vector<Point>& points, bool closed = false) {
  Path p;
  p.ops.push_back(Path::Op::kMove);
  p.points.push_back(points[0]);
  for (size_t i = 1; i < points.size(); ++i) {
    p.ops.push_back(Path::Op::kLine);
    p.points.push_back(points[i]);
  }
  if (closed) p.ops.push_back(Path::Op::kClose);
  return p;
}

char CapLetter(LineCap c) {
  switch (c) {
    case LineCap::kFlat: return 'F';
    case LineCap::kSquare: return 'S';
    case LineCap::kRound: return 'R';
    case LineCap::kTriangle: return 'T';
  }
  return '?';
}

// "x,y>dx,dy:C" for every end, rounded to whole units.
std::string Describe(const std::vector<StrokeEnd>& ends) {
  std::string out;
  for (const StrokeEnd& e : ends) {
    if (!out.empty()) out += ' ';
    out += std::to_string(std::lround(e.at.x)) + "," + std::to_string(std::lround(e.at.y)) + ">" +
           std::to_string(std::lround(e.out.x)) + "," + std::to_string(std::lround(e.out.y)) + ":" +
           CapLetter(e.cap);
  }
  return out;
}

TEST(StrokeCaps, WhichStrokesNeedCapsOfTheirOwn) {
  const struct {
    LineCap start, end, dash;
    std::vector<double> dashes;
    bool own;
  } cases[] = {
      {LineCap::kRound, LineCap::kRound, LineCap::kFlat, {}, false},  // the dash cap of no dashes
      {LineCap::kFlat, LineCap::kSquare, LineCap::kFlat, {}, true},
      {LineCap::kTriangle, LineCap::kTriangle, LineCap::kTriangle, {}, true},
      {LineCap::kSquare, LineCap::kSquare, LineCap::kSquare, {2, 1}, false},
      {LineCap::kSquare, LineCap::kSquare, LineCap::kRound, {2, 1}, true},
      {LineCap::kFlat, LineCap::kFlat, LineCap::kTriangle, {2, 1}, true},
      {LineCap::kFlat, LineCap::kFlat, LineCap::kRound, {0, 0}, false},  // dashes of no length: solid
  };
  for (const auto& c : cases) {
    Stroke s;
    s.startCap = c.start;
    s.endCap = c.end;
    s.dashCap = c.dash;
    s.dashes = c.dashes;
    EXPECT_EQ(NeedsOwnCaps(s), c.own) << CapLetter(c.start) << CapLetter(c.end) << CapLetter(c.dash);
  }
}

TEST(StrokeCaps, OpenFiguresHaveTheirStartAndEndCapsClosedOnesNone) {
  Stroke s;
  s.startCap = LineCap::kTriangle;
  s.endCap = LineCap::kRound;
  Path p = Polyline({{0, 0}, {10, 0}, {10, 10}});
  // A cubic: its ends face along its control points.
  p.ops.push_back(Path::Op::kMove);
  p.points.push_back({20, 0});
  p.ops.push_back(Path::Op::kCubic);
  p.points.insert(p.points.end(), {{20, 10}, {30, 10}, {40, 10}});
  const Path closed = Polyline({{0, 0}, {10, 0}, {10, 10}}, true);
  p.ops.insert(p.ops.end(), closed.ops.begin(), closed.ops.end());
  p.points.insert(p.points.end(), closed.points.begin(), closed.points.end());
  std::vector<StrokeEnd> ends;
  FigureEnds(p, s, &ends);
  EXPECT_EQ(Describe(ends), "0,0>-1,0:T 10,10>0,1:R 20,0>0,-1:T 40,10>1,0:R");
}

TEST(StrokeCaps, DashesTakeTheDashCapAndTheLinesEndsTheirOwn) {
  const struct {
    const char* what;
    Path path;
    std::vector<double> dashes;
    double offset;
    const char* ends;
  } cases[] = {
      // Width 2: dashes 4 long, gaps 2; the last dash cut off by the end.
      {"a line", Polyline({{0, 0}, {15, 0}}), {2, 1}, 0,
       "0,0>-1,0:S 4,0>1,0:T 6,0>-1,0:T 10,0>1,0:T 12,0>-1,0:T 15,0>1,0:R"},
      // Starting inside a gap: no dash at the start.
      {"an offset", Polyline({{0, 0}, {10, 0}}), {2, 1}, 2.5, "1,0>-1,0:T 5,0>1,0:T 7,0>-1,0:T 10,0>1,0:R"},
      // A dash that starts at a corner faces the segment it runs along.
      {"a corner", Polyline({{0, 0}, {6, 0}, {6, 6}}), {2, 1}, 0, "0,0>-1,0:S 4,0>1,0:T 6,0>0,-1:T 6,4>0,1:T"},
      // Dashes of no length: points, each with its start's cap both ways
      // (the first: the line's start cap).
      {"dots", Polyline({{0, 0}, {9, 0}}), {0, 2}, 0, "0,0>-1,0:S 0,0>1,0:S 4,0>-1,0:T 4,0>1,0:T 8,0>-1,0:T 8,0>1,0:T"},
      // A closed figure is dashed from its start round to it, with the
      // line's caps there.
      {"a closed square", Polyline({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true), {2, 1}, 0,
       "0,0>-1,0:S 4,0>1,0:T 4,2>0,-1:T 2,4>-1,0:T 0,4>0,1:T 0,0>0,-1:R"},
  };
  for (const auto& c : cases) {
    Stroke s;
    s.width = 2;
    s.startCap = LineCap::kSquare;
    s.endCap = LineCap::kRound;
    s.dashCap = LineCap::kTriangle;
    s.dashes = c.dashes;
    s.dashOffset = c.offset;
    Path dashes;
    std::vector<StrokeEnd> ends;
    ASSERT_TRUE(DashPieces(c.path, s, 0.01, &dashes, &ends)) << c.what;
    EXPECT_EQ(Describe(ends), c.ends) << c.what;
    size_t moves = 0;
    for (Path::Op op : dashes.ops) moves += op == Path::Op::kMove;
    EXPECT_EQ(moves * 2, ends.size()) << c.what << ": a figure for each dash";
  }
}

TEST(StrokeCaps, AStrokeOfTooManyDashesIsRefused) {
  Stroke s;
  s.width = 1;
  s.dashes = {1e-3, 1e-3};
  Path dashes;
  std::vector<StrokeEnd> ends;
  EXPECT_FALSE(DashPieces(Polyline({{0, 0}, {1e6, 0}}), s, 0.01, &dashes, &ends));
  // 220,000 dashes of a hairline, and the dashes of a line that runs half a
  // million units off the page.
  s.width = 0.1;
  EXPECT_FALSE(DashPieces(Polyline({{150, 120}, {190, 140}}), s, 0.01, &dashes, &ends));
  s.dashes = {2, 1};
  s.width = 3;
  EXPECT_FALSE(DashPieces(Polyline({{60, 10}, {100, 499990}}), s, 0.01, &dashes, &ends));
  EXPECT_TRUE(DashPieces(Polyline({{60, 10}, {100, 49999}}), s, 0.01, &dashes, &ends));
  s.width = 1;
  s.dashes = {0, 0};
  EXPECT_FALSE(DashPieces(Polyline({{0, 0}, {10, 0}}), s, 0.01, &dashes, &ends));
}

TEST(StrokeCaps, CapShapesReachBackNoFurtherThanTheLine) {
  // A square cap of a line 1 long, width 4: from 1 back (not 2) to 2 beyond.
  std::vector<StrokeEnd> ends = {{{10, 0}, {1, 0}, LineCap::kSquare, 1}, {{0, 0}, {-1, 0}, LineCap::kFlat, 1}};
  Path out;
  AppendCapShapes(ends, 2, 2, &out);
  ASSERT_EQ(out.ops.size(), 5u);  // the flat end adds nothing
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Point& p : out.points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  EXPECT_DOUBLE_EQ(x0, 9);
  EXPECT_DOUBLE_EQ(x1, 12);
  EXPECT_DOUBLE_EQ(y0, -2);
  EXPECT_DOUBLE_EQ(y1, 2);
}

}  // namespace
}  // namespace xpsdraw
