#include "filters/preparation/preparation_filter.h"

#include "filters/preparation/preparation_page_rewriter.h"
#include "filters/preparation/preparation_settings.h"
#include "framework/ticket_hooks.h"
#include "framework/xd_exception.h"

namespace {

constexpr int kPageScope = 0;
constexpr int kDocumentScope = 1;
constexpr int kJobScope = 2;

// Failures of adding a page's parts that send the page as it is.
bool SendsPageUnchanged(HRESULT hr) {
  return hr == static_cast<HRESULT>(0x80070002) || hr == static_cast<HRESULT>(0x80070005) ||
         hr == static_cast<HRESULT>(0x80070032);
}

}  // namespace

HRESULT CPreparationFilter::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  return ProcessScope(kJobScope, sequence, kJobTag);
}

HRESULT CPreparationFilter::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  return ProcessScope(kDocumentScope, document, kDocumentTag);
}

HRESULT CPreparationFilter::ProcessScope(int scope, IUnknown* part, const WCHAR* tag) {
  return CatchHresult([&] {
    return ProcessScopePart(&ticketManager, consumer, scope, part, tag,
                            [this](IXMLDOMDocument2* ticket, bool* writeBack) {
                              CPreparationSettings settings(&ticketManager, privateNamespace, propertyBag);
                              bool changed = false;
                              HRESULT hr = settings.ReadTicketSettings(ticket, &changed);
                              *writeBack = SUCCEEDED(hr) && changed && settings.NeedsRewrite();
                              return hr;
                            });
  });
}

HRESULT CPreparationFilter::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return CatchHresult([&] { return ProcessPage(page); });
}

HRESULT CPreparationFilter::ProcessPage(IFixedPage* page) {
  HRESULT hr = ticketManager.UpdateFromPart(kPageScope, page);
  if (FAILED(hr)) return hr;
  const bool ownTicket = ticketManager.PartHasTicket(kPageScope);
  // The page ticket is rebuilt for every page: it is changed in place.
  IXMLDOMDocument2* ticket = nullptr;
  hr = ticketManager.GetTicket(kPageScope, &ticket);
  if (FAILED(hr)) return hr;

  CPreparationSettings settings(&ticketManager, privateNamespace, propertyBag);
  bool changed = false;
  hr = settings.ReadPageSettings(ticket, totalPages, &changed);
  if (hr == E_NOTFOUND) return consumer->SendFixedPage(page);
  if (FAILED(hr)) return hr;
  if (!settings.NeedsRewrite()) return consumer->SendFixedPage(page);

  hr = settings.AddPageResources(consumer, page, &resourceCache);
  if (FAILED(hr)) {
    if (SendsPageUnchanged(hr)) return consumer->SendFixedPage(page);
    return hr;
  }
  hr = RewritePreparationPage(page, &settings);
  if (FAILED(hr)) return hr;
  if (changed && ownTicket) {
    hr = AttachPageTicket(consumer, page, ticket, kPageTag);
    if (FAILED(hr)) return hr;
  }
  return consumer->SendFixedPage(page);
}
