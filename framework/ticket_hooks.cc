/*
 * Carries changed print tickets back into a job. A ticket's DOM is read through its stream into a
 * new part from the consumer, and that part is attached to a sequence, document or page. For the
 * job and document scopes the manager first takes in the part's own ticket, a reader then works on
 * a clone, and the part is sent last, so that a rewritten ticket is in place when the consumer
 * receives it.
 */
#include "framework/ticket_hooks.h"

#include <memory>
#include <new>

#include "framework/ticket_part_namer.h"
#include "framework/xd_exception.h"

namespace {

constexpr ULONG kCopyBlock = 0x10000;

// Copies `source` from where it stands to its end into `sink`.
HRESULT CopyStream(IStream* source, IPrintWriteStream* sink) {
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCopyBlock]);
  if (!buffer) return E_OUTOFMEMORY;
  for (;;) {
    ULONG read = 0;
    HRESULT hr = source->Read(buffer.get(), kCopyBlock, &read);
    // A read of zero bytes marks the end. The code returned then is a success but may be S_FALSE,
    // so callers must test it with FAILED or SUCCEEDED.
    if (FAILED(hr) || read == 0) return hr;
    // The sink may take less than it is offered: if it accepts 40000 of 65536 bytes, the next
    // round offers the remaining 25536.
    for (ULONG done = 0; done < read;) {
      ULONG written = 0;
      hr = sink->WriteBytes(buffer.get() + done, read - done, &written);
      if (FAILED(hr)) return hr;
      // A sink that reports success but takes nothing would keep this loop running for ever.
      if (written == 0) return STG_E_MEDIUMFULL;
      done += written;
    }
  }
}

// Any scope other than the job is treated as a document here and in AttachScopeTicket, so callers
// must rule out the page scope first.
HRESULT SendScopePart(IXpsDocumentConsumer* consumer, int scope, IUnknown* part) {
  if (scope == kPTJobScope) {
    CComPtr<IFixedDocumentSequence> sequence;
    HRESULT hr = sequence.QueryFrom(part);
    return FAILED(hr) ? hr : consumer->SendFixedDocumentSequence(sequence);
  }
  CComPtr<IFixedDocument> document;
  HRESULT hr = document.QueryFrom(part);
  return FAILED(hr) ? hr : consumer->SendFixedDocument(document);
}

HRESULT AttachScopeTicket(int scope, IUnknown* part, IPartPrintTicket* ticket) {
  if (scope == kPTJobScope) {
    CComPtr<IFixedDocumentSequence> sequence;
    HRESULT hr = sequence.QueryFrom(part);
    return FAILED(hr) ? hr : sequence->SetPrintTicket(ticket);
  }
  CComPtr<IFixedDocument> document;
  HRESULT hr = document.QueryFrom(part);
  return FAILED(hr) ? hr : document->SetPrintTicket(ticket);
}

bool IsScopeOfWholeParts(int scope) { return scope == kPTJobScope || scope == kPTDocumentScope; }

}  // namespace

HRESULT WritePrintTicketPart(IXpsDocumentConsumer* consumer, IXMLDOMDocument2* ticket,
                             const WCHAR* tag, IPartPrintTicket** part) {
  if (!ticket || !part) return E_POINTER;
  if (!consumer) return E_PENDING;
  *part = nullptr;
  return CatchHresult([&]() -> HRESULT {
    CComBSTR name;
    name.Attach(ProcessTicketPartNamer().NextName(tag ? tag : u""));
    CComPtr<IStream> source;
    HRESULT hr = ticket->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&source));
    if (FAILED(hr)) return hr;
    CComPtr<IPartPrintTicket> created;
    CComPtr<IPrintWriteStream> writer;
    hr = consumer->GetNewEmptyPart(name, IID_IPartPrintTicket,
                                   reinterpret_cast<void**>(&created), &writer);
    if (FAILED(hr)) return hr;
    // A consumer may report success without handing over both objects, and both are used below.
    if (!created || !writer) return E_POINTER;
    // CopyStream starts where the stream stands, so it must be rewound for the whole ticket to be
    // copied.
    hr = source->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    hr = CopyStream(source, writer);
    // Close commits the part: its failure is the part's failure too.
    const HRESULT closed = writer->Close();
    // A failed copy keeps its own code even when Close fails as well, so the first failure is the
    // one reported.
    if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
    // The caller's pointer is filled only after this check, so a part that was partly written is
    // released here and not handed out.
    if (FAILED(hr)) return hr;
    *part = created.Detach();
    return S_OK;
  });
}

HRESULT RewriteScopeTicket(CPrintTicketManager* manager, IXpsDocumentConsumer* consumer,
                           int scope, IUnknown* part, const WCHAR* tag,
                           const ScopeTicketReader& reader) {
  if (!manager || !part) return E_POINTER;
  if (!IsScopeOfWholeParts(scope)) return E_INVALIDARG;
  if (!manager->PartHasTicket(scope) || !reader) return S_FALSE;
  return CatchHresult([&]() -> HRESULT {
    // This pointer is not released here, as it stays the manager's. The reader gets the clone made
    // below.
    IXMLDOMDocument2* merged = nullptr;
    HRESULT hr = manager->GetTicket(scope, &merged);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMDocument2> copy;
    hr = CPrintTicketManager::CloneDom(merged, &copy);
    if (FAILED(hr)) return hr;
    bool writeBack = false;
    hr = reader(copy, &writeBack);
    if (FAILED(hr)) return hr;
    // Without a request to write back, the clone is dropped along with any change the reader made
    // to it.
    if (!writeBack) return S_FALSE;
    CComPtr<IPartPrintTicket> written;
    hr = WritePrintTicketPart(consumer, copy, tag, &written);
    if (FAILED(hr)) return hr;
    return AttachScopeTicket(scope, part, written);
  });
}

HRESULT ProcessScopePart(CPrintTicketManager* manager, IXpsDocumentConsumer* consumer, int scope,
                         IUnknown* part, const WCHAR* tag, const ScopeTicketReader& reader) {
  if (!manager || !part) return E_POINTER;
  // Checked before the update below, so a missing consumer leaves the manager's scope as it was.
  if (!consumer) return E_PENDING;
  if (!IsScopeOfWholeParts(scope)) return E_INVALIDARG;
  // The update must come first, because the rewrite asks the manager whether this part had a
  // ticket and for the merged result.
  HRESULT hr = manager->UpdateFromPart(scope, part);
  if (FAILED(hr)) return hr;
  // Best effort: the part goes on with its own ticket when the rewrite fails.
  RewriteScopeTicket(manager, consumer, scope, part, tag, reader);
  return SendScopePart(consumer, scope, part);
}

HRESULT AttachPageTicket(IXpsDocumentConsumer* consumer, IFixedPage* page,
                         IXMLDOMDocument2* ticket, const WCHAR* tag) {
  if (!page || !ticket) return E_POINTER;
  CComPtr<IPartPrintTicket> written;
  // A missing consumer is caught inside this call and comes back as E_PENDING, with the page left
  // as it was.
  HRESULT hr = WritePrintTicketPart(consumer, ticket, tag, &written);
  if (FAILED(hr)) return hr;
  return page->SetPrintTicket(written);
}
