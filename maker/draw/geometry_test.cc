#include "maker/draw/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The scanner against the C library's strtod (the test runs in the "C"
// locale): equal to the last bit where the digits fit a double exactly and
// the power of ten is exact (every number a producer writes for a page),
// within two units in the last place beyond.
TEST(NumberTest, MatchesStrtod) {
  const struct {
    const char* text;
    bool exact;
  } cases[] = {
      {"0", true},   {"-0", true},  {"+7", true},  {"123", true},  {"816.96", true},  {"0.1", true},
      {"0.3", true}, {"-.5", true}, {"5.", true},  {"1e0", true},  {"1E+22", true},   {"2.5e-3", true},
      {"-1e-22", true}, {"0.000001", true}, {"1122.5199999", true}, {"9007199254740991", true},
      {"0.007812500", true}, {"000123.4500", true}, {"3.14159265358979", true}, {"1e-5", true},
      {"96e-2", true}, {"12345678901234567890", false},  // past 19 digits: the rest scale the value
      {"0.12345678901234567890123", false}, {"1e23", false}, {"1.7976931348623157e308", false},
      {"4.9e-324", false}, {"1e-30", false}, {"-1.0e-22", false}, {"2.2250738585072014e-308", false}, {"123456789012345678", false},
  };
  for (const auto& c : cases) {
    double v = -1;
    ASSERT_TRUE(ParseNumber(c.text, std::strlen(c.text), &v)) << c.text;
    const double expected = std::strtod(c.text, nullptr);
    if (c.exact) {
      EXPECT_EQ(v, expected) << c.text;
      EXPECT_EQ(std::signbit(v), std::signbit(expected)) << c.text;
    } else {
      const double near = std::nextafter(std::nextafter(expected, v), v);
      EXPECT_TRUE(v == expected || (v > expected ? v <= near : v >= near)) << c.text << " " << v;
    }
  }
  // Coordinates as producers write them (0 to 6 decimals, signs), read one
  // after another through every separator: each equals strtod's.
  uint64_t seed = 12345;
  std::string text;
  std::vector<double> expected;
  const char* separators[] = {" ", ",", "\t", "\r\n", " , "};
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const double value = static_cast<double>(seed >> 40) / 1000.0 - 8000.0;
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", static_cast<int>((seed >> 20) % 7), value);
    expected.push_back(std::strtod(number, nullptr));
    text += number;
    text += separators[(seed >> 12) % 5];
  }
  NumberScanner scanner(text);
  for (size_t i = 0; i < expected.size(); ++i) {
    double v;
    ASSERT_TRUE(scanner.Number(&v)) << i;
    ASSERT_EQ(v, expected[i]) << i;
  }
  EXPECT_TRUE(scanner.AtEnd());
  // Not numbers: nothing is read, and the scanner stays before the token.
  for (const char* bad : {"-", "+", ".", "-.", "e5", "Z", "-e1"}) {
    NumberScanner s(bad, std::strlen(bad));
    double v;
    EXPECT_FALSE(s.Number(&v)) << bad;
    EXPECT_EQ(s.position(), bad) << bad;
  }
  // An exponent without digits is not part of the number.
  NumberScanner e("2e+ 3", 5);
  double v;
  ASSERT_TRUE(e.Number(&v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(e.Peek(), 'e');
}

}  // namespace
}  // namespace xpsdraw
