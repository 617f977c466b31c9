// What every page overlay (text watermark, bitmap watermark, header/footer
// stamp) carries: a snapshot of the settings it draws from, its kind, and
// the small texts the overlays share (opacity, colour, style, em size, the
// text to draw).
#pragma once

#include <cstdint>
#include <string>

#include "filters/preparation/page_scaling.h"
#include "filters/preparation/watermark_settings.h"
#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/system/system_time.h"
#include "printticket/job_info.h"

// The header/footer stamp's settings (read by the stamp's reader; the
// watermark overlays carry the defaults).
struct HeaderFooterSettings {
  int32_t enabled = 0;
  int32_t dateType = 8;
  int32_t timeType = 8;
  int32_t idPrint = 2;
  int32_t positionX = 2;
  int32_t positionY = 1;
  int32_t background = 0;
  std::u16string dateStringFormat, dateDataFormat, timeStringFormat, timeDataFormat;
  int32_t fontItalic = 0, fontBold = 0, fontUnderline = 0, fontStrikeout = 0;
  int32_t fontSize = 11;
  int32_t fontColor = 0;
  int32_t backgroundColor = 0xFFFFFF;
  std::u16string customName;
  std::u16string fontName = u"Arial";
  int8_t fontCharSet = 1;
};

// Kinds of overlay: nothing to draw, text (text watermark or stamp), picture.
enum OverlayKindCode : int { kOverlayNothing = 0, kOverlayText = 1, kOverlayBitmap = 2 };

struct OverlaySettings {
  int32_t isWatermark = 1;
  HANDLE printerHandle = nullptr;  // header/footer only
  HANDLE userToken = nullptr;      // header/footer only
  WatermarkSettings watermark;
  WatermarkEntry entry;            // the entry this page draws
  HeaderFooterSettings headerFooter;
  PageScalingSettings scaling;
  JobInfoSettings jobInfo;
  SYSTEMTIME jobTime{};
  CComPtr<IPrintPipelinePropertyBag> propertyBag;  // owned reference

  // A watermark's settings for the job's page `pageNumber` (1 = the job's
  // first page): the first-page or other-pages entry when custom settings
  // are on, else the all-pages entry.
  static OverlaySettings ForWatermark(ULONG pageNumber, const WatermarkSettings& watermark,
                                      IPrintPipelinePropertyBag* propertyBag);
};

// kOverlayNothing, kOverlayText or kOverlayBitmap. A watermark draws only
// when enabled, by its entry's type. The header/footer stamp, when enabled,
// is text unless date, time and name are all none (date and time count as
// none without a printer handle; a custom name as none when it is empty).
int OverlayKind(const OverlaySettings& settings);

// "1.00" when Opaque, or when outlined text (not a picture); else "0.50".
std::u16string OpacityText(const OverlaySettings& settings);
// "#RRGGBB" of the font colour (only its low 24 bits: a colour with more
// would read as one with alpha).
std::u16string ColorText(const OverlaySettings& settings);
// "BoldItalicSimulation", "ItalicSimulation", "BoldSimulation" or "None".
std::u16string StyleSimulationsText(const OverlaySettings& settings);
// The em size in XPS units: the font size in points * 96 / 72, rounded;
// a negative size counts as 0 (nothing is drawn).
int EmSize(const OverlaySettings& settings);
std::u16string EmSizeText(const OverlaySettings& settings);
// The text to draw: a watermark's entry text, or the stamp's date, time and
// name (ComposeStampText, header_footer.h), with each unpaired surrogate
// replaced by U+FFFD (the page is UTF-8, which cannot hold one).
HRESULT ComposeText(const OverlaySettings& settings, std::u16string* text);
HRESULT ComposeStampText(const OverlaySettings& settings, std::u16string* text);
void ReplaceLoneSurrogates(std::u16string* text);
// The font face, size in points and style flags the overlay draws with.
const std::u16string& OverlayFontName(const OverlaySettings& settings);
int32_t OverlayFontSize(const OverlaySettings& settings);
bool OverlayItalic(const OverlaySettings& settings);
bool OverlayBold(const OverlaySettings& settings);
uint8_t OverlayCharSet(const OverlaySettings& settings);
