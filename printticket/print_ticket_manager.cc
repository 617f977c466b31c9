/*
 * Keeps a chain of PrintTicket documents, base, job, document and page, in which a lower ticket is
 * a copy of its parent or the provider's merge of the parent with a part's own ticket. Initialize
 * opens the provider and loads the base; UpdateFromPart then reads a part's ticket, parses it,
 * merges it and stores the result in the slot of its scope. GetTicket fills empty slots by copying
 * downwards. Parts must come in the order sequence, document, page, because a merge needs the
 * parent's ticket to exist. Documents pass between the DOM and the provider as streams, rewound
 * before they are read.
 */
#include "printticket/print_ticket_manager.h"

#include <memory>
#include <new>

#include "framework/page_markup_rewriter.h"
#include "framework/xd_exception.h"
#include "printticket/print_read_stream_adapter.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"

namespace {

// Doubles as the bounds check for partHasTicket_, which is indexed by scope: 0, 1 and 2 pass, -1
// and 3 do not.
bool ValidScope(int scope) { return scope >= kPTPageScope && scope <= kPTJobScope; }

HRESULT SeekToStart(IStream* stream) {
  return stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
}

// The document's own stream, positioned at its start.
HRESULT DocumentStream(IXMLDOMDocument2* document, IStream** stream) {
  HRESULT hr = document->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(stream));
  if (FAILED(hr)) return hr;
  hr = SeekToStart(*stream);
  // QueryInterface has added a reference that the caller would own. It is given back here, so a
  // failed call leaves nothing to release.
  if (FAILED(hr)) {
    (*stream)->Release();
    *stream = nullptr;
  }
  return hr;
}

HRESULT NewDocument(IXMLDOMDocument2** document) {
  return CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER,
                          __uuidof(IXMLDOMDocument2), reinterpret_cast<void**>(document));
}

// Loads `source` (an IStream or ISequentialStream) into a new document.
HRESULT LoadFrom(IUnknown* source, IXMLDOMDocument2** document) {
  CComPtr<IXMLDOMDocument2> loaded;
  HRESULT hr = NewDocument(&loaded);
  if (FAILED(hr)) return hr;
  // A ticket is at most 4 MB, as the PrintTicket provider takes it: a larger
  // part (gigabytes of white space inflate from a few kB) is refused once
  // that much was read.
  hr = loaded->setProperty(CComBSTR(u"MaxXMLSize"), CComVariant(LONG{4096}));
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // MSXML reports text it cannot parse as S_FALSE with `ok` false, which FAILED lets through, so
  // the flag needs its own test. The output is set after both tests; on failure `loaded` releases
  // the document.
  hr = loaded->load(CComVariant(source), &ok);
  if (FAILED(hr)) return hr;
  if (ok != VARIANT_TRUE) return E_FAIL;
  *document = loaded.Detach();
  return S_OK;
}

// GetPrintTicket of the part kind that belongs to `scope`.
HRESULT GetPartTicket(int scope, IUnknown* part, IPartPrintTicket** ticket) {
  // A part of another kind fails in QueryFrom. E_NOTFOUND from GetPrintTicket is passed on as it
  // is, because UpdateFromPart reads it as "no ticket" and not as an error.
  switch (scope) {
    case kPTJobScope: {
      CComPtr<IFixedDocumentSequence> sequence;
      HRESULT hr = sequence.QueryFrom(part);
      return FAILED(hr) ? hr : sequence->GetPrintTicket(ticket);
    }
    case kPTDocumentScope: {
      CComPtr<IFixedDocument> document;
      HRESULT hr = document.QueryFrom(part);
      return FAILED(hr) ? hr : document->GetPrintTicket(ticket);
    }
    case kPTPageScope: {
      CComPtr<IFixedPage> page;
      HRESULT hr = page.QueryFrom(part);
      return FAILED(hr) ? hr : page->GetPrintTicket(ticket);
    }
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

CPrintTicketManager::CPrintTicketManager(const WCHAR* privateNamespace)
    : privateNamespace_(privateNamespace ? privateNamespace : kPrivateKeywordsNamespaceUri) {
  // A null argument was already replaced by the default, so a null string here means the copy
  // could not be allocated. A constructor has no HRESULT to return, hence the exception.
  if (!privateNamespace_) Raise(E_OUTOFMEMORY);
}

CPrintTicketManager::~CPrintTicketManager() { Reset(); }

// The namespace string is kept, so the object can be initialised again with the same private
// keywords.
void CPrintTicketManager::Reset() {
  CloseProvider();
  page_.Release();
  document_.Release();
  job_.Release();
  base_.Release();
  partHasTicket_[0] = partHasTicket_[1] = partHasTicket_[2] = 0;
}

// Clearing the handle makes a second call do nothing, and makes Merge, GetPrintCapabilities and
// ConvertToDevMode answer E_PENDING.
void CPrintTicketManager::CloseProvider() {
  if (provider_) {
    PTCloseProvider(provider_);
    provider_ = nullptr;
  }
}

// std::addressof gives the smart pointer itself; a plain & on a CComPtr gives the address of the
// interface pointer inside, as the out arguments in this code use it.
CComPtr<IXMLDOMDocument2>* CPrintTicketManager::Slot(int scope) {
  switch (scope) {
    case kPTPageScope:
      return std::addressof(page_);
    case kPTDocumentScope:
      return std::addressof(document_);
    case kPTJobScope:
      return std::addressof(job_);
    default:
      return nullptr;
  }
}

HRESULT CPrintTicketManager::InitializeFromPropertyBag(IPrintPipelinePropertyBag* bag) {
  if (!bag) return E_PENDING;
  CComVariant userTicket;
  HRESULT hr = bag->GetProperty(u"PerUserPrintTicket", &userTicket);
  if (FAILED(hr)) return hr;
  CComVariant printerName;
  hr = bag->GetProperty(u"PrinterName", &printerName);
  if (FAILED(hr)) return hr;
  // The types are checked before punkVal and bstrVal are read, since both share one union with the
  // other variant types. The variants own the values and live until Initialize returns.
  if (userTicket.vt != VT_UNKNOWN || printerName.vt != VT_BSTR) return E_INVALIDARG;
  CComPtr<IPrintReadStreamFactory> factory;
  hr = factory.QueryFrom(userTicket.punkVal);
  if (FAILED(hr)) return hr;
  CComPtr<IPrintReadStream> stream;
  hr = factory->GetStream(&stream);
  if (FAILED(hr)) return hr;
  return Initialize(stream, printerName.bstrVal);
}

HRESULT CPrintTicketManager::Initialize(IPrintReadStream* userDefault, BSTR printerName) {
  // The old provider is closed before the arguments are looked at. After a rejected call merging
  // therefore answers E_PENDING, while tickets loaded earlier stay until LoadBaseTicket drops
  // them.
  CloseProvider();
  if (!userDefault) return E_POINTER;
  // SysStringLen of a null BSTR is 0, so a null name is refused here too.
  if (SysStringLen(printerName) == 0) return E_INVALIDARG;
  HRESULT hr = PTOpenProvider(printerName, 1, &provider_);
  if (FAILED(hr)) {
    provider_ = nullptr;
    return hr;
  }
  // LoadDom needs an IStream it can rewind, which the adapter provides over the pipeline's read
  // stream. If the load then fails, the provider stays open but there is no base, so GetTicket
  // answers E_PENDING.
  CComPtr<IStream> adapter;
  hr = CreatePrintReadStreamAdapter(userDefault, &adapter);
  if (FAILED(hr)) return hr;
  return LoadBaseTicket(adapter);
}

HRESULT CPrintTicketManager::LoadBaseTicket(IStream* stream) {
  // The derived tickets go together with the base: EnsureScope fills only empty slots and would
  // otherwise keep copies of the old one.
  page_.Release();
  document_.Release();
  job_.Release();
  base_.Release();
  partHasTicket_[0] = partHasTicket_[1] = partHasTicket_[2] = 0;
  HRESULT hr = LoadDom(stream, &base_);
  if (!base_) return hr;
  // The N-up features are applied by the filters at their own scopes; merging
  // them in from the user's defaults would apply them to every job. A base
  // that cannot be wrapped or edited keeps them: the result stays the load's.
  CatchHresult([&] {
    CPrintTicketDoc ticket(u"PrintTicket", privateNamespace_, base_);
    for (const WCHAR* feature : {u"JobNUpAllDocumentsContiguously", u"DocumentNUp"}) {
      // Any answer but S_OK counts as "not there". Neither this nor a failed removal reaches `hr`.
      if (ticket.HasFeature(feature) != S_OK) continue;
      if (FAILED(ticket.RemoveFeature(feature))) break;
    }
  });
  return hr;
}

HRESULT CPrintTicketManager::LoadDom(IStream* stream, IXMLDOMDocument2** document) {
  if (!stream || !document) return E_POINTER;
  *document = nullptr;
  // Merge passes a stream the provider has just written, which stands at its end; without the seek
  // the load would find no text.
  HRESULT hr = SeekToStart(stream);
  if (FAILED(hr)) return hr;
  return LoadFrom(stream, document);
}

HRESULT CPrintTicketManager::CloneDom(IXMLDOMDocument2* document, IXMLDOMDocument2** copy) {
  if (!document || !copy) return E_POINTER;
  *copy = nullptr;
  CComPtr<IStream> stream;
  // The copy is made by parsing the document's XML again, so edits to one DOM do not reach the
  // other. The price is a full parse per copy.
  HRESULT hr = document->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stream));
  if (FAILED(hr)) return hr;
  return LoadDom(stream, copy);
}

HRESULT CPrintTicketManager::EnsureScope(int scope) {
  if (!base_) return E_PENDING;
  HRESULT hr = S_OK;
  // The order matters, as each step copies what the one before may have made. With just a base,
  // scope 0 makes three copies: job, document, page. An existing level is kept even if its parent
  // has changed since.
  if (scope <= kPTJobScope && !job_) hr = CloneDom(base_, &job_);
  if (SUCCEEDED(hr) && scope < kPTJobScope && !document_) hr = CloneDom(job_, &document_);
  if (SUCCEEDED(hr) && scope == kPTPageScope && !page_) hr = CloneDom(document_, &page_);
  return hr;
}

HRESULT CPrintTicketManager::GetTicket(int scope, IXMLDOMDocument2** ticket) {
  if (!ticket) return E_POINTER;
  *ticket = nullptr;
  HRESULT hr = EnsureScope(scope);
  if (FAILED(hr)) return hr;
  // Scopes out of range are caught here, not in EnsureScope: 3 copies nothing and -1 fills job and
  // document, both with S_OK, and then Slot returns null.
  CComPtr<IXMLDOMDocument2>* slot = Slot(scope);
  if (!slot || !*slot) return E_FAIL;
  *ticket = slot->Get();
  return S_OK;
}

void CPrintTicketManager::ResetScope(int scope) {
  page_.Release();
  if (scope > kPTPageScope) document_.Release();
  if (scope >= kPTJobScope) job_.Release();
}

HRESULT CPrintTicketManager::UpdateFromPart(int scope, IUnknown* part) {
  if (!part) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  CComPtr<IPartPrintTicket> ticket;
  HRESULT hr = GetPartTicket(scope, part, &ticket);
  if (hr == E_NOTFOUND) {
    ResetScope(scope);
    partHasTicket_[scope] = 0;
    // A page without a ticket has its document's: its own copy of it is made
    // when GetTicket asks for it (a filter that judges such pages on the
    // document's settings never does).
    return EnsureScope(scope == kPTPageScope ? kPTDocumentScope : scope);
  }
  if (FAILED(hr)) return hr;
  if (!ticket) return E_POINTER;
  // A merge replaces this scope's ticket alone. Lower scopes keep what they were built from until
  // their own parts are passed in.
  hr = SetPartTicket(scope, ticket);
  if (SUCCEEDED(hr)) partHasTicket_[scope] = 1;
  return hr;
}

HRESULT CPrintTicketManager::SetPartTicket(int scope, IPartPrintTicket* ticket) {
  if (!ticket) return E_POINTER;
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = ticket->GetStream(&stream);
  if (FAILED(hr)) return hr;
  CComPtr<ISequentialStream> reader;
  // Attach takes over the reference the new object starts with. The reader is a sequential stream
  // without a seek, so it goes to LoadFrom directly and not through LoadDom.
  reader.Attach(new (std::nothrow) CSequentialReadStream(stream));
  if (!reader) return E_OUTOFMEMORY;
  CComPtr<IXMLDOMDocument2> delta;
  hr = LoadFrom(reader, &delta);
  if (FAILED(hr)) return hr;
  return MergeDelta(scope, delta);
}

HRESULT CPrintTicketManager::MergeDelta(int scope, IXMLDOMDocument2* delta) {
  if (!delta) return E_POINTER;
  // Borrowed from the slot, without AddRef. A missing parent is not filled in here, unlike in
  // GetTicket.
  IXMLDOMDocument2* parent = nullptr;
  switch (scope) {
    case kPTJobScope:
      parent = base_;
      break;
    case kPTDocumentScope:
      parent = job_;
      break;
    case kPTPageScope:
      parent = document_;
      break;
    default:
      return E_INVALIDARG;
  }
  if (!parent) return E_PENDING;
  // The result is built aside and stored last, so a failed merge leaves the scope's previous
  // ticket in place. The switch has already limited `scope` to values for which Slot is not null.
  CComPtr<IXMLDOMDocument2> merged;
  HRESULT hr = Merge(parent, delta, &merged);
  if (FAILED(hr)) return hr;
  *Slot(scope) = merged;
  return hr;
}

HRESULT CPrintTicketManager::Merge(IXMLDOMDocument2* base, IXMLDOMDocument2* delta,
                                   IXMLDOMDocument2** result) {
  if (!provider_) return E_PENDING;
  if (!result || !delta || !base) return E_POINTER;
  *result = nullptr;
  CComPtr<IStream> merged;
  // TRUE ties the memory block to the stream: it is freed with the last reference.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &merged);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> baseStream;
  hr = DocumentStream(base, &baseStream);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> deltaStream;
  hr = DocumentStream(delta, &deltaStream);
  if (FAILED(hr)) return hr;
  // The provider's message is for people; the filters do not show it.
  CComBSTR message;
  // The job scope keeps job and document features in the result even when a page's ticket is
  // merged. Success codes other than S_OK pass the test below and are replaced by the load's
  // result.
  hr = PTMergeAndValidatePrintTicket(provider_, baseStream, deltaStream, kPTJobScope, merged,
                                     &message);
  if (FAILED(hr)) return hr;
  return LoadDom(merged, result);
}

bool CPrintTicketManager::PartHasTicket(int scope) const {
  // The range test must come first, as it guards the array index.
  return ValidScope(scope) && partHasTicket_[scope] != 0;
}

HRESULT CPrintTicketManager::GetPrintCapabilities(IXMLDOMDocument2* ticket,
                                                  IXMLDOMDocument2** out) {
  if (!ticket || !out) return E_POINTER;
  *out = nullptr;
  if (!provider_) return E_PENDING;
  CComPtr<IXMLDOMDocument2> capabilities;
  HRESULT hr = NewDocument(&capabilities);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> ticketStream;
  hr = DocumentStream(ticket, &ticketStream);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> capabilitiesStream;
  // The provider writes straight into the empty document through this stream, so no separate
  // buffer has to be loaded afterwards.
  hr = capabilities->QueryInterface(__uuidof(IStream),
                                    reinterpret_cast<void**>(&capabilitiesStream));
  if (FAILED(hr)) return hr;
  CComBSTR message;
  hr = PTGetPrintCapabilities(provider_, ticketStream, capabilitiesStream, &message);
  if (FAILED(hr)) return hr;
  // The seek parses what the provider wrote and reports a parse failure.
  hr = SeekToStart(capabilitiesStream);
  if (FAILED(hr)) return hr;
  *out = capabilities.Detach();
  return S_OK;
}

HRESULT CPrintTicketManager::ConvertToDevMode(IXMLDOMDocument2* ticket, PDEVMODEW* devmode,
                                              ULONG* size) {
  if (!provider_) return E_PENDING;
  if (!size || !devmode || !ticket) return E_POINTER;
  *devmode = nullptr;
  CComPtr<IStream> stream;
  HRESULT hr = DocumentStream(ticket, &stream);
  if (FAILED(hr)) return hr;
  CComBSTR message;
  // The provider allocates the DEVMODE, so it must go back through ReleaseDevMode and not to
  // another allocator.
  return PTConvertPrintTicketToDevMode(provider_, stream, kUserDefaultDevmode, kPTJobScope, size,
                                       devmode, &message);
}

void CPrintTicketManager::ReleaseDevMode(PDEVMODEW devmode) { PTReleaseMemory(devmode); }
