// The printer-control library's job: it frames the job, applies each page's
// DEVMODE, owns the converter context the converter library works on, drives
// the encoder module, and sends everything back to the filter as output
// records. For a manual duplex job the second sides go to spool files that
// are announced with file-name records at the end of the conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/rip/maker_libraries.h"
#include "maker/converter_context.h"
#include "maker/draw/tee_device.h"
#include "maker/encoder.h"
#include "maker/prnctlx/sheet_previewer.h"

namespace prnctlx {

// Where the host asks for PNG previews of the sheets (a folder that exists)
// and at what resolution (24 to 300 dpi; default 96).
inline constexpr const char* kPreviewFolderVariable = "XPSPRINT_PREVIEW_DIR";
inline constexpr const char* kPreviewResolutionVariable = "XPSPRINT_PREVIEW_DPI";

class PrinterJob {
 public:
  // Loads the encoder module at `encoderPath` and opens the job's encoder.
  // Check ok() afterwards.
  PrinterJob(const WCHAR* encoderPath, PrnCtrlWriteProc write, void* context, const PrnCtrlJobInfo* job);
  ~PrinterJob();
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;

  bool ok() const { return front_.encoder != nullptr; }

  void SetDevMode(const DEVMODEW* devmode, uint32_t size);
  MakerConverterContext* OpenConversion();
  // Completes the conversion: the last page, the second sides, the trailer.
  void CloseConversion();
  bool conversionOpen() const { return conversionOpen_; }

  // Converter calls (through the context).
  void SetResources(IFixedPage* page, void* font, void* icc, void* image);
  void SetPageDevice(BYTE flag, const int32_t* values);
  int32_t StartElement(const char* name);
  int32_t Attribute(const char* name, const char* value, const WCHAR* wide);
  int32_t EndElement(const char* name);
  // The encoder refused a call the converter made directly.
  void EncoderFailed();
  // The drawing device of the open page's encoder; null when it has none.
  void* PageDevice();
  // The converter's job-long drawing state, freed with `release` when a
  // new one is set and when the job ends (after the encoders are closed).
  void* DrawingState() const { return drawingState_; }
  void SetDrawingState(void* state, void (*release)(void*));
  // A note of the converter about the page, sent to the filter at once.
  void Note(const char* text, bool failure);
  // A resource the converter fetched, passed to the encoder's Resource op.
  int32_t ReportResource(const char* kind, const char* name, int32_t ok, uint32_t size, uint32_t checksum);

  // Deletes what was spooled (a job that does not complete).
  void Abandon();

  // Fetches the resource an attribute names through the filter's callbacks
  // (FontUri, ImageSource, the profile of a ContextColor) and tells the
  // encoder what came back; a resource that cannot be fetched does not fail
  // the page.
  void FetchResource(const char* name, const char* value);

 private:
  // One output document: the job's printer data or one spool file.
  struct Output {
    void* encoder = nullptr;
    int fd = -1;             // a spool file; -1 for the job's printer data
    std::string path;        // of the spool file
    uint32_t pages = 0;
  };

  bool OpenOutput(Output* out, int fd);
  bool OpenSpoolOutput(Output* out);
  void CloseOutput(Output* out, bool complete);
  int32_t Fail();
  // Loads the preview module beside this library; false when it cannot.
  bool OpenPreview(const char* folder, double dpi);
  // The converter's direct encoder calls are withdrawn (page end, failure).
  void CloseAttributeCall();
  bool ManualDuplex() const;
  Output* Target() { return back_.encoder ? &back_ : &front_; }
  EncoderPage PageSetup(Output* out);
  int32_t EndPage();
  bool AddBlankBack();
  // Output records.
  void Record(uint8_t type, const void* payload, size_t size);
  void Flush(bool all);
  static int32_t WriteToJob(void* self, const void* data, size_t size);
  static int32_t WriteToFile(void* fd, const void* data, size_t size);

  HMODULE encoderModule_ = nullptr;
  const EncoderOps* ops_ = nullptr;
  PrnCtrlWriteProc write_;
  void* writeContext_;
  std::u16string printerName_, documentName_;
  uint32_t jobId_ = 0;
  EncoderJob jobInfo_{};
  MakerConverterContext context_{};
  // The page and the filter's resource callbacks (borrowed for the page).
  IFixedPage* resourcePage_ = nullptr;
  void* fontData_ = nullptr;
  void* iccData_ = nullptr;
  void* imageData_ = nullptr;

  Output front_;
  Output back_;  // the second side being written (manual duplex)
  std::vector<std::string> backFiles_;  // finished second sides, in page order
  std::vector<BYTE> devmode_;
  bool conversionOpen_ = false;
  bool pageOpen_ = false;
  int depth_ = 0;
  uint32_t jobPages_ = 0;
  EncoderPage lastSetup_{};
  bool failed_ = false;
  HMODULE previewModule_ = nullptr;
  std::unique_ptr<SheetPreviewer> preview_;  // null: no previews
  xpsdraw::TeeDevice tee_;                          // the encoder's device and the preview's
  std::string pending_;  // record bytes not yet handed to the filter
  void* OpenPageDevice();  // the device PageDevice gives for the page just begun
  void* pageDevice_ = nullptr;
  void* drawingState_ = nullptr;
  void (*releaseDrawingState_)(void*) = nullptr;
};

}  // namespace prnctlx
