// The Rip filter: the last filter of the pipeline. It forwards no parts: it
// turns every page into printer data through the printer maker's
// printer-control and converter libraries and writes that data to the
// pipeline's printer stream. Per job it opens the printer-control library's
// handles; per page it hands the library the page's DEVMODE and feeds the
// page markup to the converter; at the end it closes the handles and hands
// the second sides of a manual duplex job to the print user interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filters/rip/file_list.h"
#include "filters/rip/maker_libraries.h"
#include "filters/rip/output_records.h"
#include "filters/rip/page_device.h"
#include "framework/pipeline_filter.h"
#include "platform/pipeline/async_notify.h"

class CRipFilter final : public CPipelineFilter {
 public:
  // Sets the device values to their defaults and loads the printer-control
  // library from the driver folder's "3" subfolder (when the job's spooler
  // data is not registered yet, StartOperation loads it).
  CRipFilter();

  // Its own part loop: every page is converted, nothing is forwarded. The
  // writer is closed in every case; FilterFinished is sent. A failure (a page
  // the converter refused, a write that failed, a cancelled job) is reported
  // with RequestShutdown and returned; no printer data of a failed job is
  // complete, and nothing it spooled is left.
  HRESULT StartOperation() override;

  // The write callback given to PrnCtrlOpen (context: the filter).
  static HRESULT WriteCallback(const BYTE* data, uint32_t size, void* context);
  // The status callback: stores 0 and returns 1.
  static int32_t StatusCallback(BYTE* status);

 protected:
  HRESULT OnJobBegin() override;
  HRESULT OnJob(IFixedDocumentSequence* sequence) override;
  HRESULT OnDocument(IFixedDocument* document) override;
  HRESULT OnXpsDocument(IXpsDocument* document) override;
  HRESULT OnPage(IFixedPage* page) override;
  HRESULT OnJobEnd() override;

 private:
  ~CRipFilter() override;
  bool LoadPrinterControl();
  void ReadDeviceValues();
  HRESULT ReadPageDevice(IXMLDOMDocument2* ticket, PageDeviceParams* device);
  HRESULT ConvertPage(IFixedPage* page);
  // A note of the converter about the page being converted: sent on as a
  // filter note ("page N: ..."), with what the filter knows of a resource
  // the note names; a failure is kept for the job's failure message.
  void PageNote(bool failure, std::string text);
  // The failure message of a page the converter could not convert.
  std::u16string PageFailureDetail(HRESULT hr) const;
  // Closes the library handles; `complete` runs the conversion's end first.
  void CloseHandles(bool complete);
  HRESULT WriteRecords(const BYTE* data, uint32_t size);
  // Print data goes to the writer in pieces of kPrintBufferBytes.
  HRESULT BufferPrintData(const BYTE* data, ULONG size);
  HRESULT FlushPrintData();
  // Hands the room lent back with what was put in it.
  HRESULT CommitRoom();
  void OpenNotifyChannel();
  // Hands the file list to the manual-duplex program through the print user
  // interface; the list then belongs to it.
  HRESULT SendManualDuplexRequest();

  HMODULE printerControlModule_ = nullptr;
  PFN_PrnCtrlOpen prnCtrlOpen_ = nullptr;
  PFN_DevModeSet devModeSet_ = nullptr;
  PFN_PrnCtrlClose prnCtrlClose_ = nullptr;
  PFN_PrnCtrlXPS2SPDLOpen xps2SpdlOpen_ = nullptr;
  PFN_PrnCtrlXPS2SPDLClose xps2SpdlClose_ = nullptr;
  PFN_GetConvCntFromSPDLCnt getConverterContext_ = nullptr;
  void* printerControl_ = nullptr;
  void* conversionHandle_ = nullptr;
  void* converterContext_ = nullptr;
  RipDeviceValues deviceValues_;
  CComPtr<IPrintWriteStream> writer_;
  CComPtr<IPrintWriteStreamRoom> writerRoom_;  // writer_'s buffer, when it lends it
  BYTE* room_ = nullptr;  // the room lent, roomUsed_ of its roomSize_ bytes filled
  ULONG roomSize_ = 0;
  ULONG roomUsed_ = 0;
  CComPtr<IXpsDocumentProvider> reader_;
  CComPtr<IPrintPipelineProgressReport> progress_;
  PrnCtrlJobInfo jobInfo_{};
  std::string jobOwner_;
  std::unique_ptr<COutputRecordReader> records_;
  std::unique_ptr<CFileList> fileList_;
  HRESULT recordFailure_ = S_OK;  // the first fault of the record stream
  std::vector<std::string> pageNotes_;  // of the page being converted
  std::string pageFailure_;
  std::u16string failureDetail_;  // of the job's failure, for RequestShutdown
  std::vector<BYTE> printData_;   // print data not yet written
  // The page ticket of the page converted last as text, with the DEVMODE
  // and the device values made of it: a page whose ticket is the same text
  // (as the pages of most jobs are) gets them without the conversion. The
  // job's printer and device values do not change within the job.
  std::u16string lastTicket_;
  std::vector<BYTE> lastDevMode_;
  PageDeviceParams lastDevice_;
  // The print system's notification service and the job's channel.
  CComPtr<IPrintAsyncNotify> asyncNotify_;
  CComPtr<IPrintAsyncNotifyChannel> notifyChannel_;
};
