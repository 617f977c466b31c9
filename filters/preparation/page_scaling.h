// Page scaling and fit-to-paper: the settings of a ticket's PageScaling
// feature, their reset to no scaling, and the scaler that gives a page its
// new size and wraps its content in canvases that scale and move it. Tickets
// state microns; the scaler works in XPS units (1/96 inch), microns / 264.58,
// in single precision.
#pragma once

#include <string>

#include "framework/wide_buffer.h"
#include "platform/com/com.h"
#include "platform/graphics/gdiplus.h"
#include "printticket/page_geometry.h"

class CPrintTicketDoc;

// Codes of the PageScaling options (the index into their names).
enum PageScalingMode : int32_t {
  kScalingNone = 0,
  kScalingFitToPaper = 1,  // private option
  kScalingCustomSquare = 2,
  kScalingFitBleedToImageable = 3,
  kScalingFitContentToImageable = 4,
  kScalingFitMediaToImageable = 5,
  kScalingFitMediaToMedia = 6,
};
// Local option name of a mode code 0..6 (null for another code), and whether
// it is written with the private prefix.
const WCHAR* ScalingModeName(int32_t mode);
bool ScalingModeIsPrivate(int32_t mode);
// ScaleOffsetAlignment option names, codes 0..8 (null for another code).
const WCHAR* ScalingAlignmentName(int32_t alignment);

struct PageScalingSettings {
  int32_t mode = kScalingNone;
  int32_t scale = 100;          // Scale, percent
  int32_t offsetWidth = 4233;   // OffsetWidth, microns
  int32_t offsetHeight = 4233;  // OffsetHeight, microns
  int32_t alignment = 3;        // ScaleOffsetAlignment code (Center)
  PageGeometry fitMedia;        // target paper of fit-to-paper
  int32_t scalePrintableArea = 0;    // PageScalingData ScalePrintableArea "On"
  int32_t correctFixedPageSize = 0;  // PageScalingData CorrectFixedPageSize "On"
  int16_t fitToCustomPaperTemp = 256;
};

// Overlays the ticket's PageScaling feature and private PageScalingData
// property onto *settings (defaults set by the caller). Absent or unknown
// settings keep their values (but scalePrintableArea and correctFixedPageSize
// are always rewritten: 0 unless "On"). S_OK, or a failure while reading
// PageScalingData; E_POINTER.
HRESULT ReadPageScaling(CPrintTicketDoc* ticket, PageScalingSettings* settings);

// Replaces the ticket's scaling by no scaling: PageScaling None with
// alignment Center and a Letter FitMediaSize, PageScalingData with
// CorrectFixedPageSize Off and FitToCustomPaperTemp 256. The first failure.
HRESULT ResetPageScaling(CPrintTicketDoc* ticket);

// GDI+ status as HRESULT (Win32Error: the thread's last error).
HRESULT GdiplusStatusToHResult(Gdiplus::Status status);

// A rectangle in XPS units.
struct PageRect {
  float x = 0, y = 0, width = 0, height = 0;
};

class CPageScaler {
 public:
  // geometry: the ticket's media as read before any rewrite; source: its
  // imageable area as it came; target: the imageable area after the
  // fit-to-paper media was written (the same as source for other modes).
  CPageScaler(const PageScalingSettings& settings, const PageGeometry& geometry, const ImageableRecord& source,
              const ImageableRecord& target);

  // Whether the page must be rewritten for the scaler.
  bool IsActive() const { return settings_.mode != kScalingNone || settings_.correctFixedPageSize != 0; }

  // The page as it states itself: size and boxes in XPS units.
  void SetPageBoxes(float width, float height, const PageRect& bleedBox, const PageRect& contentBox);

  // The oriented target paper size, "%.2f".
  void TargetWidthText(CWideBuffer& out) const;
  void TargetHeightText(CWideBuffer& out) const;
  float TargetWidth() const;
  float TargetHeight() const;

  // Appends the canvas start tag(s) that transform the page content. The
  // outer canvas's matrix failing gives its mapped status and no markup; an
  // unreadable matrix E_FAIL. Appends nothing on failure.
  HRESULT OpenMarkup(CWideBuffer& out) const;
  // Appends the matching end tag(s).
  void CloseMarkup(CWideBuffer& out) const;

  // The inner transform's scale and offset (for tests and the rewriter's
  // callers): p maps to p * scale + offset.
  void InnerTransform(float* scale, float* dx, float* dy) const;

  const PageScalingSettings& Settings() const { return settings_; }

 private:
  // Fits `box` into `area` keeping the aspect ratio, placing the leftover by
  // the alignment: scale and offset.
  void Fit(float boxWidth, float boxHeight, const PageRect& area, float* scale, float* dx, float* dy) const;
  PageRect Area(const ImageableRecord& record) const;

  PageScalingSettings settings_;
  PageGeometry geometry_;
  ImageableRecord source_;
  ImageableRecord target_;
  PageRect bleedBox_, contentBox_;
  float pageWidth_ = 0, pageHeight_ = 0;
};
