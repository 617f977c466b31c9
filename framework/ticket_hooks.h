// The ticket-aware pieces of the job, document and page hooks: writing a
// changed ticket back as a new PrintTicket part, and the pattern a filter's
// own job and document hooks follow (keep the scope current, let the filter
// read a private copy of the merged ticket, write the copy back when the
// filter changed it, send the part).
#pragma once

#include <functional>

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/xml/msxml.h"
#include "printticket/print_ticket_manager.h"

// Writes `ticket` (borrowed) as a new PrintTicket part named
// "/PT_<tag>_<tick>_<random>.xml" (never repeated by this module) and hands the
// part out in *part (set null first; the caller attaches it with
// SetPrintTicket and releases it). The bytes are copied in pieces of at most
// 65536 and the part's write stream is closed once copying started. Results:
// E_POINTER for a null ticket or out; E_PENDING without a consumer; the first
// failure of the consumer, the ticket's stream or the write stream (a failed
// Close included).
HRESULT WritePrintTicketPart(IXpsDocumentConsumer* consumer, IXMLDOMDocument2* ticket,
                             const WCHAR* tag, IPartPrintTicket** part);

// A filter's settings reader for a job or document ticket. It may change
// `ticket` (a private copy) and sets *writeBack when the filter applies
// something for this ticket and changed it, so that the copy must travel on.
using ScopeTicketReader = std::function<HRESULT(IXMLDOMDocument2* ticket, bool* writeBack)>;

// The job hook (scope 2, `part` an IFixedDocumentSequence) or the document
// hook (scope 1, an IFixedDocument) of a ticket-reading filter:
//   1. the scope is updated from the part; a failure is returned and the part
//      is not sent;
//   2. only when the part carried its own ticket: `reader` reads a private
//      copy of the merged ticket; when it asks for it, the copy is written as
//      a new PrintTicket part tagged `tag` and attached to the part. Failures
//      here are ignored: the part keeps the ticket it arrived with;
//   3. the part is sent; that result is returned.
// The manager's own tickets are never changed. `reader` may be empty.
HRESULT ProcessScopePart(CPrintTicketManager* manager, IXpsDocumentConsumer* consumer, int scope,
                         IUnknown* part, const WCHAR* tag, const ScopeTicketReader& reader);

// Step 2 above on its own: the result of the first failing step (for tests
// and for filters that send the part themselves); S_FALSE when the part has
// no ticket of its own or the reader asked for nothing.
HRESULT RewriteScopeTicket(CPrintTicketManager* manager, IXpsDocumentConsumer* consumer,
                           int scope, IUnknown* part, const WCHAR* tag,
                           const ScopeTicketReader& reader);

// Writes a changed page ticket (borrowed) as a PrintTicket part tagged `tag`
// and attaches it to `page`. E_POINTER; failures of the write or the attach.
HRESULT AttachPageTicket(IXpsDocumentConsumer* consumer, IFixedPage* page,
                         IXMLDOMDocument2* ticket, const WCHAR* tag);

// A page settings reader's result as the page hook treats it: an absent
// setting (E_NOTFOUND) is no failure.
inline HRESULT PageReaderResult(HRESULT hr) { return hr == E_NOTFOUND ? S_OK : hr; }
