/*
 * Runs one stage of a print pipeline: it reads XPS parts from the previous stage, lets a handler
 * see each recognised kind, and sends them on to the next. InitializeFilter must come first, since
 * it stores the communicator, property bag and control that StartOperation relies on.
 * StartOperation then opens both ends through OnJobBegin, prepares the ticket manager and loops
 * over DispatchPart until the input ends, a call fails or shutdown is requested. The
 * shutdownRequested flag is shared between that loop and ShutdownOperation, and also limits the
 * finished signal to one.
 */
#include "framework/pipeline_filter.h"

#include "framework/module_entry_lock.h"
#include "framework/xd_exception.h"
#include "platform/graphics/gdiplus.h"

namespace {

// "PrintJobId" as a 32-bit value: any integer variant, or text of one.
bool ReadJobId(const VARIANT& value, ULONG* jobId) {
  // The four 32-bit types share the same storage, so their bits are read directly; a VT_I4 of -1
  // therefore gives 4294967295. Other types must convert, so the text "42" gives 42, while "abc"
  // returns false and leaves jobId untouched.
  switch (value.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      *jobId = value.ulVal;
      return true;
    default: {
      CComVariant converted;
      if (FAILED(VariantChangeType(&converted, &value, 0, VT_UI4))) return false;
      *jobId = converted.ulVal;
      return true;
    }
  }
}

}  // namespace

CPipelineFilter::CPipelineFilter() : CPipelineFilter(GdiplusUse::kStart) {}

CPipelineFilter::CPipelineFilter(GdiplusUse gdiplus)
    : answeredIid(IID_IPrintPipelineFilter),
      ticketManager(kPrivateKeywordsNamespace),
      gdiplusStatus(Gdiplus::GdiplusNotInitialized) {
  privateNamespace = SysAllocString(kPrivateKeywordsNamespace);
  if (!privateNamespace) Raise(E_OUTOFMEMORY);
  LockModule();
  if (gdiplus == GdiplusUse::kStart) {
    Gdiplus::GdiplusStartupInput input;
    // A failed start is recorded rather than raised: the filter still gets built, and DispatchPart
    // then forwards parts without calling the handlers.
    gdiplusStatus = Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);
    gdiplusReady = gdiplusStatus == Gdiplus::Ok;
  }
}

CPipelineFilter::~CPipelineFilter() {
  Gdiplus::GdiplusShutdown(gdiplusToken);
  gdiplusToken = 0;
  gdiplusStatus = Gdiplus::GdiplusNotInitialized;
  gdiplusReady = FALSE;
  resourceCache.clear();
  consumer.Release();
  provider.Release();
  // Must precede the release of pipelineControl, because the signal is silently skipped without
  // it.
  SignalFilterFinished();
  SysFreeString(printerName);
  printerName = nullptr;
  printClassFactory.Release();
  SysFreeString(privateNamespace);
  privateNamespace = nullptr;
  // The provider is closed while the module is still locked.
  ticketManager.Reset();
  propertyBag.Release();
  pipelineControl.Release();
  communicator.Release();
  UnlockModule();
}

HRESULT CPipelineFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown and the single interface in answeredIid get the same pointer, which keeps COM
  // identity consistent.
  if (iid == IID_IUnknown || iid == answeredIid) {
    *out = static_cast<IPrintPipelineFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CPipelineFilter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&referenceCount)); }

ULONG CPipelineFilter::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  LONG n = InterlockedDecrement(&referenceCount);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CPipelineFilter::InitializeFilter(IInterFilterCommunicator* newCommunicator,
                                          IPrintPipelinePropertyBag* bag,
                                          IPrintPipelineManagerControl* control) {
  return CatchHresult([&]() -> HRESULT {
    if (!newCommunicator || !bag || !control) {
      if (pipelineControl) pipelineControl->RequestShutdown(E_POINTER, nullptr);
      return E_POINTER;
    }
    communicator = newCommunicator;
    propertyBag = bag;
    pipelineControl = control;

    CComVariant factory;
    if (SUCCEEDED(bag->GetProperty(u"PrintClassFactory", &factory)) &&
        (factory.vt == VT_UNKNOWN || factory.vt == VT_DISPATCH) && factory.punkVal) {
      CComPtr<IPrintClassObjectFactory> found;
      if (SUCCEEDED(found.QueryFrom(factory.punkVal))) printClassFactory = found;
    }

    CComVariant name;
    // Only this lookup decides the return value; a missing class factory or job id is tolerated.
    HRESULT result = bag->GetProperty(u"PrinterName", &name);
    if (SUCCEEDED(result)) {
      BSTR copy = nullptr;
      if (name.vt == VT_BSTR && name.bstrVal) {
        // Copied by length, so embedded nulls survive, and before the old name is freed, so
        // running out of memory leaves the old one in place. A value that isn't a string clears
        // the name.
        copy = SysAllocStringLen(name.bstrVal, SysStringLen(name.bstrVal));
        if (!copy) return E_OUTOFMEMORY;
      }
      SysFreeString(printerName);
      printerName = copy;
    }

    CComVariant id;
    if (SUCCEEDED(bag->GetProperty(u"PrintJobId", &id))) ReadJobId(id, &jobId);

    shutdownRequested = 0;
    return result;
  });
}

void CPipelineFilter::SignalFilterFinished() {
  if (!pipelineControl) return;
  LONG expected = 0;
  // Test and set in one step: ShutdownOperation may race the end of the loop.
  if (shutdownRequested.compare_exchange_strong(expected, 1)) pipelineControl->FilterFinished();
}

HRESULT CPipelineFilter::ShutdownOperation() {
  SignalFilterFinished();
  return S_OK;
}

HRESULT CPipelineFilter::InitPrintTicketManager() {
  return ticketManager.InitializeFromPropertyBag(propertyBag);
}

HRESULT CPipelineFilter::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  return consumer->SendFixedPage(page);
}

HRESULT CPipelineFilter::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  // The ticket is merged before the part is sent, so a failed merge keeps the document from going
  // downstream.
  HRESULT hr = ticketManager.UpdateFromPart(kPTDocumentScope, document);
  if (FAILED(hr)) return hr;
  return consumer->SendFixedDocument(document);
}

HRESULT CPipelineFilter::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  HRESULT hr = ticketManager.UpdateFromPart(kPTJobScope, sequence);
  if (FAILED(hr)) return hr;
  return consumer->SendFixedDocumentSequence(sequence);
}

HRESULT CPipelineFilter::OnXpsDocument(IXpsDocument* document) {
  if (!document) return E_POINTER;
  return consumer->SendXpsDocument(document);
}

HRESULT CPipelineFilter::OnJobEnd() { return S_OK; }

HRESULT CPipelineFilter::OnJobBegin() {
  provider.Release();
  consumer.Release();
  if (!communicator) return E_PENDING;
  CComPtr<IUnknown> reader, writer;
  HRESULT hr = communicator->RequestReader(reinterpret_cast<void**>(&reader));
  if (SUCCEEDED(hr)) hr = communicator->RequestWriter(reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;
  CComPtr<IXpsDocumentProvider> newProvider;
  CComPtr<IXpsDocumentConsumer> newConsumer;
  if (!reader || !writer || FAILED(newProvider.QueryFrom(reader)) || FAILED(newConsumer.QueryFrom(writer))) {
    if (pipelineControl) pipelineControl->RequestShutdown(E_FAIL, nullptr);
    return E_FAIL;
  }
  // Stored only once both interfaces are found, so a failure leaves both members empty.
  provider = newProvider;
  consumer = newConsumer;
  return S_OK;
}

// Tries the part against each known interface in turn, and the first match wins; anything else is
// forwarded unchanged. Documents of 3 and 2 pages end with documentCount 2, pagesInDocument 2 and
// totalPages 5.
HRESULT CPipelineFilter::DispatchPart(IUnknown* part) {
  CComPtr<IXpsDocument> xpsDocument;
  CComPtr<IFixedDocumentSequence> sequence;
  CComPtr<IFixedDocument> document;
  CComPtr<IFixedPage> page;
  if (SUCCEEDED(xpsDocument.QueryFrom(part))) {
    if (!gdiplusReady) return consumer->SendXpsDocument(xpsDocument);
    return CatchHresult([&] { return OnXpsDocument(xpsDocument); });
  }
  if (SUCCEEDED(sequence.QueryFrom(part))) {
    if (!gdiplusReady) return consumer->SendFixedDocumentSequence(sequence);
    return CatchHresult([&] { return OnJob(sequence); });
  }
  if (SUCCEEDED(document.QueryFrom(part))) {
    pagesInDocument = 0;
    ++documentCount;
    if (!gdiplusReady) return consumer->SendFixedDocument(document);
    return CatchHresult([&] { return OnDocument(document); });
  }
  if (SUCCEEDED(page.QueryFrom(part))) {
    ++pagesInDocument;
    ++totalPages;
    if (!gdiplusReady) return consumer->SendFixedPage(page);
    return CatchHresult([&] { return OnPage(page); });
  }
  return consumer->SendXpsUnknown(part);
}

HRESULT CPipelineFilter::StartOperation() {
  pagesInDocument = 0;
  documentCount = 0;
  totalPages = 0;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already initialised on this thread, counts as joined and still needs
  // its matching CoUninitialize.
  const bool apartmentJoined = SUCCEEDED(hr);
  if (apartmentJoined) {
    hr = CatchHresult([&] { return OnJobBegin(); });
    if (SUCCEEDED(hr)) hr = CatchHresult([&] { return InitPrintTicketManager(); });
    if (SUCCEEDED(hr) && (!provider || !consumer)) hr = E_PENDING;
    if (SUCCEEDED(hr)) {
      while (SUCCEEDED(hr)) {
        CComPtr<IUnknown> part;
        HRESULT got = provider->GetXpsPart(&part);
        if (FAILED(got)) {
          hr = got;
          break;
        }
        // Success with a null part marks the end of input. A part fetched after shutdown was
        // requested is dropped, and OnJobEnd still runs because hr holds a success code.
        if (!part || shutdownRequested.load()) break;
        hr = DispatchPart(part);
      }
      if (SUCCEEDED(hr)) hr = CatchHresult([&] { return OnJobEnd(); });
      // Closes the sending side even when a part or OnJobEnd failed.
      consumer->CloseSender();
    }
  }
  if (FAILED(hr)) {
    if (shutdownRequested.load())
      hr = S_OK;  // failures after a shutdown request are not reported
    else if (pipelineControl)
      pipelineControl->RequestShutdown(hr, nullptr);
  }
  if (apartmentJoined) CoUninitialize();
  SignalFilterFinished();
  return hr;
}
