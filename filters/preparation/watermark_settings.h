// Watermark settings of a ticket: the PageWatermark feature with its private
// sub-features, and the private PageWatermarkData property holding up to
// three watermark descriptions (all pages, or the first page and the others).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

class CPrintTicketDoc;

enum WatermarkType : int32_t { kWatermarkText = 0, kWatermarkBitmap = 1, kWatermarkNone = 2 };

// One watermark description; fields in the order they are read.
struct WatermarkEntry {
  int32_t id = 0;
  int32_t type = kWatermarkText;  // "Text" 0, "Bitmap" 1, "None" 2
  int32_t positionX = 0;          // -100 (left edge) .. 100 (right edge), 0 the centre
  int32_t positionY = 0;          // -100 (bottom edge) .. 100 (top edge)
  int32_t fontColor = 0xC0C0C0;   // RGB
  int32_t fontSize = 72;          // points
  std::u16string text;
  int16_t angle = 45;             // degrees, counter-clockwise
  std::u16string fontName = u"Arial";
  int32_t fontItalic = 0;
  int32_t fontBold = 0;
  std::u16string filename;        // picture file (bitmap watermark)
  int16_t scaling = 100;          // picture scale, percent
  int32_t subData = 0;            // low byte: the font character set
  int8_t bmpLightness = 0;
};

struct WatermarkSettings {
  int32_t enabled = 0;         // PageWatermark "On"
  int32_t layoutOrder = 0;     // LayoutOrder "Background" 0, "Foreground" 1 (carried)
  int32_t overlayMethod = 0;   // OverlayMethod "Transparent" 0, "Opaque" 1
  int32_t outlineText = 0;     // OutlineTxt "On"
  int32_t customSettings = 0;  // CustomSettings "On": first page and other pages differ
  std::u16string title;
  WatermarkEntry allPages;     // WatermarkSettings
  WatermarkEntry firstPage;    // CustomWatermarkSettingsFirst
  WatermarkEntry otherPages;   // CustomWatermarkSettingsOther
};

// Overlays the ticket's watermark settings onto *settings (defaults set by
// the caller). An entry is read sub-property by sub-property in table order;
// the first absent one ends it, the rest keeping defaults. S_OK, or a failure
// of the PageWatermarkData lookup; E_POINTER.
HRESULT ReadPageWatermark(CPrintTicketDoc* ticket, WatermarkSettings* settings);
