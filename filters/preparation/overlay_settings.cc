/*
 * Settles what an overlay shows before any markup exists: which watermark entry a page gets,
 * whether there is text, a picture or nothing to draw, and the strings the markup's attributes
 * take. The functions keep no state and read from one OverlaySettings, where isWatermark decides
 * between the watermark entry and the headerFooter fields.
 */
#include "filters/preparation/overlay_settings.h"

#include "framework/wide_buffer.h"
#include "platform/graphics/gdi.h"

OverlaySettings OverlaySettings::ForWatermark(ULONG pageNumber, const WatermarkSettings& watermark,
                                              IPrintPipelinePropertyBag* propertyBag) {
  OverlaySettings s;
  s.isWatermark = 1;
  s.watermark = watermark;
  s.propertyBag = propertyBag;
  // Only the value 1 turns custom settings on; with it, page 1 takes firstPage and page 2 takes
  // otherPages.
  if (watermark.customSettings != 1) {
    s.entry = watermark.allPages;
  } else {
    s.entry = pageNumber == 1 ? watermark.firstPage : watermark.otherPages;
  }
  return s;
}

int OverlayKind(const OverlaySettings& settings) {
  if (!settings.isWatermark) {
    const HeaderFooterSettings& h = settings.headerFooter;
    if (h.enabled != 1) return kOverlayNothing;
    // Date and time need the spooler's job (no printer handle: none); a
    // custom name must say something.
    const bool date = h.dateType != 8 && settings.printerHandle;
    const bool time = h.timeType != 8 && settings.printerHandle;
    // An idPrint other than 0 or 1, such as the default 2, prints no name, so an enabled stamp
    // with default fields draws nothing.
    const bool name = h.idPrint == 0 || (h.idPrint == 1 && !h.customName.empty());
    return date || time || name ? kOverlayText : kOverlayNothing;
  }
  if (settings.watermark.enabled != 1) return kOverlayNothing;
  switch (settings.entry.type) {
    case kWatermarkText: return kOverlayText;
    case kWatermarkBitmap: return kOverlayBitmap;
    default: return kOverlayNothing;
  }
}

namespace {

constexpr int32_t kMaxFontPoints = 16384;

std::u16string Formatted(const WCHAR* format, double value) {
  CWideBuffer text;
  text.Format(format, value);
  return std::u16string(text.Get(), text.Length());
}

}  // namespace

std::u16string OpacityText(const OverlaySettings& settings) {
  // Outlined text is several overlapping copies, so each stays at 1.00; Prepare fades the whole
  // canvas instead. The kind test keeps outlineText from affecting a picture.
  const bool opaque = settings.watermark.overlayMethod == 1 ||
                      (OverlayKind(settings) != kOverlayBitmap && settings.watermark.outlineText == 1);
  return Formatted(u"%.2f", opaque ? 1.0 : 0.5);
}

std::u16string ColorText(const OverlaySettings& settings) {
  const int32_t color = settings.isWatermark ? settings.entry.fontColor : settings.headerFooter.fontColor;
  CWideBuffer text;
  // The mask keeps the result at six digits: 0x01FF0000 gives "#FF0000", and -1 gives "#FFFFFF".
  text.Format(u"#%06X", static_cast<unsigned>(color) & 0xFFFFFFu);
  return std::u16string(text.Get(), text.Length());
}

std::u16string StyleSimulationsText(const OverlaySettings& settings) {
  const bool italic = OverlayItalic(settings), bold = OverlayBold(settings);
  if (italic && bold) return u"BoldItalicSimulation";
  if (italic) return u"ItalicSimulation";
  if (bold) return u"BoldSimulation";
  return u"None";
}

int EmSize(const OverlaySettings& settings) {
  // Sizes beyond any paper are held to 16384 points, so that the em size
  // stays a number.
  const int32_t size = OverlayFontSize(settings);
  // The cap comes before the multiplication because MulDiv returns -1 on overflow. 11 points give
  // 14.67, rounded to 15; 16384 give 21845.
  return size <= 0 ? 0 : MulDiv(size < kMaxFontPoints ? size : kMaxFontPoints, 96, 72);
}

std::u16string EmSizeText(const OverlaySettings& settings) {
  CWideBuffer text;
  text.Format(u"%d", EmSize(settings));
  return std::u16string(text.Get(), text.Length());
}

HRESULT ComposeText(const OverlaySettings& settings, std::u16string* text) {
  if (!text) return E_POINTER;
  if (!settings.isWatermark) {
    HRESULT hr = ComposeStampText(settings, text);
    // Runs even when composing failed; hr still goes back unchanged.
    ReplaceLoneSurrogates(text);
    return hr;
  }
  *text = settings.entry.text;
  ReplaceLoneSurrogates(text);
  return S_OK;
}

void ReplaceLoneSurrogates(std::u16string* text) {
  for (size_t i = 0; i < text->size(); ++i) {
    const WCHAR c = (*text)[i];
    // A valid pair is stepped over whole, or its low half would look unpaired on the next turn.
    // D800 D800 DC00 becomes FFFD D800 DC00; the length never changes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text->size() && (*text)[i + 1] >= 0xDC00 && (*text)[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      (*text)[i] = 0xFFFD;
    }
  }
}

// Returns a reference into settings, so it must not outlive them.
const std::u16string& OverlayFontName(const OverlaySettings& settings) {
  return settings.isWatermark ? settings.entry.fontName : settings.headerFooter.fontName;
}
int32_t OverlayFontSize(const OverlaySettings& settings) {
  return settings.isWatermark ? settings.entry.fontSize : settings.headerFooter.fontSize;
}
bool OverlayItalic(const OverlaySettings& settings) {
  return (settings.isWatermark ? settings.entry.fontItalic : settings.headerFooter.fontItalic) != 0;
}
bool OverlayBold(const OverlaySettings& settings) {
  return (settings.isWatermark ? settings.entry.fontBold : settings.headerFooter.fontBold) != 0;
}
uint8_t OverlayCharSet(const OverlaySettings& settings) {
  // Keeps the low byte of subData: 0x1EE gives 0xEE. The signed fontCharSet wraps, so -18 gives
  // 238.
  return settings.isWatermark ? static_cast<uint8_t>(settings.entry.subData & 0xFF)
                              : static_cast<uint8_t>(settings.headerFooter.fontCharSet);
}
