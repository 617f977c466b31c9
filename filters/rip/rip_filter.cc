/*
 * Prints an XPS job by feeding its pages to a printer-control library and passing the data the
 * library produces on to the next stage. StartOperation runs the job on one thread: OnJobBegin
 * opens the library, the loop hands each part to its handler, OnJobEnd closes and flushes, and the
 * cleanup after that runs for failed jobs too. Output returns through WriteCallback to the record
 * reader, which splits it into print data, spool file names and notes. A failure inside a callback
 * is kept in recordFailure_, first one only, and is turned into the job's result by OnJobBegin,
 * OnPage or OnJobEnd.
 */
#include "filters/rip/rip_filter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "filters/rip/converter_feeder.h"
#include "filters/rip/manual_duplex.h"
#include "filters/rip/resource_callbacks.h"
#include "framework/filter_note.h"
#include "framework/xd_exception.h"
#include "platform/system/modules.h"
#include "platform/system/path_text.h"
#include "platform/system/spooler.h"
#include "platform/text/utf_convert.h"
#include "printticket/page_geometry.h"
#include "printticket/print_ticket_doc.h"

namespace {

constexpr int kPageScope = 0;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxPath = 260;
constexpr size_t kPrintBufferBytes = 1 << 18;

// An integer property of the bag, taken only when it is there (S_OK).
void ReadIntProperty(IPrintPipelinePropertyBag* bag, const WCHAR* name, int32_t* value) {
  CComVariant v;
  // Success codes other than S_OK count as absent too, and then *value keeps what it had. A value
  // of another type is converted, so the text "24" gives 24.
  if (bag->GetProperty(name, &v) != S_OK) return;
  CComVariant converted;
  if (v.vt == VT_I4 || v.vt == VT_INT)
    *value = v.lVal;
  else if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_I4)))
    *value = converted.lVal;
}

// A text property of the bag (at most `max` characters), empty when absent.
std::u16string ReadTextProperty(IPrintPipelinePropertyBag* bag, const WCHAR* name, size_t max) {
  CComVariant v;
  if (bag->GetProperty(name, &v) != S_OK || v.vt != VT_BSTR || !v.bstrVal) return std::u16string();
  std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
  return text.substr(0, max);
}

// Cuts the text at max characters and then adds the terminator, so out must have room for max + 1.
void CopyText(WCHAR* out, const std::u16string& text, size_t max) {
  size_t n = std::min(text.size(), max);
  std::memcpy(out, text.data(), n * sizeof(WCHAR));
  out[n] = 0;
}

// This module's own file name.
std::u16string OwnModulePath() {
  // Looking the module up by the address of a function in it finds this library and not the host
  // program. The reference count is left unchanged, so there is nothing to free.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&CRipFilter::WriteCallback), &self))
    return std::u16string();
  WCHAR path[kMaxPath] = {};
  DWORD n = GetModuleFileNameW(self, path, kMaxPath);
  // A result of kMaxPath means the path was cut off; it is given up rather than used in part.
  return n > 0 && n < kMaxPath ? std::u16string(path, n) : std::u16string();
}

// The detail of a failure given with RequestShutdown.
class CFailureDetail final : public CSingleInterfaceObject<IImgErrorInfo> {
 public:
  explicit CFailureDetail(std::u16string text) : text_(std::move(text)) {}
  HRESULT GetDescription(BSTR* description) override {
    if (!description) return E_POINTER;
    *description = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return *description ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::u16string text_;
};

}  // namespace

// A failed load is not reported here; StartOperation tries again and fails the job if it still
// cannot load.
CRipFilter::CRipFilter() : CPipelineFilter(GdiplusUse::kNone) { LoadPrinterControl(); }

// The library is freed last, because CloseHandles still calls into it. Resetting the file list
// deletes spool files that were not handed over.
CRipFilter::~CRipFilter() {
  CloseHandles(false);
  notifyChannel_.Release();
  asyncNotify_.Release();
  fileList_.reset();
  if (printerControlModule_) FreeLibrary(printerControlModule_);
}

// Does nothing when the module is already loaded. True means only that the module is there: entry
// points it lacks stay null, and OnJobBegin checks them before the first call.
bool CRipFilter::LoadPrinterControl() {
  if (printerControlModule_) return true;
  printerControlModule_ = LoadMakerModule(kPrinterControlModuleName);
  if (!printerControlModule_) return false;
  prnCtrlOpen_ = reinterpret_cast<PFN_PrnCtrlOpen>(GetProcAddress(printerControlModule_, "PrnCtrlOpen"));
  devModeSet_ = reinterpret_cast<PFN_DevModeSet>(GetProcAddress(printerControlModule_, "DevModeSet"));
  prnCtrlClose_ = reinterpret_cast<PFN_PrnCtrlClose>(GetProcAddress(printerControlModule_, "PrnCtrlClose"));
  xps2SpdlOpen_ = reinterpret_cast<PFN_PrnCtrlXPS2SPDLOpen>(GetProcAddress(printerControlModule_, "PrnCtrlXPS2SPDLOpen"));
  xps2SpdlClose_ =
      reinterpret_cast<PFN_PrnCtrlXPS2SPDLClose>(GetProcAddress(printerControlModule_, "PrnCtrlXPS2SPDLClose"));
  getConverterContext_ =
      reinterpret_cast<PFN_GetConvCntFromSPDLCnt>(GetProcAddress(printerControlModule_, "GetConvCntFromSPDLCnt"));
  return true;
}

void CRipFilter::ReadDeviceValues() {
  ReadIntProperty(propertyBag, u"OutputBitsPixel", &deviceValues_.outputBitsPerPixel);
  ReadIntProperty(propertyBag, u"OutputPlanes", &deviceValues_.outputPlanes);
  ReadIntProperty(propertyBag, u"PortraitRotation", &deviceValues_.portraitRotation);
  ReadIntProperty(propertyBag, u"LandscapeRotation", &deviceValues_.landscapeRotation);
}

HRESULT CRipFilter::StartOperation() {
  if (!LoadPrinterControl() || !propertyBag) return E_FAIL;
  ReadDeviceValues();
  {
    CComVariant report;
    if (SUCCEEDED(propertyBag->GetProperty(u"ProgressReport", &report)) &&
        (report.vt == VT_UNKNOWN || report.vt == VT_DISPATCH) && report.punkVal)
      progress_.QueryFrom(report.punkVal);
  }
  OpenNotifyChannel();
  pagesInDocument = 0;
  documentCount = 0;
  totalPages = 0;
  recordFailure_ = S_OK;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for a thread already initialised, counts as success as well and needs its own
  // CoUninitialize, which SUCCEEDED covers.
  const bool apartmentJoined = SUCCEEDED(hr);
  bool ranToEnd = false;
  if (apartmentJoined) {
    hr = CatchHresult([&] { return OnJobBegin(); });
    if (SUCCEEDED(hr)) hr = CatchHresult([&] { return InitPrintTicketManager(); });
    while (SUCCEEDED(hr)) {
      CComPtr<IUnknown> part;
      HRESULT got = reader_->GetXpsPart(&part);
      if (FAILED(got)) {
        hr = got;
        break;
      }
      if (!part) {
        ranToEnd = true;
        break;
      }
      // Leaves with ranToEnd still false, so the job ends as cancelled below and OnJobEnd is not
      // run. A request that comes after the last part is noticed only by SendManualDuplexRequest.
      if (shutdownRequested.load()) break;
      CComPtr<IXpsDocument> xpsDocument;
      CComPtr<IFixedDocumentSequence> sequence;
      CComPtr<IFixedDocument> document;
      CComPtr<IFixedPage> page;
      if (SUCCEEDED(xpsDocument.QueryFrom(part))) {
        hr = CatchHresult([&] { return OnXpsDocument(xpsDocument); });
      } else if (SUCCEEDED(sequence.QueryFrom(part))) {
        if (progress_) progress_->ReportProgress(XpsJob_DocumentSequenceAdded);
        hr = CatchHresult([&] { return OnJob(sequence); });
      } else if (SUCCEEDED(document.QueryFrom(part))) {
        pagesInDocument = 0;
        ++documentCount;
        if (progress_) progress_->ReportProgress(XpsJob_FixedDocumentAdded);
        hr = CatchHresult([&] { return OnDocument(document); });
      } else if (SUCCEEDED(page.QueryFrom(part))) {
        ++pagesInDocument;
        ++totalPages;
        if (progress_) progress_->ReportProgress(XpsJob_FixedPageAdded);
        hr = CatchHresult([&] { return OnPage(page); });
      }
      // Parts of any other kind are dropped.
    }
    // A job stopped by a shutdown request did not print.
    if (SUCCEEDED(hr) && !ranToEnd) hr = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    if (SUCCEEDED(hr)) hr = CatchHresult([&] { return OnJobEnd(); });
    // This also follows a failed OnJobEnd, which has closed the handles already; CloseHandles
    // finds them null and does nothing.
    if (FAILED(hr)) {
      // Nothing of a job that did not complete stays behind: the library
      // drops what it spooled, the file list and its files are deleted.
      CloseHandles(false);
      if (fileList_) fileList_->Delete();
    }
  }
  if (writer_) {
    // Printer data whose stream cannot be closed did not all reach the printer.
    // What the lent room holds is handed back before the stream closes.
    HRESULT committed = CommitRoom();
    HRESULT closed = writer_->Close();
    // The earliest failure wins: the job's own, then the commit, then the close.
    if (SUCCEEDED(hr) && FAILED(committed)) hr = committed;
    if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
  }
  propertyBag->DeleteProperty(u"ProgressReport");
  // When a shutdown was already requested, this filter does not ask for another. The detail is
  // optional: without a text, or without memory for it, a null pointer goes along with the
  // HRESULT.
  if (FAILED(hr) && !shutdownRequested.load() && pipelineControl) {
    CComPtr<IImgErrorInfo> detail;
    if (!failureDetail_.empty()) detail.Attach(new (std::nothrow) CFailureDetail(failureDetail_));
    pipelineControl->RequestShutdown(hr, detail);
  }
  if (apartmentJoined) CoUninitialize();
  SignalFilterFinished();
  progress_.Release();
  return hr;
}

HRESULT CRipFilter::OnJobBegin() {
  reader_.Release();
  writer_.Release();
  writerRoom_.Release();
  room_ = nullptr;
  roomSize_ = roomUsed_ = 0;
  if (!communicator) return E_PENDING;
  CComPtr<IUnknown> reader, writer;
  HRESULT hr = communicator->RequestReader(reinterpret_cast<void**>(&reader));
  if (SUCCEEDED(hr)) hr = communicator->RequestWriter(reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;

  // The job record: printer, document name (and the job's owner) from the
  // spooler, job id.
  std::memset(&jobInfo_, 0, sizeof jobInfo_);
  jobInfo_.size = sizeof(PrnCtrlJobInfo);
  std::u16string printer = ReadTextProperty(propertyBag, u"PrinterName", kMaxName);
  CopyText(jobInfo_.printerName, printer, kMaxName);
  jobOwner_.clear();
  HANDLE spooler = nullptr;
  std::u16string name = printer;
  if (!printer.empty() && OpenPrinterW(&name[0], &spooler, nullptr)) {
    DWORD needed = 0;
    // The first call only asks for the size, the second fills the buffer. The names in the record
    // point into that buffer, so they are copied before it goes out of scope. If either call
    // fails, the document name and owner stay empty and the job goes on.
    GetJobW(spooler, jobId, 1, nullptr, 0, &needed);
    if (needed >= sizeof(JOB_INFO_1W)) {
      std::vector<BYTE> buffer(needed, 0);
      if (GetJobW(spooler, jobId, 1, buffer.data(), needed, &needed)) {
        const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        if (job->pDocument) CopyText(jobInfo_.documentName, job->pDocument, kMaxName);
        if (job->pUserName) jobOwner_ = NarrowPath(job->pUserName);
      }
    }
    ClosePrinter(spooler);
  }
  jobInfo_.jobId = jobId;
  jobInfo_.one = 1;

  // The encoder module, beside this module.
  std::u16string encoder = ReadTextProperty(propertyBag, u"EncDllName64", kMaxPath - 1);
  std::u16string encoderPath = EncoderModulePath(OwnModulePath(), encoder);

  // The reader gets three outlets: print data goes to BufferPrintData, names of spool files go to
  // the file list, and messages go to PageNote. The file outlet has no result to return, so its
  // failure goes into recordFailure_.
  records_.reset(new COutputRecordReader(
      [this](const BYTE* data, ULONG size) { return BufferPrintData(data, size); },
      [this](const std::u16string& fileName) {
        // The list is made at the first file name, so for a job without such files OnJobEnd finds
        // none and sends no request.
        if (!fileList_) fileList_.reset(new CFileList(PrinterControlSpoolFolder(), jobOwner_));
        HRESULT hr = fileList_->Add(fileName);
        if (FAILED(hr) && SUCCEEDED(recordFailure_)) recordFailure_ = hr;
      },
      [this](bool failure, const std::string& text) { PageNote(failure, text); }));
  failureDetail_.clear();
  fileList_.reset();
  printData_.clear();
  printData_.reserve(kPrintBufferBytes);
  lastTicket_.clear();
  lastDevMode_.clear();

  CComPtr<IXpsDocumentProvider> newReader;
  CComPtr<IPrintWriteStream> newWriter;
  if (!reader || !writer || FAILED(newReader.QueryFrom(reader)) || FAILED(newWriter.QueryFrom(writer))) {
    if (pipelineControl) pipelineControl->RequestShutdown(E_FAIL, nullptr);
    return E_FAIL;
  }
  reader_ = newReader;
  writer_ = newWriter;
  // A stream that lends its buffer takes the print data without a copy of
  // the filter's own between.
  if (FAILED(writerRoom_.QueryFrom(writer_))) writerRoom_.Release();

  if (!prnCtrlOpen_ || !xps2SpdlOpen_ || !getConverterContext_ || !devModeSet_ || !prnCtrlClose_ ||
      !xps2SpdlClose_) {
    failureDetail_ = u"the printer-control library cannot be loaded from the driver folder";
    return E_FAIL;
  }
  // The library gets this object as the callback's context and may write from here on, which is
  // why records_ and the writer are set up beforehand.
  printerControl_ = prnCtrlOpen_(u"driverout", 0, encoderPath.c_str(), &CRipFilter::WriteCallback, this,
                                 &jobInfo_, &CRipFilter::StatusCallback);
  if (!printerControl_) {
    // Most often the encoder module named by the configuration is missing.
    failureDetail_ = u"the printer-control library cannot start the job with the encoder module \"" +
                     encoderPath + u"\"";
    return E_FAIL;
  }
  conversionHandle_ = xps2SpdlOpen_(&CRipFilter::StatusCallback, printerControl_);
  if (!conversionHandle_) {
    failureDetail_ = u"the printer-control library cannot open the conversion";
    return E_FAIL;
  }
  converterContext_ = getConverterContext_(conversionHandle_);
  if (!converterContext_) return E_FAIL;
  // The library may have opened well although data it wrote meanwhile could not be taken.
  return FAILED(recordFailure_) ? recordFailure_ : S_OK;
}

HRESULT CRipFilter::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  return ticketManager.UpdateFromPart(kPTJobScope, sequence);
}

HRESULT CRipFilter::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  return ticketManager.UpdateFromPart(kPTDocumentScope, document);
}

HRESULT CRipFilter::OnXpsDocument(IXpsDocument* document) { return document ? S_OK : E_POINTER; }

HRESULT CRipFilter::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  HRESULT hr = ticketManager.UpdateFromPart(kPageScope, page);
  if (FAILED(hr)) return hr;
  pageNotes_.clear();
  pageFailure_.clear();
  hr = ConvertPage(page);
  if (FAILED(hr) && failureDetail_.empty()) failureDetail_ = PageFailureDetail(hr);
  // The conversion can report success even though a callback failed during the page, so the
  // recorded failure decides.
  if (SUCCEEDED(hr) && FAILED(recordFailure_)) hr = recordFailure_;
  return hr;
}

// Adds the reason a resource could not be read when the text names that part: "cannot draw /a.png"
// becomes "cannot draw /a.png (damaged or cut short)". Of failures the last text is kept for
// PageFailureDetail. Other notes are logged at once, and the first eight of the page are kept as
// well.
void CRipFilter::PageNote(bool failure, std::string text) {
  // The resource callback that failed last, when the note names its part.
  const ResourceFailure resource = LastResourceFailure();
  if (FAILED(resource.hr) && !resource.part.empty() && !resource.fault.empty() &&
      text.find(xps_utf::Utf16ToUtf8(resource.part)) != std::string::npos)
    text += " (" + resource.fault + ")";
  const std::string line = "page " + std::to_string(totalPages) + ": " + text;
  if (failure) {
    pageFailure_ = text;
  } else {
    if (pageNotes_.size() < 8) pageNotes_.push_back(text);
    FilterNote(xps_utf::Utf8ToUtf16(line));
  }
}

// Builds a text only where the HRESULT says too little, that is for a failure the converter
// described or a bare E_FAIL. The resource named is the last one that failed, not necessarily the
// cause.
std::u16string CRipFilter::PageFailureDetail(HRESULT hr) const {
  std::string text = "page " + std::to_string(totalPages) + ": ";
  if (!pageFailure_.empty()) {
    text += "the converter cannot draw it: " + pageFailure_;
  } else if (hr == E_FAIL) {
    text += "the converter refused the page";
  } else {
    return std::u16string();  // the HRESULT says it
  }
  const ResourceFailure resource = LastResourceFailure();
  if (FAILED(resource.hr) && !resource.part.empty())
    text += "; the last resource that could not be read: " + xps_utf::Utf16ToUtf8(resource.part) + ": " + resource.fault;
  for (const std::string& note : pageNotes_) text += "; " + note;
  return xps_utf::Utf8ToUtf16(text);
}

HRESULT CRipFilter::ReadPageDevice(IXMLDOMDocument2* ticket, PageDeviceParams* device) {
  PageGeometry geometry;
  {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);
    ReadPageGeometry(&doc, &geometry);
  }
  INT x = 0, y = 0;
  {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);
    // Both values must be present and accepted before either is stored, so the device never gets X
    // from the ticket and Y from its defaults.
    if (SUCCEEDED(doc.GetScoredPropertyInt(u"PageResolution", u"ResolutionX", &x)) &&
        SUCCEEDED(doc.GetScoredPropertyInt(u"PageResolution", u"ResolutionY", &y)) && ResolutionAccepted(x, y)) {
      device->resolutionX = x;
      device->resolutionY = y;
    }
  }
  device->width = geometry.width;
  device->height = geometry.height;
  device->rotationCode = RotationCode(geometry.orientation, deviceValues_);
  device->planeKind = PlaneKind(deviceValues_.outputPlanes);
  device->planes = deviceValues_.outputPlanes;
  device->bitsPerPixel = deviceValues_.outputBitsPerPixel;
  return S_OK;
}

HRESULT CRipFilter::ConvertPage(IFixedPage* page) {
  // The ticket is only read here: a page without a ticket of its own is
  // printed as its document's merged ticket says, without a copy of it.
  IXMLDOMDocument2* ticket = nullptr;
  HRESULT hr =
      ticketManager.GetTicket(ticketManager.PartHasTicket(kPageScope) ? kPageScope : kPTDocumentScope, &ticket);
  if (FAILED(hr)) return hr;
  CComBSTR text;
  if (FAILED(ticket->get_xml(&text))) text.Empty();
  const std::u16string_view ticketText(text ? text.Get() : u"", text ? SysStringLen(text) : 0);
  // Converting a ticket is skipped while its text equals that of the page before: 100 pages
  // printed under one document ticket convert it once and reuse the result 99 times.
  if (!text || lastDevMode_.empty() || ticketText != lastTicket_) {
    // Emptied first, so that a conversion that fails below does not leave an old result to be
    // matched later.
    lastTicket_.clear();
    lastDevMode_.clear();
    PDEVMODEW devmode = nullptr;
    ULONG size = 0;
    hr = ticketManager.ConvertToDevMode(ticket, &devmode, &size);
    if (FAILED(hr)) return hr;
    // Gives the devmode back to the manager on each way out of this block, including the early
    // return.
    struct DevModeRelease {
      CPrintTicketManager* manager;
      PDEVMODEW devmode;
      ~DevModeRelease() { manager->ReleaseDevMode(devmode); }
    } release{&ticketManager, devmode};
    PageDeviceParams device;
    hr = ReadPageDevice(ticket, &device);
    if (FAILED(hr)) return hr;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
    lastDevMode_.assign(bytes, bytes + size);
    lastDevice_ = device;
    // A ticket that could not be written as text is converted every time.
    if (text) lastTicket_.assign(ticketText);
  }
  // The library may keep or change what it is given only for the call: it
  // gets a copy of its own each page.
  std::vector<BYTE> devmode(lastDevMode_);
  devModeSet_(reinterpret_cast<PDEVMODEW>(devmode.data()), static_cast<ULONG>(devmode.size()), printerControl_);
  const PageDeviceParams device = lastDevice_;
  std::u16string printer(reinterpret_cast<const WCHAR*>(jobInfo_.printerName));
  CComPtr<CConverterFeeder> feeder;
  feeder.Attach(
      new CConverterFeeder(true, page, device, printerControl_, converterContext_, printer, jobId, &shutdownRequested));
  CComPtr<IPrintReadStream> stream;
  hr = page->GetStream(&stream);
  if (FAILED(hr)) return hr;
  return feeder->Feed(stream);
}

HRESULT CRipFilter::OnJobEnd() {
  // Closing comes before the flush, so data the library writes while it closes is still sent. Only
  // then can recordFailure_ and Complete() speak for the whole output.
  CloseHandles(true);
  HRESULT flushed = FlushPrintData();
  if (FAILED(flushed) && SUCCEEDED(recordFailure_)) recordFailure_ = flushed;
  if (FAILED(recordFailure_)) return recordFailure_;
  // Printer data that stops inside a record is a job that did not print.
  if (records_ && !records_->Complete()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (fileList_ && !fileList_->empty()) return SendManualDuplexRequest();
  return S_OK;
}

void CRipFilter::OpenNotifyChannel() {
  notifyChannel_.Release();
  asyncNotify_.Release();
  if (!printClassFactory || !printerName) return;
  CComPtr<IPrintAsyncNotify> notify;
  if (FAILED(printClassFactory->GetPrintClassObject(printerName, IID_IPrintAsyncNotify,
                                                    reinterpret_cast<void**>(&notify))) ||
      !notify)
    return;
  CComPtr<IPrintAsyncNotifyCallback> callback;
  callback.Attach(new (std::nothrow) CAsyncNotifyCallback());
  if (!callback) return;
  PrintAsyncNotificationType type = kManualDuplexNotificationType;
  CComPtr<IPrintAsyncNotifyChannel> channel;
  if (FAILED(notify->CreatePrintAsyncNotifyChannel(jobId, &type, kPerUser, kBiDirectional, callback, &channel)))
    return;
  // Stored only after each step worked, so a non-null notifyChannel_ is one that was really
  // created. A failure to get one matters only to a job with spool files.
  asyncNotify_ = notify;
  notifyChannel_ = channel;
}

HRESULT CRipFilter::SendManualDuplexRequest() {
  // A job whose second sides cannot be handed over did not print: its
  // spool files are deleted with the list (by the list's destructor).
  if (shutdownRequested.load()) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  if (!notifyChannel_) return E_POINTER;
  ManualDuplexRequest request;
  request.program = ReadTextProperty(propertyBag, u"VqalFileName", kMaxPath - 1);
  request.printerName = ReadTextProperty(propertyBag, u"PrinterName", kMaxPath - 1);
  request.duplexModule = ReadTextProperty(propertyBag, u"VqmdDllName", kMaxPath - 1);
  request.fileList = WidePath(fileList_->path());
  std::u16string parameter, document;
  HRESULT hr = BuildUiRequestParameter(request, &parameter);
  if (SUCCEEDED(hr)) hr = BuildUiRequestDocument(parameter, &document);
  if (FAILED(hr)) return hr;
  CComPtr<IPrintAsyncNotifyDataObject> data;
  data.Attach(new CUiRequestData(document));
  hr = notifyChannel_->SendNotification(data);
  if (FAILED(hr)) return hr;
  // Only after the request was sent does the list give up its files; on the returns above it still
  // owns them and deletes them.
  fileList_->Release();
  return S_OK;
}

// Closes the conversion before the control it was opened on. For a job that did not complete, the
// conversion is not closed itself, only dropped, and the control is closed alone. The handles are
// set to null, so a second call does nothing.
void CRipFilter::CloseHandles(bool complete) {
  if (conversionHandle_ && complete) xps2SpdlClose_(conversionHandle_);
  conversionHandle_ = nullptr;
  converterContext_ = nullptr;
  if (printerControl_) prnCtrlClose_(printerControl_);
  printerControl_ = nullptr;
}

HRESULT CRipFilter::WriteCallback(const BYTE* data, uint32_t size, void* context) {
  auto* filter = static_cast<CRipFilter*>(context);
  // Null data is accepted only with size 0, which then counts as nothing to write.
  if (!filter || (!data && size)) return E_POINTER;
  if (size == 0) return S_OK;
  return CatchHresult([&] { return filter->WriteRecords(data, size); });
}

HRESULT CRipFilter::WriteRecords(const BYTE* data, uint32_t size) {
  if (!records_) return E_PENDING;
  HRESULT hr = records_->Consume(data, size);
  // Kept here as well as returned, since the library need not pass the result on to whoever called
  // it.
  if (FAILED(hr) && SUCCEEDED(recordFailure_)) recordFailure_ = hr;
  return hr;
}

HRESULT CRipFilter::BufferPrintData(const BYTE* data, ULONG size) {
  if (!writer_) return E_PENDING;
  if (writerRoom_) {
    // The room lent is filled across calls and handed back when full (or
    // at the end): one exchange with the stream per buffer, not per call.
    while (size > 0) {
      // Also true at the start, when both are 0, so the first byte fetches the first room. With 96
      // bytes left and 300 to write, 96 are copied, the room is committed, and the other 204 go
      // into the next one.
      if (roomUsed_ == roomSize_) {
        HRESULT hr = CommitRoom();
        if (FAILED(hr)) return hr;
        BYTE* room = nullptr;
        ULONG n = 0;
        hr = writerRoom_->GetWriteRoom(&room, &n);
        if (FAILED(hr)) return hr;
        // An empty room would keep this loop running without progress.
        if (!room || n == 0) return E_UNEXPECTED;
        room_ = room;
        roomSize_ = n;
      }
      const ULONG n = std::min(size, roomSize_ - roomUsed_);
      std::memcpy(room_ + roomUsed_, data, n);
      roomUsed_ += n;
      data += n;
      size -= n;
    }
    return S_OK;
  }
  HRESULT hr = S_OK;
  // With 200000 bytes held, 100000 more would pass the limit of 262144, so the held ones go out
  // first. A piece of the full limit or more is written directly, behind the flushed bytes, which
  // keeps the order.
  if (printData_.size() + size > kPrintBufferBytes) hr = FlushPrintData();
  if (size >= kPrintBufferBytes) {
    ULONG written = 0;
    HRESULT direct = writer_->WriteBytes(data, size, &written);
    return FAILED(direct) ? direct : hr;
  }
  printData_.insert(printData_.end(), data, data + size);
  return hr;
}

HRESULT CRipFilter::CommitRoom() {
  if (!room_) return S_OK;
  const ULONG used = roomUsed_;
  // The room is forgotten before it is handed back, since it belongs to the stream again
  // afterwards; a failed commit is therefore not repeated by a later call.
  room_ = nullptr;
  roomSize_ = roomUsed_ = 0;
  return writerRoom_->CommitWrite(used);
}

HRESULT CRipFilter::FlushPrintData() {
  if (writerRoom_) return CommitRoom();
  if (printData_.empty() || !writer_) return S_OK;
  ULONG written = 0;
  HRESULT hr = writer_->WriteBytes(printData_.data(), static_cast<ULONG>(printData_.size()), &written);
  // Emptied even when the write failed, so the same bytes are not sent again.
  printData_.clear();
  return hr;
}

// Serves both the control and the conversion: it clears the status byte and returns 1 without
// looking at the job, so a shutdown request does not show here.
int32_t CRipFilter::StatusCallback(BYTE* status) {
  if (status) *status = 0;
  return 1;
}
