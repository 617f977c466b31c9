/*
 * Registers a job's printer and spooler data, fills the pipeline's property bag, and undoes the
 * registrations when the setup is destroyed. Prepare works in a fixed order: provider
 * registration, spooler job, printer handle, default ticket, then the bag, which needs the handle
 * and the ticket. Steps to be undone leave their mark in a member once they succeed, so the
 * destructor can clean up after a Prepare that stopped half way. Filters reach the ticket and the
 * user-interface host through two factories in the bag.
 */
#include "host/pipeline/job_setup.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <new>

#include "host/pipeline/part_content.h"
#include "host/pipeline/part_streams.h"
#include "host/job/printer_tickets.h"
#include "host/pipeline/utf.h"
#include "platform/ptprovider/prntvpt.h"
#include "platform/system/spooler.h"
#include "platform/xml/xml_parser.h"

namespace xpshost {
namespace {

// "PerUserPrintTicket": each GetStream reads the user's default ticket anew.
class CUserTicketFactory final : public CSingleInterfaceObject<IPrintReadStreamFactory> {
 public:
  explicit CUserTicketFactory(ContentPtr ticket) : ticket_(std::move(ticket)) {}
  HRESULT GetStream(IPrintReadStream** stream) override {
    // A new stream over the same content, so two readers do not move each other's position.
    return CreatePartReadStream(ticket_, stream);
  }

 private:
  ContentPtr ticket_;
};

// "PrintClassFactory": print system objects for the job's printer. The
// only one here is the asynchronous notification service of the print
// user-interface host; anything else is answered E_NOINTERFACE.
class CPrintClassFactory final : public CSingleInterfaceObject<IPrintClassObjectFactory> {
 public:
  // Shared ownership keeps the host alive for a filter that still holds the factory after the
  // JobSetup is gone.
  explicit CPrintClassFactory(std::shared_ptr<PrintUiHost> uiHost) : uiHost_(std::move(uiHost)) {}
  HRESULT GetPrintClassObject(const WCHAR* printerName, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!printerName) return E_INVALIDARG;
    // The cast holds because the IID was just compared. Without a host the request falls through
    // to E_NOINTERFACE.
    if (iid == IID_IPrintAsyncNotify && uiHost_)
      return uiHost_->CreateNotify(reinterpret_cast<IPrintAsyncNotify**>(out));
    return E_NOINTERFACE;
  }

 private:
  std::shared_ptr<PrintUiHost> uiHost_;
};

SYSTEMTIME UtcNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  SYSTEMTIME s;
  // tm counts years from 1900 and months from 0, SYSTEMTIME from 0 and 1: tm_year 124 with tm_mon
  // 0 becomes 2024 and 1.
  s.wYear = static_cast<WORD>(t.tm_year + 1900);
  s.wMonth = static_cast<WORD>(t.tm_mon + 1);
  s.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  s.wDay = static_cast<WORD>(t.tm_mday);
  s.wHour = static_cast<WORD>(t.tm_hour);
  s.wMinute = static_cast<WORD>(t.tm_min);
  s.wSecond = static_cast<WORD>(t.tm_sec);
  s.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  return s;
}

void Put(IPrintPipelinePropertyBag* bag, const char16_t* name, const VARIANT& value) {
  bag->AddProperty(name, &value);
}

}  // namespace

std::string CurrentUserName() {
  passwd pw;
  passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both are
  // tested. The name points into `buffer` and is copied into the returned string.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && pw.pw_name)
    return pw.pw_name;
  return "unknown";
}

// The guards skip steps that Prepare did not reach. The cancel flag is reset without a guard
// because it belongs to the process: left set, it would end the parses of the next job.
JobSetup::~JobSetup() {
  if (printer_) ClosePrinter(printer_);
  if (jobId_) SpoolerClearJob();
  if (!registeredPrinter_.empty()) PTUnregisterPrinter(registeredPrinter_.c_str());
  xmlimpl::SetParsesCancelled(false);
}

bool JobSetup::Prepare(const JobSettings& settings, const PipelineConfig& config,
                       IPrintPipelinePropertyBag* bag, std::string* fault) {
  std::u16string printer = Utf8ToUtf16(settings.printerName);
  CComBSTR error;
  std::u16string ppd = Utf8ToUtf16(settings.ppdFile);
  HRESULT hr = PTRegisterPrinter(printer.c_str(), settings.ppdFile.empty() ? nullptr : ppd.c_str(), &error);
  if (FAILED(hr)) {
    *fault = "the printer \"" + settings.printerName + "\" cannot be set up" +
             (error ? ": " + Utf16ToUtf8(error.Get()) : std::string());
    return false;
  }
  // Set after the registration succeeded, so a printer that was refused is not unregistered.
  registeredPrinter_ = printer;

  SpoolerJobData job;
  job.printerName = printer;
  job.driverName = u"XPS pipeline driver";
  job.driverFolder = Utf8ToUtf16(settings.driverFolder);
  // The driver and configuration modules: their folder is the driver folder.
  job.driverPath = job.driverFolder + u"/piperip.so";
  job.configFile = job.driverFolder + u"/piperip.so";
  job.jobId = settings.jobId;
  job.document = Utf8ToUtf16(settings.document);
  job.owner = Utf8ToUtf16(settings.owner);
  job.submitted = UtcNow();
  SpoolerRegisterJob(job);
  // Noted before the printer is opened, so that a failed open still clears the spooler job.
  jobId_ = settings.jobId;
  // OpenPrinterW takes a writable name, hence the copy.
  std::u16string name = printer;
  if (!OpenPrinterW(&name[0], &printer_, nullptr)) {
    *fault = "the printer \"" + settings.printerName + "\" cannot be opened";
    return false;
  }

  bool haveTicket = settings.defaultTicketFile.empty()
                        ? PrinterDefaultTicket(printer, &defaultTicket_, fault)
                        : UserDefaultTicketFromFile(printer, settings.defaultTicketFile, &defaultTicket_, fault);
  if (!haveTicket) return false;
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr ticket;
  if (FAILED(MakeContent(store, defaultTicket_.data(), defaultTicket_.size(), &ticket))) {
    *fault = "out of memory";
    return false;
  }

  // The configuration goes in first, so that a job value of the same name put later replaces it.
  for (const auto& p : config.properties) Put(bag, Utf8ToUtf16(p.first).c_str(), p.second);
  Put(bag, u"PrinterName", CComVariant(printer.c_str()));
  CComVariant jobId;
  jobId.vt = VT_UI4;
  jobId.ulVal = settings.jobId;
  Put(bag, u"PrintJobId", jobId);
  CComVariant handle;
  // The bag carries the handle as a plain number and does not own it: it is valid until the
  // destructor closes the printer.
  handle.vt = VT_UI8;
  handle.ullVal = reinterpret_cast<uintptr_t>(printer_);
  Put(bag, u"PrinterHandle", handle);
  // The job owner's account: a print service runs jobs of other users. An
  // owner without an account here gets no token (the filters then treat the
  // job as another user's).
  uid_t ownerId = getuid();
  bool ownerKnown = settings.owner.empty() || settings.owner == CurrentUserName();
  if (!ownerKnown) {
    passwd pw;
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown name gives 0 with `found` null. Success is kept in ownerKnown and not read from
    // the id, since root's id is 0, a real token.
    if (getpwnam_r(settings.owner.c_str(), &pw, buffer, sizeof buffer, &found) == 0 && found) {
      ownerId = found->pw_uid;
      ownerKnown = true;
    }
  }
  if (ownerKnown) {
    CComVariant token;
    token.vt = VT_UI4;
    token.ulVal = static_cast<ULONG>(ownerId);
    Put(bag, u"UserSecurityToken", token);
  }
  CComPtr<IPrintClassObjectFactory> factory;
  uiHost_ = std::make_shared<PrintUiHost>(settings.driverFolder);
  // A failed nothrow new leaves the pointer null, which the check below turns into a fault. Attach
  // takes over the first reference without adding one.
  factory.Attach(new (std::nothrow) CPrintClassFactory(uiHost_));
  CComPtr<IPrintReadStreamFactory> userTicket;
  userTicket.Attach(new (std::nothrow) CUserTicketFactory(ticket));
  if (!factory || !userTicket) {
    *fault = "out of memory";
    return false;
  }
  Put(bag, u"PrintClassFactory", CComVariant(static_cast<IUnknown*>(factory.Get())));
  Put(bag, u"PerUserPrintTicket", CComVariant(static_cast<IUnknown*>(userTicket.Get())));
  for (const auto& p : settings.overrides) Put(bag, Utf8ToUtf16(p.first).c_str(), p.second);
  return true;
}

void JobSetup::MarkCancelled() {
  // Without a registered job there is no status to set, but parses are cancelled all the same.
  if (jobId_) SpoolerAddJobStatus(jobId_, JOB_STATUS_DELETING);
  // Every XML parse of the job ends at its next chunk.
  xmlimpl::SetParsesCancelled(true);
}

}  // namespace xpshost
