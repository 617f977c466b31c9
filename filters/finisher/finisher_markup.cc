#include "filters/finisher/finisher_markup.h"

#include <algorithm>
#include <cmath>

namespace {

// Where a matrix offset comes from: the page's width or height, or nothing.
enum class Offset { kZero, kWidth, kHeight };

// The page matrix: integer factors and offsets by the page size.
struct PageMatrix {
  int m11, m12, m21, m22;
  Offset dx, dy;
};

// The turn (rotate 1: a quarter turn clockwise, the page becoming H wide)
// combined with the mirror; the offsets bring the page back into view.
PageMatrix FinisherMatrix(int rotate, int mirrorCode) {
  if (rotate == 1) {
    switch (mirrorCode) {
      case 0: return {0, 1, -1, 0, Offset::kHeight, Offset::kZero};
      case 1: return {0, -1, -1, 0, Offset::kHeight, Offset::kWidth};
      case 2: return {0, 1, 1, 0, Offset::kZero, Offset::kZero};
      default: return {0, -1, 1, 0, Offset::kZero, Offset::kWidth};
    }
  }
  switch (mirrorCode) {
    case 1: return {-1, 0, 0, 1, Offset::kWidth, Offset::kZero};
    case 2: return {1, 0, 0, -1, Offset::kZero, Offset::kHeight};
    case 3: return {-1, 0, 0, -1, Offset::kWidth, Offset::kHeight};
    default: return {1, 0, 0, 1, Offset::kZero, Offset::kZero};
  }
}

float OffsetValue(Offset offset, float width, float height) {
  return offset == Offset::kWidth ? width : offset == Offset::kHeight ? height : 0.0f;
}

// A zero offset is written "0", a page dimension with two decimals.
void AppendOffset(CWideBuffer& out, Offset offset, float width, float height) {
  if (offset == Offset::kZero) {
    out.Append(u'0');
  } else {
    out.AppendFormat(u"%.2f", OffsetValue(offset, width, height));
  }
}

// Inset of the cut-out marks from the edge of the printable area, and their
// stroke thickness, in XPS units.
constexpr float kMarkInset = 0.64f;
constexpr float kMarkThickness = 0.32f;

void AppendVertical(CWideBuffer& out, float x, float y, float length) {
  out.AppendFormat(u"M %.2f,%.2f v %.2f ", x, y, length);
}

void AppendHorizontal(CWideBuffer& out, float x, float y, float length) {
  out.AppendFormat(u"M %.2f,%.2f h %.2f ", x, y, length);
}

}  // namespace

void AppendTransformMatrix(CWideBuffer& out, int rotate, int mirrorCode, float width, float height) {
  const PageMatrix m = FinisherMatrix(rotate, mirrorCode);
  out.AppendFormat(u"\"%d,%d,%d,%d,", m.m11, m.m12, m.m21, m.m22);
  AppendOffset(out, m.dx, width, height);
  out.Append(u',');
  AppendOffset(out, m.dy, width, height);
  out.Append(u'"');
}

PageBox TransformPageBox(int rotate, int mirrorCode, float width, float height, const PageBox& box) {
  const PageMatrix m = FinisherMatrix(rotate, mirrorCode);
  const float dx = OffsetValue(m.dx, width, height);
  const float dy = OffsetValue(m.dy, width, height);
  // The factors are 0 or +-1: the image of the box is the box spanned by the
  // images of two opposite corners.
  const float x0 = m.m11 * box.x + m.m21 * box.y + dx;
  const float y0 = m.m12 * box.x + m.m22 * box.y + dy;
  const float x1 = m.m11 * (box.x + box.width) + m.m21 * (box.y + box.height) + dx;
  const float y1 = m.m12 * (box.x + box.width) + m.m22 * (box.y + box.height) + dy;
  return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

void AppendClipCanvasStartTag(CWideBuffer& out, const PrintableArea& area) {
  out.AppendFormat(u"<Canvas Clip=\"M %.2f,%.2f h %.2f v %.2f h -%.2f v -%.2f z\" >", area.x, area.y,
                   area.width, area.height, area.width, area.height);
}

void AppendCutOutMarks(CWideBuffer& out, const PrintableArea& area) {
  const float x0 = area.x + kMarkInset;
  const float y0 = area.y + kMarkInset;
  const float w = area.width - 2 * kMarkInset;
  const float h = area.height - 2 * kMarkInset;
  const float tw = w / 15;
  const float th = h / 15;
  const float x1 = x0 + w;
  const float y1 = y0 + h;

  out.AppendFormat(u"<Path Stroke=\"#000000\" StrokeThickness=\"%.2f\" Data=\"", kMarkThickness);
  AppendVertical(out, x0, y0, th);
  AppendHorizontal(out, x0, y0, tw);
  AppendVertical(out, x1, y0, th);
  AppendHorizontal(out, x1, y0, -tw);
  AppendVertical(out, x0, y1, -th);
  AppendHorizontal(out, x0, y1, tw);
  AppendVertical(out, x1, y1, -th);
  AppendHorizontal(out, x1, y1, -tw);
  AppendVertical(out, x0, y0 + h / 2 - th / 2, th);
  AppendVertical(out, x1, y0 + h / 2 - th / 2, th);
  AppendHorizontal(out, x0 + w / 2 - tw / 2, y0, tw);
  AppendHorizontal(out, x0 + w / 2 - tw / 2, y1, tw);
  out.Append(u"\" />");
}
