// A Device that writes every call it receives as one line of text, for
// tests of what the page builder draws. Numbers are written with at most
// three decimals (trailing zeros dropped); colours as r,g,b,a in 0..255.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

// Turns drawing calls into lines of text that a test can compare with expected strings. The free
// functions format paths, colours, matrices, rectangles and brushes on top of the number
// formatter, and the device joins their results into one line per call, kept in call order. A
// visual brush adds the lines of its own content after the call that uses it, recorded by a second
// device. Nothing is drawn, and the nesting of pages, saves and groups is not checked.
inline std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  std::string s(text);
  // Only text with a decimal point is trimmed, and the point stops the loop: 100.000 loses its
  // three zeros, then the point, and stays 100.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0004 prints as -0.000 and is trimmed to -0, which would not compare
  // equal to 0.
  if (s == "-0") s = "0";
  return s;
}

inline std::string PathText(const Path& path) {
  std::string out = path.fillRule == FillRule::kNonZero ? "nonzero" : "evenodd";
  size_t p = 0;
  // Takes the next point, so points are used up in the order of the ops: one for a move or a line,
  // three for a cubic, none for a close. The index is not checked: the path must hold as many
  // points as its ops ask for.
  auto point = [&] {
    const Point& q = path.points[p++];
    out += " " + Num(q.x) + "," + Num(q.y);
  };
  for (Path::Op op : path.ops) {
    switch (op) {
      case Path::Op::kMove: out += " M"; point(); break;
      case Path::Op::kLine: out += " L"; point(); break;
      case Path::Op::kCubic: out += " C"; point(); point(); point(); break;
      case Path::Op::kClose: out += " Z"; break;
    }
  }
  return out;
}

inline std::string ColorText(const Color& c) {
  // Rounded to whole steps before printing: a channel of 0.5 is 127.5 and is written as 128.
  return Num(std::round(c.r * 255)) + "," + Num(std::round(c.g * 255)) + "," + Num(std::round(c.b * 255)) + "," +
         Num(std::round(c.a * 255));
}

inline std::string MatrixText(const Matrix& m) {
  return Num(m.xx) + " " + Num(m.xy) + " " + Num(m.yx) + " " + Num(m.yy) + " " + Num(m.x0) + " " + Num(m.y0);
}

inline std::string RectText(const Rect& r) {
  return Num(r.x) + "," + Num(r.y) + "," + Num(r.width) + "," + Num(r.height);
}

inline std::string BrushText(const Brush& b) {
  std::string out;
  switch (b.kind) {
    case Brush::Kind::kSolid: out = "solid(" + ColorText(b.color) + ")"; break;
    case Brush::Kind::kLinear:
    case Brush::Kind::kRadial: {
      // Indexed by the enum's value, so the names must stand in the enum's order; the same holds
      // for the tile, cap and join names below.
      static const char* kSpread[] = {"pad", "reflect", "repeat"};
      if (b.kind == Brush::Kind::kLinear)
        out = "linear(" + Num(b.start.x) + "," + Num(b.start.y) + " " + Num(b.end.x) + "," + Num(b.end.y);
      else
        out = "radial(" + Num(b.center.x) + "," + Num(b.center.y) + " " + Num(b.origin.x) + "," + Num(b.origin.y) +
              " " + Num(b.radiusX) + "," + Num(b.radiusY);
      out += std::string(" ") + kSpread[static_cast<int>(b.spread)] + (b.linearRgb ? " scrgb" : "");
      for (const GradientStop& s : b.stops) out += " " + Num(s.offset) + ":" + ColorText(s.color);
      out += ")";
      break;
    }
    case Brush::Kind::kImage:
    case Brush::Kind::kVisual: {
      static const char* kTile[] = {"none", "tile", "flipx", "flipy", "flipxy"};
      out = b.kind == Brush::Kind::kImage ? "image(" : "visual(";
      // The pixel size appears only when the brush holds an image; otherwise the text goes
      // straight on to the viewbox.
      if (b.image)
        out += std::to_string(b.image->width) + "x" + std::to_string(b.image->height) + (b.image->grey ? " grey" : "") +
               " ";
      out += RectText(b.viewbox) + " " + RectText(b.viewport) + " " + kTile[static_cast<int>(b.tileMode)] + ")";
      break;
    }
  }
  // An identity transform and an opacity of 1 are left out, so expected strings name them only
  // where they matter.
  if (!b.transform.IsIdentity()) out += " transform " + MatrixText(b.transform);
  if (b.opacity != 1) out += " opacity " + Num(b.opacity);
  return out;
}

class RecordingDevice : public Device {
 public:
  std::vector<std::string> calls;
  // What BeginPage answers. The page line is recorded even when this is false, so a test can see
  // the refused call.
  bool acceptPage = true;
  // When set, a visual brush's content is drawn (and recorded, indented
  // with "| ") where it is used.
  bool drawVisuals = true;

  bool BeginPage(double width, double height) override {
    calls.push_back("page " + Num(width) + " " + Num(height));
    return acceptPage;
  }
  bool EndPage() override {
    calls.push_back("endpage");
    return true;
  }
  void Save() override { calls.push_back("save"); }
  void Restore() override { calls.push_back("restore"); }
  void Transform(const Matrix& m) override { calls.push_back("transform " + MatrixText(m)); }
  void Clip(const Path& path) override { calls.push_back("clip " + PathText(path)); }
  void BeginGroup(double opacity, const Brush* mask, const Rect& bounds) override {
    calls.push_back("group " + Num(opacity) + (mask ? " mask " + BrushText(*mask) : std::string()) + " bounds " +
                    RectText(bounds));
    // The mask's content comes right after the group line, ahead of whatever is drawn inside the
    // group.
    if (mask) Visual(*mask);
  }
  void EndGroup() override { calls.push_back("endgroup"); }
  void Fill(const Path& path, const Brush& brush) override {
    calls.push_back("fill " + PathText(path) + " " + BrushText(brush));
    Visual(brush);
  }
  void StrokePath(const Path& path, const Stroke& s, const Brush& brush) override {
    static const char* kCap[] = {"flat", "square", "round", "triangle"};
    static const char* kJoin[] = {"miter", "bevel", "round"};
    std::string line = "stroke " + PathText(path) + " width " + Num(s.width) + " caps " +
                       kCap[static_cast<int>(s.startCap)] + "," + kCap[static_cast<int>(s.endCap)] + "," +
                       kCap[static_cast<int>(s.dashCap)] + " join " + kJoin[static_cast<int>(s.join)] + " miter " +
                       Num(s.miterLimit);
    // Without dashes the offset is not written either, so a stroke that has only an offset looks
    // like a plain one.
    if (!s.dashes.empty()) {
      line += " dashes";
      for (double d : s.dashes) line += " " + Num(d);
      line += " offset " + Num(s.dashOffset);
    }
    calls.push_back(line + " " + BrushText(brush));
    Visual(brush);
  }
  void FillGlyphs(const GlyphRun& run, const Brush& brush) override {
    std::string line = "glyphs font " + (run.font ? run.font->partName : std::string("none")) + " size " +
                       Num(run.emSize);
    if (run.sideways) line += " sideways";
    if (run.rtl) line += " rtl";
    if (run.boldSimulation) line += " bold";
    if (run.italicSimulation) line += " italic";
    // Glyph index, origin, then the start and length of its text: glyph 36 at 10,20.5 for the
    // first character is 36@10,20.5[0+1].
    for (const GlyphRun::Glyph& g : run.glyphs)
      line += " " + std::to_string(g.index) + "@" + Num(g.origin.x) + "," + Num(g.origin.y) + "[" +
              std::to_string(g.textBegin) + "+" + std::to_string(g.textLength) + "]";
    std::string text;
    // One question mark per UTF-16 unit outside ASCII, so a surrogate pair gives two.
    for (char16_t c : run.text) text += c < 0x80 ? static_cast<char>(c) : '?';
    calls.push_back(line + " text \"" + text + "\" " + BrushText(brush));
  }
  std::vector<DrawProblem> TakeProblems() override { return {}; }

  std::string Text() const {
    std::string out;
    for (const std::string& c : calls) out += c + "\n";
    return out;
  }

 private:
  // Runs the brush's callback on a fresh recorder and copies its lines with the prefix. The inner
  // recorder draws visuals by default, so a visual within a visual gets the prefix twice.
  void Visual(const Brush& brush) {
    if (!drawVisuals || brush.kind != Brush::Kind::kVisual || !brush.visual) return;
    RecordingDevice inner;
    brush.visual(inner);
    for (const std::string& c : inner.calls) calls.push_back("| " + c);
  }
};

}  // namespace xpsdraw
