/*
 * Runs a package through the filter pipeline, or prints a printer's capabilities. RunXpsPrint
 * reads the configuration, picks the filters, opens the package, loads the filters, prepares the
 * property bag and chooses the job ticket; then JobSource sends the parts into PipelineManager
 * while SignalWatch waits on a thread of its own for a cancel. A step that fails returns through
 * Report, which prints the fault and yields the exit status. The nested blocks fix the order of
 * teardown: the manager goes first, then the bag and the setup, then the loader, and the trace
 * session last.
 */
#include "host/xpsprint.h"

#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/filter_loader.h"
#include "host/job_setup.h"
#include "host/job_source.h"
#include "host/job_ticket.h"
#include "host/package_reader.h"
#include "host/pipeline_config.h"
#include "host/pipeline_manager.h"
#include "host/printer_tickets.h"
#include "host/property_bag.h"
#include "host/utf.h"
#include "platform/ptprovider/prntvpt.h"
#include "platform/system/event_trace.h"

namespace xpshost {
namespace {

constexpr int kJobFailed = 1;
// Part content beyond this stays in the job's spill file.
constexpr size_t kMemoryBudget = 8u << 20;
constexpr size_t kMaxConfigBytes = 1u << 20;

// Returns the failure status so that a caller can report and leave in one statement. An empty
// detail prints no second line.
int Report(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "xpsprint: %s\n", what.c_str());
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  return kJobFailed;
}

bool ReadConfig(const std::string& path, std::string* xml, std::string* fault) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *fault = path + ": " + std::strerror(errno);
    return false;
  }
  // The size is checked only after the whole file is read; exactly 1 MiB still passes.
  std::ostringstream s;
  s << f.rdbuf();
  *xml = s.str();
  if (xml->size() > kMaxConfigBytes) {
    *fault = path + ": larger than a configuration can be";
    return false;
  }
  return true;
}

// The text after the last slash: "/tmp/a.xps" gives "a.xps", and a path without a slash comes back
// whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Watches SIGINT and SIGTERM (blocked in every thread of the job) and
// cancels the job when one arrives. The watch sleeps until a signal comes or
// it is ended: ending it takes no time.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> onSignal) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocking must come before the job's threads start, as a new thread inherits the mask of the
    // one that creates it. A thread with the signals unblocked could take one with its default
    // action, and the descriptor would never report it.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    signals_ = signalfd(-1, &set_, SFD_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (signals_ < 0 || stop_ < 0) {
      // Without the descriptors the signals keep their default action.
      CloseAll();
      pthread_sigmask(SIG_SETMASK, &old_, nullptr);
      return;
    }
    thread_ = std::thread([this, onSignal] {
      pollfd fds[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // The stop is looked at first, so a watch that is being ended does not start a cancel even
        // when a signal is waiting too.
        if (fds[1].revents) return;
        signalfd_siginfo info;
        // Reading takes the signal off the pending set. The watch then ends after this one call,
        // and later signals stay blocked until the destructor restores the mask.
        if (fds[0].revents && read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          onSignal();
          return;
        }
      }
    });
  }
  // The thread is joinable only when the constructor got both descriptors; otherwise the mask is
  // already restored. The mask belongs to a thread, so the watch must be destroyed on the thread
  // that made it.
  ~SignalWatch() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(stop_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // An eventfd takes a write of eight bytes unless its count is full.
      }
      // Joining comes before the descriptors are closed, because the thread still polls them. It
      // also means that onSignal is not running once the destructor returns.
      thread_.join();
      pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    CloseAll();
  }

 private:
  // Resets both to -1, so the destructor's call after a failed constructor closes nothing twice.
  void CloseAll() {
    if (signals_ >= 0) close(signals_);
    if (stop_ >= 0) close(stop_);
    signals_ = stop_ = -1;
  }

  sigset_t set_;
  // The mask from before the watch, put back when it ends.
  sigset_t old_;
  int signals_ = -1;
  int stop_ = -1;  // an eventfd: written to end the watch
  std::thread thread_;
};

// The filter modules' trace messages, shown on standard error.
class TraceView {
 public:
  explicit TraceView(const std::vector<FilterConfig>& filters) {
    // The session has to exist before the loop, as each traced filter is enabled into it by its
    // GUID, with all flag bits set.
    session_ = StartTraceLogger([](const TraceMessageRecord& m) {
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

// Shows page counts when asked to or when standard error is a terminal. A terminal gets one line
// rewritten by a carriage return; a file or pipe gets a line per count.
class Progress {
 public:
  explicit Progress(bool asked) : terminal_(isatty(STDERR_FILENO) == 1), on_(asked || terminal_) {}
  void Show(size_t pages) {
    // A repeated count prints nothing, nor does a first count of 0, since shown_ starts there.
    if (!on_ || pages == shown_) return;
    shown_ = pages;
    if (terminal_)
      std::fprintf(stderr, "\rxpsprint: page %zu", pages);
    else
      std::fprintf(stderr, "xpsprint: page %zu\n", pages);
  }
  void End() {
    // Moves off the rewritten line so that a following message starts on its own.
    if (on_ && terminal_ && shown_) std::fprintf(stderr, "\n");
  }

 private:
  // Must stay declared before on_, whose initializer reads it.
  bool terminal_;
  bool on_;
  size_t shown_ = 0;
};

// The package's own job PrintTicket into *xml (empty when the sequence has
// none). False, with *what and *detail for the report, when it cannot be read.
bool ReadPackageJobTicket(XpsPackageReader* reader, std::string* xml, std::string* what, std::string* detail) {
  const std::string& name = reader->structure().sequenceTicket;
  // *xml is not touched here, so the caller must pass it in empty.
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
  // Without settings to add, the ticket from the file is used as it is. With no file either, *use
  // is false and *xml is unchanged.
  if (!cl.ticket.Any()) return true;
  // The result goes to a string of its own, and *xml is replaced only on success.
  std::string extended;
  if (!ExtendJobTicket(*xml, cl.ticket, &extended, detail)) {
    *what = "the job settings cannot be written into the job's PrintTicket";
    return false;
  }
  *xml = std::move(extended);
  return true;
}

}  // namespace

int RunXpsPrint(const CommandLine& cl) {
  std::string xml = kDefaultPipelineXml, fault;
  if (!cl.configFile.empty() && !ReadConfig(cl.configFile, &xml, &fault))
    return Report("the pipeline configuration cannot be read", fault);
  PipelineConfig config;
  if (!ParsePipelineConfig(xml, &config, &fault))
    return Report("the pipeline configuration is not valid",
                  (cl.configFile.empty() ? "built-in configuration" : cl.configFile) + ": " + fault);
  // Stays empty with cl.noFilters, and the manager then gets an empty chain.
  std::vector<FilterConfig> selected;
  if (!cl.noFilters && !SelectFilters(config, cl.filters, cl.until, &selected, &fault))
    return Report("the filters to run cannot be chosen", fault);
  // A format given on the command line wins; otherwise the output path decides.
  const OutputFormat format = cl.format != OutputFormat::kDefault ? cl.format : FormatOfOutputPath(cl.output);
  // XPS out: the pipeline stops before the filter that writes printer data.
  if (format == OutputFormat::kXps && !selected.empty() && selected.back().output == FilterData::Stream)
    selected.pop_back();

  std::unique_ptr<XpsPackageReader> reader;
  PackageFault readFault;
  if (FAILED(XpsPackageReader::Open(cl.input, &reader, &readFault)))
    return Report("the job cannot be read: " + cl.input, readFault.Describe());

  // mkdir makes only the last folder of the path, so its parents must exist. A path that exists
  // already is accepted.
  if (!cl.stagesDir.empty() && mkdir(cl.stagesDir.c_str(), 0777) != 0 && errno != EEXIST)
    return Report("the stage packages cannot be written",
                  cl.stagesDir + ": " + std::strerror(errno));

  // Declared outside the block below so that the session is open before the first module is loaded
  // and until the loader is gone.
  std::unique_ptr<TraceView> trace;
  if (cl.trace) trace.reset(new TraceView(selected));
  int status = kJobFailed;
  {
    std::string folder = ModuleFolder(cl.modulesDir);
    // Declared before the bag, the setup and the chain, so it is destroyed after them, on early
    // returns too.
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
      // A job id of 0 means none was given, and the process id stands in.
      settings.jobId = cl.jobId ? cl.jobId : static_cast<uint32_t>(getpid());
      settings.document = BaseName(cl.input);
      settings.owner = CurrentUserName();
      settings.driverFolder = folder;
      if (const char* encoder = EncoderModuleOf(format))
        settings.overrides.push_back({"EncDllName64", CComVariant(Utf8ToUtf16(encoder).c_str())});
      // --property wins over what the options chose.
      settings.overrides.insert(settings.overrides.end(), cl.properties.begin(), cl.properties.end());
      if (!setup.Prepare(settings, config, bag, &fault))
        return Report("the printer cannot be set up", fault);
      std::string jobTicket, what;
      bool useJobTicket = false;
      if (!ChooseJobTicket(cl, reader.get(), &jobTicket, &useJobTicket, &what, &fault)) return Report(what, fault);

      // The source and the manager share this one store, so kMemoryBudget covers the content of
      // both.
      auto store = std::make_shared<ContentStore>(kMemoryBudget);
      Progress progress(cl.progress);
      PipelineOptions options;
      options.output = cl.output;
      options.flavour = reader->structure().flavour;
      options.stagesDir = cl.stagesDir;
      // Holds progress by reference, which works because progress is declared before the manager
      // and so outlives it.
      options.progress = [&](size_t pages) { progress.Show(pages); };
      PipelineManager manager(std::move(chain), bag, store, options);
      JobOutcome outcome;
      {
        // The callback runs on the watch's thread while Run is busy on this one. It uses setup and
        // manager by reference; the inner block ends the watch before either is destroyed. The job
        // is marked before the pipeline is told to cancel, so the mark is already set when the
        // stop begins.
        SignalWatch signals([&] {
          setup.MarkCancelled();
          manager.Cancel();
        });
        JobSource source(reader.get(), store);
        if (useJobTicket && FAILED(source.SetSequenceTicket(jobTicket)))
          return Report("out of memory", "");
        outcome = manager.Run([&](const std::function<HRESULT(IUnknown*)>& send, PackageFault* f) {
          return source.Run(send, f);
        });
      }
      progress.End();
      status = outcome.ok() ? 0 : Report(outcome.what, outcome.detail);
    }
    // Drops this reference while setup and loader still exist; the manager and its chain ended
    // with the block above.
    bag.Release();
  }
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
  // Built only after registration succeeded, so each return from here on unregisters the printer.
  // It refers to the string printer, which is declared earlier and outlives it.
  struct Unregister {
    const std::u16string& name;
    ~Unregister() { PTUnregisterPrinter(name.c_str()); }
  } unregister{printer};

  std::string defaults, jobTicket, capabilities, fault;
  bool ok = cl.defaultTicketFile.empty() ? PrinterDefaultTicket(printer, &defaults, &fault)
                                         : UserDefaultTicketFromFile(printer, cl.defaultTicketFile, &defaults, &fault);
  if (!ok) return Report("the default PrintTicket cannot be used", fault);
  // A ticket file wins over the package, which is then not opened at all. With neither, jobTicket
  // stays empty and is passed on that way.
  if (!cl.ticketFile.empty()) {
    if (!JobTicketFromFile(printer, cl.ticketFile, &jobTicket, &fault))
      return Report("the job's PrintTicket cannot be used", fault);
  } else if (!cl.input.empty()) {
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault readFault;
    if (FAILED(XpsPackageReader::Open(cl.input, &reader, &readFault)))
      return Report("the job cannot be read: " + cl.input, readFault.Describe());
    std::string what;
    if (!ReadPackageJobTicket(reader.get(), &jobTicket, &what, &fault)) return Report(what, fault);
  }
  if (!JobCapabilities(printer, defaults, jobTicket, &capabilities, &fault))
    return Report("the printer's capabilities cannot be made", fault);
  // Written only once everything has succeeded, so a failure leaves standard output empty.
  std::fputs(capabilities.c_str(), stdout);
  return 0;
}

}  // namespace xpshost
