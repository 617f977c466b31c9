// The merged PrintTicket of each scope of a job, kept by one filter object.
//
// The base is the user's default ticket (without the two N-up features the
// filters apply themselves); the job ticket is the base merged with the
// FixedDocumentSequence's ticket, the document ticket the job ticket merged
// with the FixedDocument's, the page ticket the document ticket merged with
// the FixedPage's. A part without a ticket gets a copy of its parent scope's.
// All merging and validation is the PrintTicket provider's.
//
// Scopes are numbered as EPrintTicketScope: 0 page, 1 document, 2 job. Used
// on one thread only; no locks.
#pragma once

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/ptprovider/prntvpt.h"
#include "platform/xml/msxml.h"

class CPrintTicketManager {
 public:
  // privateNamespace: the private keywords namespace URI (copied; null: the
  // default one). Out of memory raises CXDException(E_OUTOFMEMORY).
  explicit CPrintTicketManager(const WCHAR* privateNamespace = nullptr);
  // Closes the provider and releases the four tickets.
  virtual ~CPrintTicketManager();
  // The same now: back to the uninitialised state (Initialize may follow).
  void Reset();
  CPrintTicketManager(const CPrintTicketManager&) = delete;
  CPrintTicketManager& operator=(const CPrintTicketManager&) = delete;

  // Initialize from the pipeline's property bag: the stream factory of
  // "PerUserPrintTicket" and the BSTR "PrinterName". E_PENDING for a null bag;
  // a GetProperty failure unchanged; E_INVALIDARG for values of another type;
  // then as Initialize.
  HRESULT InitializeFromPropertyBag(IPrintPipelinePropertyBag* bag);
  // Opens the provider for `printerName` (closing one already open) and loads
  // `userDefault` as the base ticket. E_POINTER, E_INVALIDARG for an empty
  // name, provider and load failures unchanged.
  HRESULT Initialize(IPrintReadStream* userDefault, BSTR printerName);
  // Drops all four tickets and loads the base from `stream`, removing the
  // features JobNUpAllDocumentsContiguously and DocumentNUp (with their
  // parameters). Returns the load's result (E_FAIL for a document that does
  // not load).
  HRESULT LoadBaseTicket(IStream* stream);

  // Ticket of `scope`, borrowed (no AddRef): valid until that scope changes.
  // Missing levels are first filled top-down with copies. E_POINTER;
  // E_PENDING without a base ticket; E_FAIL for a scope other than 0, 1, 2.
  HRESULT GetTicket(int scope, IXMLDOMDocument2** ticket);
  // Fills the missing levels down to `scope` by copying their parent.
  HRESULT EnsureScope(int scope);
  // Drops the page ticket, and for scope > 0 the document ticket, and for
  // scope >= 2 the job ticket.
  void ResetScope(int scope);
  // Brings `scope` up to date with `part` (IFixedDocumentSequence for 2,
  // IFixedDocument for 1, IFixedPage for 0): its own ticket is merged into the
  // parent scope's; without one (E_NOTFOUND from GetPrintTicket) the scope and
  // the lower ones are reset and recopied (a page's copy only when GetTicket
  // asks for it). Other failures change nothing.
  // E_POINTER; E_INVALIDARG for another scope; E_NOINTERFACE for a part of
  // another kind.
  HRESULT UpdateFromPart(int scope, IUnknown* part);
  // Loads `ticket` and merges it into `scope`. E_FAIL when it does not load.
  HRESULT SetPartTicket(int scope, IPartPrintTicket* ticket);
  // Replaces the ticket of `scope` by the merge of its parent scope's ticket
  // (2: the base, 1: the job, 0: the document) with `delta`; the other scopes
  // are untouched. E_POINTER; E_INVALIDARG for another scope; E_PENDING when
  // the parent is missing.
  virtual HRESULT MergeDelta(int scope, IXMLDOMDocument2* delta);
  // The provider's merge and validation of `delta` into `base`, always at job
  // scope, into a new document *result. E_PENDING without a provider.
  HRESULT Merge(IXMLDOMDocument2* base, IXMLDOMDocument2* delta, IXMLDOMDocument2** result);
  // Whether the current part of `scope` carried its own ticket.
  bool PartHasTicket(int scope) const;

  // PrintCapabilities for `ticket` (borrowed) into a new document *out.
  // E_POINTER; E_PENDING without a provider; provider failures unchanged.
  HRESULT GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** out);
  // DEVMODE equivalent of `ticket` (user defaults, job scope) into *devmode
  // (set null first; release with ReleaseDevMode) and its size in bytes.
  // E_PENDING without a provider; E_POINTER.
  HRESULT ConvertToDevMode(IXMLDOMDocument2* ticket, PDEVMODEW* devmode, ULONG* size);
  void ReleaseDevMode(PDEVMODEW devmode);

  // The private keywords namespace URI, borrowed.
  BSTR PrivateNamespace() const { return privateNamespace_.Get(); }

  // A new DOM document loaded from `stream` (from its start) into *document.
  // E_POINTER; E_FAIL when the stream is not a well-formed document; other
  // failures unchanged.
  static HRESULT LoadDom(IStream* stream, IXMLDOMDocument2** document);
  // A private copy of `document` into *copy.
  static HRESULT CloneDom(IXMLDOMDocument2* document, IXMLDOMDocument2** copy);

 private:
  CComPtr<IXMLDOMDocument2>* Slot(int scope);
  void CloseProvider();

  CComPtr<IXMLDOMDocument2> base_;
  CComPtr<IXMLDOMDocument2> job_;
  CComPtr<IXMLDOMDocument2> document_;
  CComPtr<IXMLDOMDocument2> page_;
  HPTPROVIDER provider_ = nullptr;
  int32_t partHasTicket_[3] = {0, 0, 0};  // by scope
  CComBSTR privateNamespace_;
};
