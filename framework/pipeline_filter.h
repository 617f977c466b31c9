// CPipelineFilter: the filter object the pipeline drives. It keeps what
// InitializeFilter hands over, connects to the neighbouring filters and runs
// the part loop in StartOperation, handing each part to a virtual hook. Every
// filter derives from it and overrides hooks; the default hooks forward each
// part unchanged.
//
// Threads: InitializeFilter and StartOperation run on the pipeline's filter
// thread; ShutdownOperation may come from any thread at any time.
#pragma once

#include <atomic>

#include "framework/resource_cache.h"
#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_manager.h"

// The driver's private Print Schema keywords namespace (the filters' name for it).
inline constexpr const WCHAR* kPrivateKeywordsNamespace = kPrivateKeywordsNamespaceUri;

class CPipelineFilter : public IPrintPipelineFilter {
 public:
  // Reference count 1; increments the module lock count and starts GDI+
  // (a failure to start only makes the filter pass every part through).
  // Raises CXDException(E_OUTOFMEMORY) when the namespace text cannot be made.
  CPipelineFilter();
  CPipelineFilter(const CPipelineFilter&) = delete;
  CPipelineFilter& operator=(const CPipelineFilter&) = delete;

  // Answers IUnknown and IPrintPipelineFilter (E_NOINTERFACE otherwise,
  // E_POINTER for a null out).
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  // Destroys the object at the last release.
  ULONG Release() override;

  // Keeps the three interfaces (owned) and reads "PrintClassFactory",
  // "PrinterName" and "PrintJobId". Any null → E_POINTER (and RequestShutdown
  // through a control stored earlier). Returns the result of reading
  // "PrinterName"; the other two may be absent.
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator,
                           IPrintPipelinePropertyBag* propertyBag,
                           IPrintPipelineManagerControl* control) override;
  // Asks a running part loop to stop after the part it is reading and sends
  // FilterFinished unless it was sent already. Always S_OK.
  HRESULT ShutdownOperation() override;
  // Runs the job: every part of the provider goes through its hook; at the end
  // the consumer is closed and FilterFinished sent. A failure is reported with
  // RequestShutdown (unless a shutdown was requested) and returned.
  HRESULT StartOperation() override;

 protected:
  // Whether the filter object starts GDI+ (a filter that replaces the part
  // loop and draws nothing does not).
  enum class GdiplusUse { kStart, kNone };
  explicit CPipelineFilter(GdiplusUse gdiplus);

  // Sends FilterFinished if nobody did, releases everything, unlocks the module.
  virtual ~CPipelineFilter();

  // Hooks of the part loop. Each returns an HRESULT; a failure ends the job.
  // Overrides catch CXDException themselves (the loop also converts anything
  // that escapes). Parts are borrowed for the call.

  // Prepares the ticket services for the job, before the first part: opens
  // the PrintTicket provider for "PrinterName" and loads "PerUserPrintTicket"
  // (CPrintTicketManager::InitializeFromPropertyBag).
  virtual HRESULT InitPrintTicketManager();
  // Null → E_POINTER; else forwards the page.
  virtual HRESULT OnPage(IFixedPage* page);
  // Null → E_POINTER; else brings the document scope's ticket up to date
  // (a failure is returned, the document not sent) and forwards the document.
  virtual HRESULT OnDocument(IFixedDocument* document);
  // Null → E_POINTER; else brings the job scope's ticket up to date (a
  // failure is returned, the sequence not sent) and forwards the sequence.
  virtual HRESULT OnJob(IFixedDocumentSequence* sequence);
  // Null → E_POINTER; else forwards the XPS document.
  virtual HRESULT OnXpsDocument(IXpsDocument* document);
  // After the last part, when nothing failed. S_OK here.
  virtual HRESULT OnJobEnd();
  // Connects to the previous filter's provider and the next filter's consumer:
  // E_PENDING without a communicator, the request's failure, or E_FAIL (with
  // RequestShutdown) when what was handed out is not a provider or consumer.
  virtual HRESULT OnJobBegin();

  // Sends FilterFinished through the pipeline control exactly once per run
  // (whichever of ShutdownOperation, StartOperation or the destructor comes
  // first) and sets shutdownRequested.
  void SignalFilterFinished();

  // COM reference count (interlocked).
  std::atomic<LONG> referenceCount{1};
  // The interface QueryInterface answers besides IUnknown.
  IID answeredIid;
  // From InitializeFilter (owned): the neighbours' connector, the pipeline
  // control (RequestShutdown, FilterFinished) and the job's property bag.
  CComPtr<IInterFilterCommunicator> communicator;
  CComPtr<IPrintPipelineManagerControl> pipelineControl;
  CComPtr<IPrintPipelinePropertyBag> propertyBag;
  // The merged tickets of the job's scopes (ticket_hooks.h has the pieces the
  // hooks build on).
  CPrintTicketManager ticketManager;
  // Set when FilterFinished was sent or ShutdownOperation called; read once
  // per part by the loop, written from any thread.
  std::atomic<LONG> shutdownRequested{0};
  // The private keywords namespace URI (owned).
  BSTR privateNamespace = nullptr;
  // "PrintClassFactory" of the job (owned; kept for the filters that use it).
  CComPtr<IPrintClassObjectFactory> printClassFactory;
  // "PrinterName" of the job (owned; null when the bag gave none).
  BSTR printerName = nullptr;
  // "PrintJobId" of the job; 0 until read.
  ULONG jobId = 0;
  // The previous filter's reader and the next filter's writer (owned; set by
  // OnJobBegin).
  CComPtr<IXpsDocumentProvider> provider;
  CComPtr<IXpsDocumentConsumer> consumer;
  // Resource parts made for this job (used by the Preparation filter).
  ResourceCache resourceCache;
  // FixedPages of the current document so far: the current page's 1-based
  // number in its document while OnPage runs.
  ULONG pagesInDocument = 0;
  // FixedDocuments of the job so far.
  ULONG documentCount = 0;
  // FixedPages of the job so far: the current page's 1-based job number.
  ULONG totalPages = 0;
  // GDI+ state: started once per filter object.
  ULONG_PTR gdiplusToken = 0;
  INT gdiplusStatus;  // a GDI+ status; GdiplusNotInitialized until started
  BOOL gdiplusReady = FALSE;

 private:
  // Hands one part to the hook of its kind (or straight to the consumer).
  HRESULT DispatchPart(IUnknown* part);
};
