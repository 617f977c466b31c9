/*
 * Applies the preparation settings of job, document and page tickets, and sends each page on
 * either as it came or rewritten. Job and document parts go through ProcessScope, which also drops
 * the settings kept for pages without a ticket. ProcessPage then reads or reuses the settings,
 * adds resources, rewrites the page, attaches a changed ticket and sends the page last.
 */
#include "filters/preparation/preparation_filter.h"

#include "filters/preparation/preparation_page_rewriter.h"
#include "framework/ticket_hooks.h"
#include "framework/xd_exception.h"

namespace {

constexpr int kPageScope = 0;
constexpr int kDocumentScope = 1;
constexpr int kJobScope = 2;

// Failures of adding a page's parts that send the page as it is.
bool SendsPageUnchanged(HRESULT hr) {
  // Win32 file not found, access denied and not supported, as HRESULTs.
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
  // The tickets pages inherit change with the scope.
  inherited_.reset();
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
  // The job's first page may draw a watermark of its own.
  const bool reusable = !ownTicket && totalPages > 1;
  std::unique_ptr<CPreparationSettings> fresh;
  // Pages 2 and 3 without tickets: page 2 finds nothing stored and reads the settings, page 3
  // reuses them.
  CPreparationSettings* settings = reusable ? inherited_.get() : nullptr;
  IXMLDOMDocument2* ticket = nullptr;
  bool changed = false;
  if (settings) {
    // The stored result is replayed with the settings, so a failure or E_NOTFOUND also holds for
    // the later pages.
    hr = inheritedResult_;
  } else {
    // The page ticket is rebuilt for every page: it is changed in place.
    hr = ticketManager.GetTicket(kPageScope, &ticket);
    if (FAILED(hr)) return hr;
    fresh.reset(new CPreparationSettings(&ticketManager, privateNamespace, propertyBag));
    hr = fresh->ReadPageSettings(ticket, totalPages, &changed);
    settings = fresh.get();
    if (reusable) {
      // Moving the unique_ptr hands over ownership but not the object's address, so settings stays
      // valid.
      inherited_ = std::move(fresh);
      inheritedResult_ = hr;
    }
  }
  if (hr == E_NOTFOUND) return consumer->SendFixedPage(page);
  if (FAILED(hr)) return hr;
  if (!settings->NeedsRewrite()) return consumer->SendFixedPage(page);

  // Resources come before the rewrite, so a page sent unchanged after a failure here has not been
  // through RewritePreparationPage.
  hr = settings->AddPageResources(consumer, page, &resourceCache);
  if (FAILED(hr)) {
    if (SendsPageUnchanged(hr)) return consumer->SendFixedPage(page);
    return hr;
  }
  hr = RewritePreparationPage(page, settings);
  if (FAILED(hr)) return hr;
  // A page with its own ticket never takes the reuse path, so ticket has been fetched whenever
  // this holds.
  if (changed && ownTicket) {
    hr = AttachPageTicket(consumer, page, ticket, kPageTag);
    if (FAILED(hr)) return hr;
  }
  return consumer->SendFixedPage(page);
}
