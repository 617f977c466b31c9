#include "filters/finisher/finisher_markup.h"

namespace {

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
  if (rotate == 1) {
    switch (mirrorCode) {
      case 0: return out.AppendFormat(u"\"0,1,-1,0,%.2f,0\"", height);
      case 1: return out.AppendFormat(u"\"0,-1,-1,0,%.2f,%.2f\"", height, width);
      case 2: return out.Append(u"\"0,1,1,0,0,0\"");
      default: return out.AppendFormat(u"\"0,-1,1,0,0,%.2f\"", width);
    }
  }
  switch (mirrorCode) {
    case 1: return out.AppendFormat(u"\"-1,0,0,1,%.2f,0\"", width);
    case 2: return out.AppendFormat(u"\"1,0,0,-1,0,%.2f\"", height);
    case 3: return out.AppendFormat(u"\"-1,0,0,-1,%.2f,%.2f\"", width, height);
    default: return out.Append(u"\"1,0,0,1,0,0\"");
  }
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
