// What the pipeline gives a job besides its parts: the property bag filled
// from the configuration's driver values, the job ("PrinterName",
// "PrintJobId", "PrintClassFactory", "PrinterHandle", "UserSecurityToken",
// "PerUserPrintTicket") and --property overrides; the job's spooler data; the
// printer, registered with the PrintTicket provider.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "host/pipeline/pipeline_config.h"
#include "host/job/print_ui_host.h"
#include "platform/pipeline/pipeline.h"

namespace xpshost {

struct JobSettings {
  std::string printerName = "xpsprint";
  std::string ppdFile;            // the printer's PPD ("": the embedded default printer)
  std::string defaultTicketFile;  // the user's default ticket ("": the printer's defaults)
  uint32_t jobId = 1;
  std::string document;  // the input file's name
  std::string owner;     // the user who prints
  std::string driverFolder;  // the modules folder
  // --property values, applied after everything else (they win).
  std::vector<std::pair<std::string, CComVariant>> overrides;
};

// The user running xpsprint ("unknown" when it cannot be told).
std::string CurrentUserName();

class JobSetup {
 public:
  JobSetup() = default;
  // Closes the printer handle, forgets the spooler job and the printer, lets
  // XML parses run again.
  ~JobSetup();
  JobSetup(const JobSetup&) = delete;
  JobSetup& operator=(const JobSetup&) = delete;

  // Registers the spooler data and the printer and fills `bag`; false with
  // *fault when the printer cannot be set up.
  bool Prepare(const JobSettings& settings, const PipelineConfig& config,
               IPrintPipelinePropertyBag* bag, std::string* fault);
  // Marks the spooler job as being deleted (a cancelled job) and ends every
  // XML parse of the process at its next chunk. Any thread.
  void MarkCancelled();
  // The user's default PrintTicket of the prepared job.
  const std::string& defaultTicket() const { return defaultTicket_; }
  // The print user-interface host of the job (null before Prepare).
  PrintUiHost* uiHost() const { return uiHost_.get(); }

 private:
  uint32_t jobId_ = 0;
  HANDLE printer_ = nullptr;
  std::u16string registeredPrinter_;
  std::string defaultTicket_;
  std::shared_ptr<PrintUiHost> uiHost_;
};

}  // namespace xpshost
