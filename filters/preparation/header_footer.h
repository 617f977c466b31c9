// The header/footer stamp: one line of date, time and user name in a corner
// or the middle of the top or bottom edge of every page, on an optional
// filled background, with optional underline and strike-through. Date and
// time are the job's submission time, formatted with the ticket's patterns
// and the month, weekday and AM/PM names of the driver's language resource
// module.
#pragma once

#include <memory>
#include <string>

#include "filters/preparation/font_resource.h"
#include "filters/preparation/overlay_settings.h"
#include "filters/preparation/page_overlay.h"

class CPrintTicketDoc;

// Reads the private PageHeaderFooter feature and PageHeaderFooterData
// property into `settings` (which holds its defaults). S_OK, or the failure
// of looking PageHeaderFooterData up other than its absence.
HRESULT ReadPageHeaderFooter(CPrintTicketDoc* ticket, HeaderFooterSettings* settings);

// The stamp's OverlaySettings: opaque, drawn in front.
OverlaySettings HeaderFooterOverlaySettings(HANDLE printerHandle, HANDLE userToken, const SYSTEMTIME& jobTime,
                                            const HeaderFooterSettings& headerFooter,
                                            const PageScalingSettings& scaling, const JobInfoSettings& jobInfo,
                                            IPrintPipelinePropertyBag* propertyBag);

// The longest date or time text a pattern may make: a pattern that would make
// more, or that asks for other or more arguments than its DataFormat
// collects, fails the stamp (E_INVALIDARG, with a note saying why).
constexpr int kStampPartMaxLength = 256;

// "#RRGGBB" of the stamp's background colour.
std::u16string BackgroundColorText(const OverlaySettings& settings);

class CHeaderFooterOverlay final : public CPageOverlay {
 public:
  // E_INVALIDARG unless the settings are of a stamp to draw; the font
  // resource's failures (among them the text's) are raised.
  explicit CHeaderFooterOverlay(const OverlaySettings& settings);

  HRESULT Prepare(float width, float height, const float area[4]) override;
  HRESULT AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) override;
  bool DrawBehind() const override { return false; }

  const CFontResource& Font() const { return *font_; }

 private:
  std::unique_ptr<CFontResource> font_;
};
