/*
 * Turns one print ticket into the scaler and overlays that a page rewrite uses, and changes the
 * ticket so that its scaling is not applied twice. For a page, the overlays are built first, from
 * the ticket as it came, and then the scaling is read and reset. Both steps share one cached
 * answer about the source paper's imageable area, so an object serves a single ticket. Afterwards
 * the caller can ask whether a rewrite is needed and add the overlays' parts, which may still drop
 * an overlay.
 */
#include "filters/preparation/preparation_settings.h"

#include <vector>

#include "filters/preparation/header_footer.h"
#include "filters/preparation/image_resource.h"
#include "framework/xd_exception.h"
#include "platform/system/local_time.h"
#include "platform/system/spooler.h"
#include "platform/system/user_account.h"
#include "printticket/job_info.h"
#include "printticket/page_geometry.h"
#include "printticket/print_ticket_doc.h"

CPreparationSettings::CPreparationSettings(CPrintTicketManager* manager, const WCHAR* privateNamespace,
                                           IPrintPipelinePropertyBag* propertyBag)
    : manager_(manager), privateNamespace_(privateNamespace), propertyBag_(propertyBag) {}

HRESULT CPreparationSettings::ReadTicketSettings(IXMLDOMDocument2* ticket, bool* ticketChanged) {
  if (!ticket || !ticketChanged) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace_, ticket);
    PageScalingSettings scaling;
    HRESULT hr = ReadPageScaling(&doc, &scaling);
    if (FAILED(hr)) return hr;
    PageGeometry geometry;
    hr = ReadPageGeometry(&doc, &geometry);
    if (FAILED(hr)) return hr;
    ImageableRecord source;
    // Asked before anything is written, since the fit-to-paper branch below changes the paper in
    // this same ticket.
    hr = QuerySourceArea(ticket, &source);
    if (FAILED(hr)) return hr;

    // Kept apart from `hr` so that a failed write or area query does not return early: the ticket
    // may already be changed, and the scaling still has to be reset below.
    HRESULT result = S_OK;
    if (scaling.mode == kScalingFitToPaper) {
      PageGeometry& fit = scaling.fitMedia;
      // The new paper keeps the orientation, thickness type and fixed-margin flag of the ticket's
      // own geometry and takes its out margins as document margins. This is filled in before the
      // write so that the ticket gets it too.
      fit.orientation = geometry.orientation;
      fit.thicknessType = geometry.thicknessType;
      fit.useFixedMargin = geometry.useFixedMargin;
      fit.docMarginLeft = geometry.outMarginLeft;
      fit.docMarginRight = geometry.outMarginRight;
      fit.docMarginTop = geometry.outMarginTop;
      fit.docMarginBottom = geometry.outMarginBottom;
      result = WritePageGeometry(&doc, fit);
    }
    if (SUCCEEDED(result)) {
      // Only fit-to-paper changes the paper, and with it the area.
      ImageableRecord target = source;
      // Goes to the manager directly, after the new paper is written; QuerySourceArea would hand
      // back the cached area of the old paper.
      hr = scaling.mode == kScalingFitToPaper ? QueryImageableRecord(manager_, ticket, &target) : S_OK;
      if (SUCCEEDED(hr)) {
        scaler_.reset(new CPageScaler(scaling, geometry, source, target));
      } else {
        result = hr;
      }
    }
    ResetPageScaling(&doc);
    *ticketChanged = true;
    return result;
  });
}

// The watermark comes first and stays in place if reading the header/footer, scaling or job
// settings fails later. Without a printer handle, user token or job id the stamp is still
// attempted, with null handles and the current time.
HRESULT CPreparationSettings::BuildOverlays(IXMLDOMDocument2* ticket, ULONG pageNumber) {
  if (!ticket) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace_, ticket);
    WatermarkSettings watermark;
    HRESULT hr = ReadPageWatermark(&doc, &watermark);
    if (FAILED(hr)) return hr;
    const OverlaySettings settings = OverlaySettings::ForWatermark(pageNumber, watermark, propertyBag_);
    const int kind = OverlayKind(settings);
    // An overlay that cannot be built leaves the page without it.
    if (kind == kOverlayText) {
      hr = CatchHresult([&] { watermark_.reset(new CTextWatermarkOverlay(settings)); });
      // A constructor that raises leaves the pointer as it was, so the reset removes an overlay
      // kept from an earlier call.
      if (FAILED(hr)) watermark_.reset();
    } else if (kind == kOverlayBitmap) {
      hr = CatchHresult([&] { watermark_.reset(new CBitmapWatermarkOverlay(settings)); });
      if (FAILED(hr)) watermark_.reset();
    }

    HeaderFooterSettings headerFooter;
    PageScalingSettings scaling;
    JobInfoSettings jobInfo;
    hr = ReadPageHeaderFooter(&doc, &headerFooter);
    if (SUCCEEDED(hr)) hr = ReadPageScaling(&doc, &scaling);
    if (SUCCEEDED(hr)) hr = ReadJobInfo(&doc, &jobInfo);
    if (FAILED(hr)) return hr;

    HANDLE printer = nullptr, token = nullptr;
    DWORD jobId = 0;
    bool haveJobId = false;
    if (propertyBag_) {
      CComVariant value;
      if (SUCCEEDED(propertyBag_->GetProperty(u"PrinterHandle", &value))) {
        // The handle arrives as a 64-bit integer, signed or unsigned; another variant type leaves
        // `printer` null.
        if (value.vt == VT_UI8) printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value.ullVal));
        if (value.vt == VT_I8) printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value.llVal));
      }
      value.Clear();
      if (SUCCEEDED(propertyBag_->GetProperty(u"UserSecurityToken", &value))) {
        if (value.vt == VT_UI4) token = UserIdToken(value.ulVal);
        if (value.vt == VT_I4) token = UserIdToken(static_cast<uint32_t>(value.lVal));
      }
      value.Clear();
      if (SUCCEEDED(propertyBag_->GetProperty(u"PrintJobId", &value))) {
        if (value.vt == VT_UI4 || value.vt == VT_I4) {
          // lVal and ulVal share the same storage in the variant, so one read serves both types.
          jobId = value.ulVal;
          haveJobId = true;
        }
      }
    }
    // The job's time: its submission to the spooler, in local time; the
    // clock now when the spooler cannot tell.
    SYSTEMTIME jobTime{};
    GetLocalTime(&jobTime);
    if (haveJobId && printer) {
      DWORD needed = 0;
      // The first call passes no buffer and only learns the size. JOB_INFO_1W is followed by the
      // strings it points to, so `needed` is larger than the structure, and `job` is valid only
      // while `buffer` lives.
      GetJobW(printer, jobId, 1, nullptr, 0, &needed);
      if (needed >= sizeof(JOB_INFO_1W)) {
        std::vector<BYTE> buffer(needed, 0);
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        FILETIME utc, local;
        // Submitted is in UTC and goes through FILETIME to become local time. If one step fails,
        // or the job has no document name, jobTime keeps the current time set above.
        if (GetJobW(printer, jobId, 1, buffer.data(), needed, &needed) && job->pDocument &&
            SystemTimeToFileTime(&job->Submitted, &utc) && FileTimeToLocalFileTime(&utc, &local)) {
          SYSTEMTIME submitted;
          if (FileTimeToSystemTime(&local, &submitted)) jobTime = submitted;
        }
      }
    }

    ImageableRecord area;
    const HRESULT areaResult = QuerySourceArea(ticket, &area);
    if (SUCCEEDED(areaResult)) {
      // Microns to units of 1/96 inch: 215 900 * 96 / 25.4 / 1000 = 816, the width of Letter. If
      // the area is unknown the array stays at zero and no stamp is built, but the watermark is
      // kept.
      imageableArea_[0] = area.originWidth * 96.0f / 25.4f / 1000.0f;
      imageableArea_[1] = area.originHeight * 96.0f / 25.4f / 1000.0f;
      imageableArea_[2] = area.extentWidth * 96.0f / 25.4f / 1000.0f;
      imageableArea_[3] = area.extentHeight * 96.0f / 25.4f / 1000.0f;
    }
    const OverlaySettings stamp =
        HeaderFooterOverlaySettings(printer, token, jobTime, headerFooter, scaling, jobInfo, propertyBag_);
    if (SUCCEEDED(areaResult) && OverlayKind(stamp) == kOverlayText) {
      hr = CatchHresult([&] { headerFooter_.reset(new CHeaderFooterOverlay(stamp)); });
      if (FAILED(hr)) headerFooter_.reset();
    }
    return S_OK;
  });
}

// A failure is remembered like a success, so the manager is not asked again. After the first call
// `ticket` is ignored, even if its paper has changed since.
HRESULT CPreparationSettings::QuerySourceArea(IXMLDOMDocument2* ticket, ImageableRecord* record) {
  if (!sourceAsked_) {
    sourceResult_ = QueryImageableRecord(manager_, ticket, &sourceArea_);
    sourceAsked_ = true;
  }
  *record = sourceArea_;
  return sourceResult_;
}

HRESULT CPreparationSettings::ReadPageSettings(IXMLDOMDocument2* ticket, ULONG pageNumber, bool* ticketChanged) {
  // Has to run first: the stamp's settings include the page scaling, which ReadTicketSettings
  // resets in the ticket. The result is dropped so that a failure here does not stop the scaling.
  BuildOverlays(ticket, pageNumber);
  return ReadTicketSettings(ticket, ticketChanged);
}

// An inactive scaler alone does not cause a rewrite, but if an overlay does, the rewriter still
// uses that scaler for the page size and canvas.
bool CPreparationSettings::NeedsRewrite() const {
  return watermark_ || headerFooter_ || (scaler_ && scaler_->IsActive());
}

HRESULT CPreparationSettings::AddPageResources(IXpsDocumentConsumer* consumer, IFixedPage* page,
                                               ResourceCache* cache) {
  HRESULT result = S_OK;
  if (watermark_ && FAILED(watermark_->AddResources(consumer, page, cache))) watermark_.reset();
  if (headerFooter_) {
    result = headerFooter_->AddResources(consumer, page, cache);
    if (FAILED(result)) {
      headerFooter_.reset();
      // The overlay is gone by now, so the failure is not passed on and the page goes ahead
      // without it.
      result = S_OK;
    }
  }
  return result;
}
