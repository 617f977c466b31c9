#include "filters/finisher/finisher_filter.h"

#include "filters/finisher/finisher_page_rewriter.h"
#include "filters/finisher/finisher_settings.h"
#include "framework/ticket_hooks.h"
#include "framework/xd_exception.h"

namespace {

constexpr int kPageScope = 0;
constexpr int kDocumentScope = 1;
constexpr int kJobScope = 2;

}  // namespace

HRESULT CFinisherFilter::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  return ProcessScope(kJobScope, sequence, kJobTag);
}

HRESULT CFinisherFilter::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  return ProcessScope(kDocumentScope, document, kDocumentTag);
}

HRESULT CFinisherFilter::ProcessScope(int scope, IUnknown* part, const WCHAR* tag) {
  // The tickets pages inherit change with the scope.
  inheritedKnown_ = false;
  return CatchHresult([&] {
    return ProcessScopePart(&ticketManager, consumer, scope, part, tag,
                            [this](IXMLDOMDocument2* ticket, bool* writeBack) {
                              FinisherSettings settings;
                              HRESULT hr = ComputeFinisherSettings(&ticketManager, privateNamespace, ticket, &settings);
                              *writeBack = SUCCEEDED(hr) && settings.ticketChanged;
                              return hr;
                            });
  });
}

HRESULT CFinisherFilter::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return CatchHresult([&] { return ProcessPage(page); });
}

HRESULT CFinisherFilter::ProcessPage(IFixedPage* page) {
  HRESULT hr = ticketManager.UpdateFromPart(kPageScope, page);
  if (FAILED(hr)) return hr;
  // A page without a ticket of its own is judged on the merged ticket of its
  // document, the same for every such page until a scope changes: its
  // settings are computed once (nothing is written back for these pages).
  const bool ownTicket = ticketManager.PartHasTicket(kPageScope);
  FinisherSettings settings;
  IXMLDOMDocument2* ticket = nullptr;
  if (!ownTicket && inheritedKnown_) {
    settings = inherited_;
  } else {
    // The page ticket is rebuilt for every page: it may be changed in place.
    hr = ticketManager.GetTicket(kPageScope, &ticket);
    if (FAILED(hr)) return hr;
    hr = PageReaderResult(ComputeFinisherSettings(&ticketManager, privateNamespace, ticket, &settings));
    if (FAILED(hr)) return hr;
    if (!ownTicket) {
      inherited_ = settings;
      inheritedKnown_ = true;
    }
  }
  if (settings.RewritesPage()) {
    hr = RewriteFinisherPage(page, settings);
    if (FAILED(hr)) return hr;
  }
  if (settings.ticketChanged && ownTicket) {
    hr = AttachPageTicket(consumer, page, ticket, kPageTag);
    if (FAILED(hr)) return hr;
  }
  return consumer->SendFixedPage(page);
}
