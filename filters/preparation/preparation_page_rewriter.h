// Rewrites one FixedPage for the Preparation filter: the page gets the
// scaler's size and canvases, and the overlays' markup behind and in front
// of its content, all inside the scaling canvas:
//   FixedPage (new Width, Height; no ContentBox, BleedBox)
//     scaler canvas(es)
//       watermark behind the content (outlined transparent text)
//       Canvas [Canvas.Resources] page content /Canvas   (when it has resources)
//       watermark in front, header/footer stamp
#pragma once

#include "filters/preparation/preparation_settings.h"
#include "framework/page_markup_rewriter.h"

class CPreparationPageRewriter final : public CPageMarkupRewriter {
 public:
  // The overlays, scaler and area are borrowed from `settings`, which
  // outlives the rewriter; a null settings raises CXDException(E_POINTER).
  CPreparationPageRewriter(IPrintWriteStream* sink, const CPreparationSettings* settings);
  CPreparationPageRewriter(ISequentialStream* sink, const CPreparationSettings* settings);

  HRESULT startDocument() override;
  // On the root FixedPage: a page without a positive Width or Height takes the
  // ticket's paper size (the scaler's target) in its place; without a scaler
  // it is refused with E_INVALIDARG. A ContentBox or BleedBox of no size is
  // taken as absent (the whole page). The overlays' Prepare failure fails
  // the event.
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override;
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override;

  // The page as it stated itself (after the substitutions above).
  float PageWidth() const { return width_; }
  float PageHeight() const { return height_; }

 private:
  ~CPreparationPageRewriter() override = default;
  // What both constructors do with the settings (null raises E_POINTER).
  void TakeSettings(const CPreparationSettings* settings);
  HRESULT WriteFixedPageStart(CWideBuffer& out, const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes);
  HRESULT WriteFixedPageEnd(CWideBuffer& out);

  CPageOverlay* firstOverlay_;
  CPageOverlay* secondOverlay_;
  CPageScaler* scaler_;
  float area_[4];
  bool resourcesWrapped_ = false;
  float width_ = 0, height_ = 0;
};

// Rewrites `page` in place through its write stream with the settings'
// scaler and overlays. The first failure of the stream or the parse.
HRESULT RewritePreparationPage(IFixedPage* page, const CPreparationSettings* settings);
