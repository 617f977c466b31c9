/*
 * Holds back the pages of a booklet and sends them on in folding order. OnJob turns the job ticket
 * into a plan (mode_ and the fields set with it), and OnDocument reads a new one unless a single
 * booklet spans the job. OnPage forwards pages at once in mode 0; otherwise ProcessPage keeps them
 * in pageBuffer_ until a set ends, a document follows or the job is over. Flush then pads and
 * sends them under the plan in force, so it has to run before a new plan is read.
 */
#include "filters/order/order_filter.h"

#include <cstdlib>

#include "filters/order/booklet_order.h"
#include "framework/page_markup_rewriter.h"
#include "framework/ticket_hooks.h"
#include "framework/xd_exception.h"
#include "platform/system/tick_count.h"
#include "printticket/layout_settings.h"
#include "printticket/print_ticket_doc.h"

namespace {

constexpr int kPageScope = 0;
constexpr int kDocumentScope = 1;
constexpr int kJobScope = 2;

// Writes the model page's FixedPage start tag, closed empty, and nothing else
// (nothing of a FixedPage inside it either).
class CPadPageWriter final : public CPageMarkupRewriter {
 public:
  explicit CPadPageWriter(IPrintWriteStream* sink) : CPageMarkupRewriter(sink) {}
  HRESULT startDocument() override { return RunEvent(AppendXmlDeclaration); }
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override {
    if (!IsPageElement(qName, qNameLength)) return S_OK;
    return RunEvent([&](CWideBuffer& out) {
      WriteStartTag(out, qName, qNameLength, attributes);
      out.Append(u"/>");
    });
  }

 private:
  ~CPadPageWriter() override = default;
};

}  // namespace

HRESULT COrderFilter::ReadPlan(IXMLDOMDocument2* ticket) {
  return CatchHresult([&]() -> HRESULT {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);
    BindingSettings binding;
    DuplexSettings duplex;
    HRESULT hr = ReadBinding(&doc, &binding);
    if (FAILED(hr) && hr != E_NOTFOUND) return hr;
    hr = ReadDuplex(&doc, &duplex);
    if (FAILED(hr) && hr != E_NOTFOUND) return hr;
    bool rewriteDuplex = false, rewriteBinding = false;
    AdjustBookletDuplex(&binding, &duplex, &rewriteDuplex, &rewriteBinding);
    // Has to follow AdjustBookletDuplex, which gets the binding by pointer and can change it.
    // Scope -1 means no booklet, whatever the kind says.
    const bool booklet = binding.scope != -1 && IsBookletKind(binding.kind);
    mode_ = booklet ? (binding.scope == 0 ? 1 : 2) : 0;
    bindingKind_ = binding.kind;
    printingMethod_ = binding.bookletMethod;
    sheetsPerSet_ = binding.divideSheets;
    duplexMode_ = duplex.mode;
    return S_OK;
  });
}

HRESULT COrderFilter::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    pageBuffer_.clear();
    sendDocuments_ = true;
    // Back to pass-through first: if the ticket cannot be read, no plan of an earlier job stays in
    // force.
    mode_ = 0;
    HRESULT hr = ticketManager.UpdateFromPart(kJobScope, sequence);
    if (FAILED(hr)) return hr;
    IXMLDOMDocument2* ticket = nullptr;
    hr = ticketManager.GetTicket(kJobScope, &ticket);
    if (FAILED(hr)) return hr;
    hr = ReadPlan(ticket);
    if (FAILED(hr)) return hr;
    return consumer ? consumer->SendFixedDocumentSequence(sequence) : E_PENDING;
  });
}

HRESULT COrderFilter::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    HRESULT hr = ticketManager.UpdateFromPart(kDocumentScope, document);
    if (FAILED(hr)) return hr;
    if (mode_ != 1) {
      // The held pages belong to the previous document, so they go out before the new document
      // part and under their own plan. After ReadPlan they would follow the new settings, and a
      // new mode 0 would make Flush return without sending them.
      hr = Flush();
      if (FAILED(hr)) return hr;
      IXMLDOMDocument2* ticket = nullptr;
      hr = ticketManager.GetTicket(kDocumentScope, &ticket);
      if (FAILED(hr)) return hr;
      hr = ReadPlan(ticket);
      if (FAILED(hr)) return hr;
    }
    if (sendDocuments_) {
      hr = consumer ? consumer->SendFixedDocument(document) : E_PENDING;
      if (FAILED(hr)) return hr;
      // A job-wide booklet runs the pages of every document on: only the
      // first document part goes on.
      if (mode_ == 1) sendDocuments_ = false;
    }
    return S_OK;
  });
}

HRESULT COrderFilter::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!consumer) return E_PENDING;
  if (mode_ == 0) return consumer->SendFixedPage(page);
  return CatchHresult([&] { return ProcessPage(page); });
}

HRESULT COrderFilter::ProcessPage(IFixedPage* page) {
  HRESULT hr = ticketManager.UpdateFromPart(kPageScope, page);
  if (FAILED(hr)) return hr;
  IXMLDOMDocument2* ticket = nullptr;
  hr = ticketManager.GetTicket(kPageScope, &ticket);
  if (FAILED(hr)) return hr;
  CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);
  const bool startSet = divide_.Track(&doc);
  hr = S_OK;
  // Sets of 0 sheets (or fewer) cannot be filled: the booklet is then made
  // of all pages at once.
  const long long setPages = 4LL * sheetsPerSet_;
  // A full set is sent when the next page arrives, not when it fills up. With one sheet per set
  // setPages is 4: page 5 finds four pages held, sends them and begins the next set. The last set
  // waits for the Flush of OnDocument or OnJobEnd.
  if (startSet) {
    hr = Flush();
  } else if (printingMethod_ == 1 && setPages > 0 && !pageBuffer_.empty() &&
             static_cast<long long>(pageBuffer_.size()) % setPages == 0) {
    hr = Flush();
  }
  if (FAILED(hr)) return hr;
  try {
    pageBuffer_.emplace_back(page);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return hr;
}

HRESULT COrderFilter::OnJobEnd() {
  return CatchHresult([&] { return Flush(); });
}

HRESULT COrderFilter::MakeBlankPage(IFixedPage* model, IFixedPage** blank) {
  *blank = nullptr;
  CWideBuffer name;
  do {
    // Blanks of one set can get the same tick count, so a random number is added; a name already
    // in blankNames_ is drawn again.
    name.Format(u"/Pad_page_%u_%u.xaml", static_cast<unsigned>(GetTickCount()), static_cast<unsigned>(std::rand()));
  } while (!blankNames_.insert(std::u16string(name.Get(), name.Length())).second);
  CComPtr<IFixedPage> page;
  CComPtr<IPrintWriteStream> stream;
  HRESULT hr = consumer->GetNewEmptyPart(name.Get(), IID_IFixedPage, reinterpret_cast<void**>(&page), &stream);
  if (FAILED(hr)) return hr;
  if (!page || !stream) return E_FAIL;
  CPadPageWriter* writer = nullptr;
  hr = CatchHresult([&] { writer = new CPadPageWriter(stream); });
  if (SUCCEEDED(hr)) {
    hr = ParsePageMarkup(model, writer);
    writer->Release();
  }
  // The stream is closed after a failed parse too; the parse error is then returned ahead of any
  // from Close.
  const HRESULT closed = stream->Close();
  if (FAILED(hr)) return hr;
  if (FAILED(closed)) return closed;
  *blank = page.Detach();
  return S_OK;
}

HRESULT COrderFilter::Flush() {
  if (pageBuffer_.empty() || mode_ == 0) return S_OK;
  if (!consumer) return E_PENDING;
  // Taken before the padding, which turns a lone page into four buffer entries.
  const bool single = pageBuffer_.size() == 1;
  const size_t blanks = BlanksFor(pageBuffer_.size());
  if (blanks > 0) {
    // The blanks are made like the set's first page: its size, its ticket.
    IFixedPage* model = pageBuffer_.front();
    // The page scope holds the ticket of the latest page, and when ProcessPage flushes, that page
    // already belongs to the next set. The model's ticket is therefore loaded again for the
    // blanks.
    HRESULT hr = ticketManager.UpdateFromPart(kPageScope, model);
    if (FAILED(hr)) return hr;
    IXMLDOMDocument2* ticket = nullptr;
    hr = ticketManager.GetTicket(kPageScope, &ticket);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < blanks; ++i) {
      // A set that cannot be filled cannot be folded: the failure ends the
      // job before anything of the set is sent.
      CComPtr<IFixedPage> blank;
      hr = MakeBlankPage(model, &blank);
      if (FAILED(hr)) return hr;
      CComPtr<IPartPrintTicket> part;
      hr = WritePrintTicketPart(consumer, ticket, kBlankTag, &part);
      if (SUCCEEDED(hr)) hr = blank->SetPrintTicket(part);
      if (FAILED(hr)) return hr;
      // Growing the buffer may move its elements, but model points to the page itself, which the
      // first element keeps alive.
      pageBuffer_.push_back(blank);
    }
  }
  // The order lists positions in the padded buffer. For a plain booklet of four entries it is 3,
  // 0, 1, 2: last and first page on one side of the sheet, second and third on the other.
  std::vector<size_t> order = SaddleStitchOrder(pageBuffer_.size(), bindingKind_ == kBookletReverseFlip);
  // One page printed by hand: the back of its sheet is never printed.
  if (single && duplexMode_ == kDuplexManual && order.size() > 2) order.resize(2);
  HRESULT hr = S_OK;
  for (size_t position : order) {
    hr = consumer->SendFixedPage(pageBuffer_[position]);
    if (FAILED(hr)) break;
  }
  // Emptied after a failed send as well, so that a later Flush cannot send the same pages again.
  pageBuffer_.clear();
  return hr;
}
