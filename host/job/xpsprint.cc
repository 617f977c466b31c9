#include "host/job/xpsprint.h"

#include <malloc.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include "host/pipeline/filter_loader.h"
#include "host/pipeline/job_setup.h"
#include "host/pipeline/job_source.h"
#include "host/job/job_ticket.h"
#include "host/package/package_reader.h"
#include "host/pipeline/pipeline_config.h"
#include "host/pipeline/pipeline_manager.h"
#include "host/job/printer_tickets.h"
#include "host/pipeline/property_bag.h"
#include "host/job/ticket_options.h"
#include "host/pipeline/utf.h"
#include "platform/ptprovider/prntvpt.h"
#include "platform/system/event_trace.h"

namespace xpshost {
namespace {

constexpr int kJobFailed = 1;
// Part content beyond this stays in the job's spill file.
constexpr size_t kMemoryBudget = 8u << 20;
constexpr size_t kMaxConfigBytes = 1u << 20;

int Report(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "xpsprint: %s\n", what.c_str());
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  return kJobFailed;
}

// Parts of the package that nothing in the job refers to are left out of
// it; the job prints, but not silently.
void ReportUnreached(const std::vector<std::string>& names, JobReport* report) {
  if (names.empty()) return;
  std::string list;
  for (size_t i = 0; i < names.size() && i < 5; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 5) list += " and " + std::to_string(names.size() - 5) + " more";
  report->Warning(std::to_string(names.size()) + " part" + (names.size() == 1 ? "" : "s") + " of the package " +
                      (names.size() == 1 ? "is" : "are") + " referred to by nothing in the job, left out",
                  list);
}

bool ReadConfig(const std::string& path, std::string* xml, std::string* fault) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *fault = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << f.rdbuf();
  *xml = s.str();
  if (xml->size() > kMaxConfigBytes) {
    *fault = path + ": larger than a configuration can be";
    return false;
  }
  return true;
}

// The job as messages name it: its file, or the name the caller gave it.
std::string JobName(const CommandLine& cl) { return cl.jobName.empty() ? cl.input : cl.jobName; }

// Why the job's file cannot be read: the part and the fault, or the fault
// alone when it is the file's own (the job is named already).
std::string ReadFailure(const CommandLine& cl, const PackageFault& fault) {
  return fault.part == cl.input ? fault.fault : fault.Describe();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Watches SIGINT and SIGTERM for the whole run. Start blocks them (threads
// started later inherit the mask) and reads them from a signalfd on a thread
// of its own: each one runs the cancel action set at the time, or is kept
// for the action set next. Ending the watch leaves the signals blocked: the
// run's result is decided by then, and a later signal changes nothing (it is
// dropped when the process exits).
class SignalWatch {
 public:
  using CancelAction = std::function<void(int signal)>;

  SignalWatch() = default;
  ~SignalWatch() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // An eventfd takes a write of eight bytes unless its count is full.
      }
      thread_.join();
    }
    if (signals_ >= 0) close(signals_);
    if (stop_ >= 0) close(stop_);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // False, with *fault, when the signals cannot be watched (no descriptor,
  // no thread).
  bool Start(std::string* fault) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals_ < 0) return Fail("signalfd", fault);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) return Fail("eventfd", fault);
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error& e) {
      *fault = "no thread can be started for the signal watch: " + e.code().message() +
               " (the process has no memory or address space left for it)";
      return false;
    }
    return true;
  }

  // Runs `cancel` (on the watch's thread) at each signal from now on, and at
  // once for a signal that came before. Null ends that, after a call in
  // progress returns.
  void SetCancel(CancelAction cancel) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = std::move(cancel);
    if (cancel_ && pending_) cancel_(pending_);
  }

  // Sends SIGINT to the process and returns once the watch has taken it.
  void RaiseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned before = taken_;
    kill(getpid(), SIGINT);
    took_.wait(lock, [&] { return taken_ != before; });
  }

 private:
  bool Fail(const char* call, std::string* fault) {
    *fault = std::string("the signals cannot be watched: ") + call + ": " + std::strerror(errno);
    return false;
  }

  void Watch() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      signalfd_siginfo info;
      if (fds[0].revents && read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = static_cast<int>(info.ssi_signo);
        try {
          if (cancel_) cancel_(pending_);
        } catch (const std::bad_alloc&) {
          // Out of memory: the job fails of that, if not of the signal.
        }
        ++taken_;
        took_.notify_all();
        continue;
      }
      if (fds[1].revents) return;
    }
  }

  int signals_ = -1;
  int stop_ = -1;  // an eventfd: written to end the watch
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable took_;
  CancelAction cancel_;
  int pending_ = 0;     // the last signal taken (0: none)
  unsigned taken_ = 0;  // signals taken
};

// Sets the watch's cancel action for a scope (the objects it uses live there).
class CancelOnSignal {
 public:
  CancelOnSignal(SignalWatch* watch, SignalWatch::CancelAction cancel) : watch_(watch) {
    watch_->SetCancel(std::move(cancel));
  }
  ~CancelOnSignal() { watch_->SetCancel(nullptr); }
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  SignalWatch* watch_;
};

// For tests: XPS_SIGNAL_AT=POINT sends the process a SIGINT at that point of
// the run and waits until the watch took it. "setup": the printer is set up
// and the tickets are not read yet; "loaded": the filters are loaded and no
// filter has started; "written" and "committing": every filter has ended,
// and the output is not finished or is about to be put in place (see
// PipelineOptions::reached); "decided": the exit status is decided.
void SignalAt(const char* point, SignalWatch* watch) {
  const char* at = std::getenv("XPS_SIGNAL_AT");
  if (at && std::strcmp(at, point) == 0) watch->RaiseAndWait();
}

// The filter modules' trace messages, shown on standard error.
class TraceView {
 public:
  explicit TraceView(const std::vector<FilterConfig>& filters) {
    session_ = StartTraceLogger([](const TraceMessageRecord& m) {
      if (m.messageNumber == 12) {
        std::fprintf(stderr, "xpsprint: trace: %s: %.*s\n", BaseName(m.module).c_str(),
                     static_cast<int>(m.arguments.size()), reinterpret_cast<const char*>(m.arguments.data()));
        return;
      }
      const char* text = m.messageNumber == 10   ? "module loaded"
                         : m.messageNumber == 11 ? "module unloading"
                                                 : "message";
      std::fprintf(stderr, "xpsprint: trace: %s: %s (%u)\n", BaseName(m.module).c_str(), text,
                   static_cast<unsigned>(m.messageNumber));
    });
    for (const FilterConfig& f : filters)
      if (f.traced) EnableTrace(TRUE, 0xFFFFFFFFu, 0xFF, &f.traceGuid, session_);
  }
  ~TraceView() { StopTraceLogger(session_); }

 private:
  TRACEHANDLE session_;
};

class XpsPrintReport : public JobReport {
 public:
  explicit XpsPrintReport(bool asked) : terminal_(isatty(STDERR_FILENO) == 1), on_(asked || terminal_) {}
  void Failed(const std::string& what, const std::string& detail) override { Report(what, detail); }
  void Usage(const std::string& message) override { ReportUsage(message); }
  void Warning(const std::string& what, const std::string& detail) override {
    std::fprintf(stderr, "xpsprint: warning: %s\n", what.c_str());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  }
  void Pages(size_t pages) override {
    if (!on_ || pages == shown_) return;
    shown_ = pages;
    if (terminal_)
      std::fprintf(stderr, "\rxpsprint: page %zu", pages);
    else
      std::fprintf(stderr, "xpsprint: page %zu\n", pages);
  }
  void End() override {
    if (on_ && terminal_ && shown_) std::fprintf(stderr, "\n");
  }

 private:
  bool terminal_;
  bool on_;
  size_t shown_ = 0;
};

// The package's own job PrintTicket into *xml (empty when the sequence has
// none). False, with *what and *detail for the report, when it cannot be read.
bool ReadPackageJobTicket(XpsPackageReader* reader, std::string* xml, std::string* what, std::string* detail) {
  const std::string& name = reader->structure().sequenceTicket;
  if (name.empty()) return true;
  auto store = std::make_shared<ContentStore>(kMaxTicketFileBytes);
  ContentPtr content;
  PackageFault fault;
  if (FAILED(reader->ReadPart(name, store, &content, &fault)) ||
      FAILED(ReadWholeContent(content, kMaxTicketFileBytes, xml))) {
    *what = "the job's PrintTicket cannot be read: " + name;
    *detail = fault.Describe();
    return false;
  }
  return true;
}

// The job PrintTicket of the run: the --ticket file, else the package's own,
// extended with the job settings of the command line. *use is false when the
// package's sequence keeps its own ticket.
bool ChooseJobTicket(const CommandLine& cl, XpsPackageReader* reader, std::string* xml, bool* use,
                     std::string* what, std::string* detail) {
  *use = !cl.ticketFile.empty() || cl.ticket.Any();
  if (!cl.ticketFile.empty()) {
    if (!JobTicketFromFile(Utf8ToUtf16(cl.printerName), cl.ticketFile, xml, detail)) {
      *what = "the job's PrintTicket cannot be used";
      return false;
    }
  } else if (cl.ticket.Any() && !ReadPackageJobTicket(reader, xml, what, detail)) {
    return false;
  }
  if (!cl.ticket.Any()) return true;
  std::string extended;
  if (!ExtendJobTicket(*xml, cl.ticket, &extended, detail)) {
    *what = "the job settings cannot be written into the job's PrintTicket";
    return false;
  }
  *xml = std::move(extended);
  return true;
}

// Where the manual-duplex program sends the second sides (the print
// system's destination for the printer, in its environment): --second-sides
// without asking, else OUT's name with "-side2" before its extension.
void SecondSidesDestination(const CommandLine& cl) {
  std::string path = cl.secondSides;
  if (path.empty()) {
    const size_t slash = cl.output.rfind('/');
    size_t dot = cl.output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = cl.output.size();
    path = cl.output.substr(0, dot) + "-side2" + cl.output.substr(dot);
  }
  setenv("XPSPRINT_SECOND_SIDES", path.c_str(), 1);
  if (!cl.secondSides.empty())
    setenv("XPSPRINT_SECOND_SIDES_NOW", "1", 1);
  else
    unsetenv("XPSPRINT_SECOND_SIDES_NOW");
}

}  // namespace

// The run of RunXpsPrint, with the signals watched.
int RunJob(const CommandLine& cl, SignalWatch* signals, JobReport* report) {
  auto Report = [report](const std::string& what, const std::string& detail) {
    report->Failed(what, detail);
    return kJobFailed;
  };
  std::string xml = kDefaultPipelineXml, fault;
  if (!cl.configFile.empty() && !ReadConfig(cl.configFile, &xml, &fault))
    return Report("the pipeline configuration cannot be read", fault);
  PipelineConfig config;
  if (!ParsePipelineConfig(xml, &config, &fault))
    return Report("the pipeline configuration is not valid",
                  (cl.configFile.empty() ? "built-in configuration" : cl.configFile) + ": " + fault);
  std::vector<FilterConfig> selected;
  if (!cl.noFilters && !SelectFilters(config, cl.filters, cl.until, &selected, &fault)) {
    report->Usage(fault.compare(0, 2, "--") == 0 ? fault : "--filters: " + fault);
    return kUsageStatus;
  }
  const OutputFormat format = cl.format != OutputFormat::kDefault ? cl.format : FormatOfOutputPath(cl.output);
  // XPS out: the pipeline stops before the filter that writes printer data.
  if (format == OutputFormat::kXps && !selected.empty() && selected.back().output == FilterData::Stream)
    selected.pop_back();

  std::unique_ptr<XpsPackageReader> reader;
  PackageFault readFault;
  if (FAILED(XpsPackageReader::Open(cl.input, &reader, &readFault)))
    return Report("the job cannot be read: " + JobName(cl), ReadFailure(cl, readFault));
  ReportUnreached(reader->structure().unreached, report);

  if (!cl.stagesDir.empty() && mkdir(cl.stagesDir.c_str(), 0777) != 0 && errno != EEXIST)
    return Report("the stage packages cannot be written",
                  cl.stagesDir + ": " + std::strerror(errno));

  // The sheets' previews: the printer-control library draws them into the
  // folder named here (made if need be).
  if (!cl.previewDir.empty()) {
    struct stat st;
    int error = 0;
    if (mkdir(cl.previewDir.c_str(), 0777) != 0 && errno != EEXIST)
      error = errno;
    else if (stat(cl.previewDir.c_str(), &st) != 0)
      error = errno;
    else if (!S_ISDIR(st.st_mode))
      error = ENOTDIR;
    else if (access(cl.previewDir.c_str(), W_OK) != 0)
      error = errno;
    if (error) return Report("the previews cannot be written", cl.previewDir + ": " + std::strerror(error));
    setenv("XPSPRINT_PREVIEW_DIR", cl.previewDir.c_str(), 1);
    setenv("XPSPRINT_PREVIEW_DPI", std::to_string(cl.previewResolution).c_str(), 1);
  } else {
    unsetenv("XPSPRINT_PREVIEW_DIR");
    unsetenv("XPSPRINT_PREVIEW_DPI");
  }

  std::unique_ptr<TraceView> trace;
  if (cl.trace) trace.reset(new TraceView(selected));
  int status = kJobFailed;
  {
    std::string folder = ModuleFolder(cl.modulesDir);
    FilterLoader loader(folder);
    CComPtr<IPrintPipelinePropertyBag> bag;
    JobSetup setup;
    {
      std::vector<PipelineFilter> chain;
      for (const FilterConfig& f : selected) {
        PipelineFilter p{f.name, nullptr, f.output == FilterData::Stream};
        HRESULT hr = loader.Create(f, &p.filter, &fault);
        if (FAILED(hr)) return Report("the filter " + f.name + " cannot be loaded", fault);
        chain.push_back(p);
      }
      if (FAILED(CreatePropertyBag(&bag))) return Report("out of memory", "");
      JobSettings settings;
      settings.printerName = cl.printerName;
      settings.ppdFile = cl.ppdFile;
      settings.defaultTicketFile = cl.defaultTicketFile;
      settings.jobId = cl.jobId ? cl.jobId : static_cast<uint32_t>(getpid());
      settings.document = cl.document.empty() ? BaseName(cl.input) : cl.document;
      settings.owner = cl.owner.empty() ? CurrentUserName() : cl.owner;
      settings.driverFolder = folder;
      if (const char* encoder = EncoderModuleOf(format))
        settings.overrides.push_back({"EncDllName64", CComVariant(Utf8ToUtf16(encoder).c_str())});
      // --property wins over what the options chose.
      settings.overrides.insert(settings.overrides.end(), cl.properties.begin(), cl.properties.end());
      std::string jobTicket, what;
      bool useJobTicket = false;
      {
        // A signal while the tickets are read ends their parse at once.
        std::atomic<int> stoppedBy{0};
        CancelOnSignal cancel(signals, [&](int signal) {
          stoppedBy = signal;
          setup.MarkCancelled();
        });
        const bool prepared = setup.Prepare(settings, config, bag, &fault);
        SignalAt("setup", signals);
        const bool chosen =
            prepared && ChooseJobTicket(cl, reader.get(), &jobTicket, &useJobTicket, &what, &fault);
        if (stoppedBy)
          return Report("the job was cancelled",
                        std::string("stopped by ") + (stoppedBy == SIGINT ? "SIGINT" : "SIGTERM"));
        if (!prepared) return Report("the printer cannot be set up", fault);
        if (!chosen) return Report(what, fault);
      }

      auto store = std::make_shared<ContentStore>(kMemoryBudget);
      PipelineOptions options;
      options.output = cl.output;
      options.flavour = reader->structure().flavour;
      options.stagesDir = cl.stagesDir;
      options.progress = [&](size_t pages) { report->Pages(pages); };
      options.reached = [&](const char* point) { SignalAt(point, signals); };
      PipelineManager manager(std::move(chain), bag, store, options);
      JobSource source(reader.get(), store);
      if (useJobTicket && FAILED(source.SetSequenceTicket(jobTicket))) return Report("out of memory", "");
      // A copy through no filter is the package as it came.
      source.SetAutoRotate(cl.ticket.autoRotate && !cl.noFilters);
      SignalAt("loaded", signals);
      JobOutcome outcome;
      {
        // A signal before this (kept by the watch) cancels the job at once.
        // The cancel is the job's failure before any parse is ended by it:
        // a filter whose parse ends then fails after the job has stopped.
        CancelOnSignal cancel(signals, [&](int signal) {
          manager.Cancel(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
          setup.MarkCancelled();
        });
        outcome = manager.Run([&](const std::function<HRESULT(IUnknown*)>& send, PackageFault* f) {
          return source.Run(send, f);
        });
      }
      report->End();
      status = outcome.ok() ? 0 : Report(outcome.what, outcome.detail);
      // The print user interface runs once the job has printed: the second
      // sides of a manual duplex job follow the first.
      if (status == 0) {
        SecondSidesDestination(cl);
        std::string uiFault;
        if (!setup.uiHost()->RunRequests(&uiFault)) status = Report("the print user interface cannot run", uiFault);
      }
    }
    bag.Release();
  }
  return status;
}

// Every page takes buffers of a few hundred KiB to a few MiB (its markup
// being rewritten, the UTF-8 of it, the parser's input) and frees them at its
// end. With the allocator's defaults they are mapped, faulted in and given
// back page after page, which costs more system time than the rewrite itself;
// kept in the heap they are reused. Peak memory does not grow: the same
// buffers are live at once either way.
namespace {

void KeepPageBuffersInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

// The allocator gives each thread that allocates an arena of its own, up to
// eight per processor, and each arena reserves 64 MB of address space: the
// job's threads (the signal watch, the reader, a thread per filter, the
// writer) reserved more than half of a 300 MB address-space limit, and a
// thread stack could then not be mapped. Two arenas run a job as fast: its
// threads mostly wait on each other through the queues. Thread stacks keep
// their size (8 MB by default), as deep markup takes the parsers deep.
void ShareAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace

void TuneAllocatorForJobs() {
  KeepPageBuffersInTheHeap();
  ShareAllocatorArenas();
}

std::unique_ptr<JobReport> NewXpsPrintReport(bool progress) { return std::make_unique<XpsPrintReport>(progress); }

int RunXpsPrint(const CommandLine& cl) { return RunXpsPrint(cl, NewXpsPrintReport(cl.progress).get()); }

int RunXpsPrint(const CommandLine& given, JobReport* report) {
  // The paper size and tray asked by name, as this printer names them.
  CommandLine cl = given;
  std::string fault;
  if (NeedsPrinterChoices(cl.ticket)) {
    PrinterChoices choices;
    if (!choices.Load(cl.ppdFile, &fault)) {
      report->Failed("the printer cannot be set up", fault);
      return kJobFailed;
    }
    if (!choices.Resolve(&cl.ticket, &fault)) {
      report->Usage(fault);
      return kUsageStatus;
    }
  }
  // From before the first filter is loaded to after the exit status is
  // decided: a signal cancels the job until its output is committed; after
  // that the job has printed, and exits 0.
  SignalWatch signals;
  if (!signals.Start(&fault)) {
    report->Failed("the job cannot be started", fault);
    return kJobFailed;
  }
  int status = RunJob(cl, &signals, report);
  SignalAt("decided", &signals);
  return status;
}

int PrintJobCapabilities(const CommandLine& cl) {
  std::u16string printer = Utf8ToUtf16(cl.printerName);
  std::u16string ppd = Utf8ToUtf16(cl.ppdFile);
  CComBSTR error;
  HRESULT hr = PTRegisterPrinter(printer.c_str(), cl.ppdFile.empty() ? nullptr : ppd.c_str(), &error);
  if (FAILED(hr))
    return Report("the printer \"" + cl.printerName + "\" cannot be set up",
                  error ? Utf16ToUtf8(error.Get()) : std::string());
  struct Unregister {
    const std::u16string& name;
    ~Unregister() { PTUnregisterPrinter(name.c_str()); }
  } unregister{printer};

  std::string defaults, jobTicket, capabilities, fault;
  bool ok = cl.defaultTicketFile.empty() ? PrinterDefaultTicket(printer, &defaults, &fault)
                                         : UserDefaultTicketFromFile(printer, cl.defaultTicketFile, &defaults, &fault);
  if (!ok) return Report("the default PrintTicket cannot be used", fault);
  if (!cl.ticketFile.empty()) {
    if (!JobTicketFromFile(printer, cl.ticketFile, &jobTicket, &fault))
      return Report("the job's PrintTicket cannot be used", fault);
  } else if (!cl.input.empty()) {
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault readFault;
    if (FAILED(XpsPackageReader::Open(cl.input, &reader, &readFault)))
      return Report("the job cannot be read: " + JobName(cl), ReadFailure(cl, readFault));
    std::string what;
    if (!ReadPackageJobTicket(reader.get(), &jobTicket, &what, &fault)) return Report(what, fault);
  }
  if (!JobCapabilities(printer, defaults, jobTicket, &capabilities, &fault))
    return Report("the printer's capabilities cannot be made", fault);
  std::fputs(capabilities.c_str(), stdout);
  return 0;
}

}  // namespace xpshost
