// What the Preparation filter does for one ticket: the scaler (every scope)
// and the page overlays (pages), read from the ticket, with the ticket
// rewritten so that no later filter scales again.
#pragma once

#include <memory>

#include "filters/preparation/page_overlay.h"
#include "filters/preparation/page_scaling.h"
#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/xml/msxml.h"

class CPrintTicketManager;

class CPreparationSettings {
 public:
  // manager: borrowed; privateNamespace copied; propertyBag referenced.
  CPreparationSettings(CPrintTicketManager* manager, const WCHAR* privateNamespace,
                       IPrintPipelinePropertyBag* propertyBag);

  // Reads the scaling of `ticket` (changed in place: PageScaling reset, the
  // fit-to-paper media written) and builds the scaler. Nothing happens, and
  // the result is the failure, when the ticket's imageable area cannot be
  // asked for (E_NOTFOUND when the printer does not report it); otherwise
  // *ticketChanged is set and the result is the last failure of writing the
  // fit media or building the scaler, else S_OK.
  HRESULT ReadTicketSettings(IXMLDOMDocument2* ticket, bool* ticketChanged);
  // Builds the watermark overlay for the job's page `pageNumber` (1 = the
  // first) and the imageable area the overlays are laid out on. An overlay
  // that cannot be built is left out.
  HRESULT BuildOverlays(IXMLDOMDocument2* ticket, ULONG pageNumber);
  // BuildOverlays, then ReadTicketSettings (whose result it returns).
  HRESULT ReadPageSettings(IXMLDOMDocument2* ticket, ULONG pageNumber, bool* ticketChanged);
  // An overlay exists, or an active scaler.
  bool NeedsRewrite() const;
  // Adds the overlays' parts to the job and the page; an overlay whose parts
  // cannot be added is dropped (the page is drawn without it).
  HRESULT AddPageResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache);

  // Takes a scaler and a watermark made elsewhere (for tests of the page
  // rewrite; either may be null).
  void Adopt(std::unique_ptr<CPageScaler> scaler, std::unique_ptr<CPageOverlay> watermark) {
    scaler_ = std::move(scaler);
    watermark_ = std::move(watermark);
  }

  CPageScaler* Scaler() const { return scaler_.get(); }
  CPageOverlay* Watermark() const { return watermark_.get(); }
  CPageOverlay* HeaderFooter() const { return headerFooter_.get(); }
  const float* ImageableArea() const { return imageableArea_; }

 private:
  CPrintTicketManager* manager_;
  CComBSTR privateNamespace_;
  CComPtr<IPrintPipelinePropertyBag> propertyBag_;
  std::unique_ptr<CPageScaler> scaler_;
  std::unique_ptr<CPageOverlay> watermark_;
  std::unique_ptr<CPageOverlay> headerFooter_;
  float imageableArea_[4] = {0, 0, 0, 0};
  // The imageable area of the ticket as it came, once asked for (the
  // overlays and the scaler read the same unchanged ticket).
  HRESULT QuerySourceArea(IXMLDOMDocument2* ticket, ImageableRecord* record);
  bool sourceAsked_ = false;
  HRESULT sourceResult_ = E_FAIL;
  ImageableRecord sourceArea_;
};
