#include "filters/finisher/finisher_markup.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// printf into UTF-16 text; the formats here produce ASCII only.
std::u16string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> narrow(length > 0 ? length + 1 : 1);
  std::vsnprintf(narrow.data(), narrow.size(), format, again);
  va_end(again);
  return std::u16string(narrow.begin(), narrow.begin() + (length > 0 ? length : 0));
}

// Inset of the cut-out marks from the edge of the printable area, and the
// stroke thickness, in XPS units.
constexpr float kMarkInset = 0.64f;
constexpr float kMarkThickness = 0.32f;

std::u16string Segment(char direction, float x, float y, float length) {
  return FormatText("M %.2f,%.2f %c %.2f ", x, y, direction, length);
}

}  // namespace

std::u16string TransformMatrixText(int rotate, int mirrorCode, float width, float height) {
  const double w = width, h = height;
  if (rotate == 1) {
    switch (mirrorCode) {
      case 0: return FormatText("\"0,1,-1,0,%.2f,0\"", h);
      case 1: return FormatText("\"0,-1,-1,0,%.2f,%.2f\"", h, w);
      case 2: return FormatText("\"0,1,1,0,0,0\"");
      default: return FormatText("\"0,-1,1,0,0,%.2f\"", w);
    }
  }
  switch (mirrorCode) {
    case 1: return FormatText("\"-1,0,0,1,%.2f,0\"", w);
    case 2: return FormatText("\"1,0,0,-1,0,%.2f\"", h);
    case 3: return FormatText("\"-1,0,0,-1,%.2f,%.2f\"", w, h);
    default: return FormatText("\"1,0,0,1,0,0\"");
  }
}

std::u16string ClipCanvasStartTag(const PrintableArea& area) {
  const double x = area.x, y = area.y, w = area.width, h = area.height;
  return FormatText("<Canvas Clip=\"M %.2f,%.2f h %.2f v %.2f h -%.2f v -%.2f z\" >", x, y, w, h, w, h);
}

std::u16string CutOutMarksPath(const PrintableArea& area) {
  const float x0 = area.x + kMarkInset;
  const float y0 = area.y + kMarkInset;
  const float w = area.width - 2 * kMarkInset;
  const float h = area.height - 2 * kMarkInset;
  const float tw = w / 15;
  const float th = h / 15;
  const float x1 = x0 + w;
  const float y1 = y0 + h;
  const float midY = y0 + h / 2 - th / 2;
  const float midX = x0 + w / 2 - tw / 2;

  std::u16string path = FormatText("<Path Stroke=\"#000000\" StrokeThickness=\"%.2f\" Data=\"",
                                   static_cast<double>(kMarkThickness));
  path += Segment('v', x0, y0, th);
  path += Segment('h', x0, y0, tw);
  path += Segment('v', x1, y0, th);
  path += Segment('h', x1, y0, -tw);
  path += Segment('v', x0, y1, -th);
  path += Segment('h', x0, y1, tw);
  path += Segment('v', x1, y1, -th);
  path += Segment('h', x1, y1, -tw);
  path += Segment('v', x0, midY, th);
  path += Segment('v', x1, midY, th);
  path += Segment('h', midX, y0, tw);
  path += Segment('h', midX, y1, tw);
  path += u"\" />";
  return path;
}
