#include "maker/draw/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "maker/draw/testing/recording_device.h"

namespace xpsdraw {
namespace {

struct DataCase {
  const char* data;
  const char* path;  // PathText of the result
  bool ok = true;
};

std::string Parse(const std::string& data, bool* ok, std::string* error, size_t maxPoints = 1000) {
  Path path;
  PathSink sink(&path, maxPoints);
  *ok = ParsePathData(data, &sink, &path.fillRule, error);
  return PathText(path);
}

TEST(PathDataTest, AbbreviatedSyntax) {
  const DataCase cases[] = {
      {"M 0,0 L 10,0 10,10 Z", "evenodd M 0,0 L 10,0 L 10,10 Z"},
      {"F1 M0,0L10,0", "nonzero M 0,0 L 10,0"},
      {"F0 M 1 2 3 4", "evenodd M 1,2 L 3,4"},  // points after a move are lines
      {"m 10,10 h 5 v 5 l -5,0 z", "evenodd M 10,10 L 15,10 L 15,15 L 10,15 Z"},
      {"M 10,10 H 0 V 0", "evenodd M 10,10 L 0,10 L 0,0"},
      // After a close, the next segment starts at the figure's start.
      {"M 5,5 L 6,5 Z L 7,7", "evenodd M 5,5 L 6,5 Z M 5,5 L 7,7"},
      {"M 0,0 C 1,2 3,4 5,6", "evenodd M 0,0 C 1,2 3,4 5,6"},
      // S reflects the last control point of the curve before it.
      {"M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0", "evenodd M 0,0 C 0,10 10,10 10,0 C 10,-10 20,-10 20,0"},
      {"M 0,0 S 5,5 10,0", "evenodd M 0,0 C 0,0 5,5 10,0"},
      // Q becomes a cubic with the control points at two thirds.
      {"M 0,0 Q 3,3 6,0", "evenodd M 0,0 C 2,2 4,2 6,0"},
      {"M 0,0 Q 3,3 6,0 T 12,0", "evenodd M 0,0 C 2,2 4,2 6,0 C 8,-2 10,-2 12,0"},
      {"M .5,-.5e1 L 1e2,+2E-1", "evenodd M 0.5,-5 L 100,0.2"},
      // A clockwise half circle from (0,0) to (20,0) passes over the top
      // (y down): two quarter arcs.
      {"M 0,0 A 10,10 0 0 1 20,0", "evenodd M 0,0 C 0,-5.523 4.477,-10 10,-10 C 15.523,-10 20,-5.523 20,0"},
      {"M 0,0 A 10,10 0 0 0 20,0", "evenodd M 0,0 C 0,5.523 4.477,10 10,10 C 15.523,10 20,5.523 20,0"},
      // Radii too small grow to fit; zero radii make a line; an arc to its
      // own start is nothing.
      {"M 0,0 A 1,1 0 0 1 20,0", "evenodd M 0,0 C 0,-5.523 4.477,-10 10,-10 C 15.523,-10 20,-5.523 20,0"},
      {"M 0,0 A 0,5 0 0 1 20,0", "evenodd M 0,0 L 20,0"},
      {"M 3,3 A 5,5 0 1 1 3,3", "evenodd M 3,3"},
      {"", "evenodd"},
      // Faults: what was read before stays.
      {"M 0,0 L 10", "evenodd M 0,0", false},
      {"10,10", "evenodd", false},
      {"M 0,0 X 1,1", "evenodd M 0,0", false},
      {"F2 M 0,0", "evenodd", false},
  };
  for (const DataCase& c : cases) {
    bool ok;
    std::string error;
    EXPECT_EQ(Parse(c.data, &ok, &error), c.path) << c.data;
    EXPECT_EQ(ok, c.ok) << c.data << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.data;
    }
  }
}

// An arc whose end lies so far away that its radii or centre overflow is
// drawn as a line to its end (it was a curve of points that are not numbers,
// from a segment count the arc's angle, not a number, gave).
TEST(PathDataTest, ArcBeyondTheNumbersIsALine) {
  const char* const cases[] = {"M 0,0 A 1,1 0 0 1 1e300,0", "M 0,0 A 1,1 0 0 1 1e308,1e308",
                               "M -1e308,0 A 1,1 0 0 1 1e308,0"};
  for (const char* data : cases) {
    Path path;
    PathSink sink(&path, 100);
    std::string error;
    ASSERT_TRUE(ParsePathData(data, &sink, &path.fillRule, &error)) << data;
    ASSERT_EQ(path.ops.size(), 2u) << data << ": " << PathText(path);
    EXPECT_EQ(path.ops[1], Path::Op::kLine) << data;
    EXPECT_EQ(path.points[1].x, sink.current().x) << data;
    for (const Point& p : path.points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << data;
  }
}

TEST(PathDataTest, PointCapBoundsTheWork) {
  // Far more segments than a path may hold: parsing stops at the cap with
  // a fault instead of growing the path.
  std::string data = "M 0,0";
  for (int i = 0; i < 200000; ++i) data += " L 1,1";
  Path path;
  PathSink sink(&path, 5000);
  std::string error;
  EXPECT_FALSE(ParsePathData(data, &sink, &path.fillRule, &error));
  EXPECT_TRUE(sink.Overflowed());
  EXPECT_LE(path.points.size(), 5000u);
  EXPECT_LE(path.points.capacity(), 8192u);
}

TEST(PathDataTest, TransformAppliesToEveryPoint) {
  Path path;
  PathSink sink(&path, 100);
  sink.SetTransform({2, 0, 0, 3, 10, 20});
  std::string error;
  ASSERT_TRUE(ParsePathData("M 1,1 C 1,2 2,2 2,1", &sink, &path.fillRule, &error));
  EXPECT_EQ(PathText(path), "evenodd M 12,23 C 12,26 14,26 14,23");
}

TEST(NumberTest, WholeValues) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"1.5", true, 1.5},   {" -2e3 ", true, -2000}, {"0.1", true, 0.1}, {"25.4", true, 25.4},
               {"1,", false, 0},     {"abc", false, 0},       {"", false, 0},     {"1e999", false, 0},
               {"007", true, 7},     {"-.25", true, -0.25}};
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseNumber(c.text, std::strlen(c.text), &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  Matrix m;
  EXPECT_TRUE(ParseMatrix("1,0,0,1,5.5,-3", &m));
  EXPECT_EQ(MatrixText(m), "1 0 0 1 5.5 -3");
  EXPECT_FALSE(ParseMatrix("1,0,0,1,5", &m));
  EXPECT_FALSE(ParseMatrix("1,0,0,1,5,6,7", &m));
}

}  // namespace
}  // namespace xpsdraw
