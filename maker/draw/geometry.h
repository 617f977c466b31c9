// Markup values the page builder reads: numbers, points, matrices and the
// abbreviated geometry syntax of Path Data and Clip ("F1 M 0,0 L 10,0 ...").
// Numbers are read without the C locale and without allocating; paths are
// appended to a caller's Path, whose buffers are reused from page to page.
#pragma once

#include <cstddef>
#include <string>

#include "maker/draw/device.h"

namespace xpsdraw {

// Reads numbers from a text, skipping the separators between them (white
// space and commas).
class NumberScanner {
 public:
  NumberScanner(const char* text, size_t length) : p_(text), end_(text + length) {}
  explicit NumberScanner(const std::string& text) : NumberScanner(text.data(), text.size()) {}
  // The next number; false (nothing consumed but separators) when the next
  // token is not a number or the text ended.
  bool Number(double* out);
  // Skips separators; the next character, or 0 at the end.
  char Peek();
  void Advance() { ++p_; }
  bool AtEnd() { return Peek() == 0; }
  const char* position() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

// A whole text that is one number ("1.5", " -2e3 "); false for anything else.
bool ParseNumber(const char* text, size_t length, double* out);
inline bool ParseNumber(const std::string& text, double* out) { return ParseNumber(text.data(), text.size(), out); }
// "x,y".
bool ParsePoint(const std::string& text, Point* out);
// "x,y,width,height" (a Viewbox or Viewport).
bool ParseRect(const std::string& text, Rect* out);
// "m11,m12,m21,m22,offsetX,offsetY".
bool ParseMatrix(const std::string& text, Matrix* out);

// The bounding box of `r` mapped through `m`.
Rect TransformRect(const Matrix& m, const Rect& r);
// The bounding box of a path's points (control points included).
Rect PathBounds(const Path& path);
Rect Intersect(const Rect& a, const Rect& b);

// Builds a Path from segments in user space: arcs and quadratic curves
// become cubics. `transform` (when set) is applied to every point as it is
// added. Stops adding once `maxPoints` points are held (Overflowed()).
class PathSink {
 public:
  PathSink(Path* path, size_t maxPoints) : path_(path), maxPoints_(maxPoints) {}
  void SetTransform(const Matrix& m) {
    transform_ = m;
    transformed_ = !m.IsIdentity();
  }
  void MoveTo(Point p);
  void LineTo(Point p);
  void QuadTo(Point c, Point p);
  void CubicTo(Point c1, Point c2, Point p);
  // An elliptical arc from the current point (SVG's endpoint form): radii,
  // x-axis rotation in degrees, large-arc and clockwise (positive-angle)
  // flags, end point.
  void ArcTo(double rx, double ry, double rotation, bool largeArc, bool clockwise, Point p);
  void Close();
  Point current() const { return current_; }
  bool Overflowed() const { return overflow_; }

 private:
  bool Room(size_t points);
  void AddPoint(Point p) { path_->points.push_back(transformed_ ? Apply(transform_, p) : p); }
  Path* path_;
  size_t maxPoints_;
  Matrix transform_;
  bool transformed_ = false;
  bool overflow_ = false;
  bool open_ = false;  // a figure was started
  Point current_, start_;
};

// The abbreviated geometry syntax, appended to `sink`'s path; the fill rule
// ("F0" even-odd, the default, "F1" non-zero) goes to `fillRule`. False with
// `error` set when the text is malformed (what was read before the fault is
// kept, as renderers draw it).
bool ParsePathData(const char* text, size_t length, PathSink* sink, FillRule* fillRule, std::string* error);
inline bool ParsePathData(const std::string& text, PathSink* sink, FillRule* fillRule, std::string* error) {
  return ParsePathData(text.data(), text.size(), sink, fillRule, error);
}

}  // namespace xpsdraw
