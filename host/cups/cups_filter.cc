#include "host/cups/cups_filter.h"

// The platform's names first: <fcntl.h> defines LOCK_WRITE, a name of theirs.
#include "host/job/command_line.h"
#include "host/cups/cups_options.h"
#include "host/job/output_file.h"
#include "host/job/ticket_options.h"
#include "host/pipeline/utf.h"
#include "host/job/xpsprint.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace xpshost {
namespace {

constexpr int kFailed = 1;

void Line(const char* prefix, const std::string& text) {
  // One message a line: CUPS reads standard error line by line.
  std::string flat = text;
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s: %s\n", prefix, flat.c_str());
}

class CupsReport : public JobReport {
 public:
  explicit CupsReport(int copies) : copies_(copies) {}
  void Failed(const std::string& what, const std::string& detail) override {
    Line("ERROR", detail.empty() ? what : what + ": " + detail);
  }
  void Warning(const std::string& what, const std::string& detail) override {
    Line("WARNING", detail.empty() ? what : what + ": " + detail);
  }
  void Pages(size_t pages) override {
    while (shown_ < pages) std::fprintf(stderr, "PAGE: %zu %d\n", ++shown_, copies_);
  }
  size_t pages() const { return shown_; }

 private:
  int copies_;
  size_t shown_ = 0;
};

// SIGTERM (CUPS cancelling the job) or SIGINT, blocked and waiting.
bool SignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

// The job's own folder under $TMPDIR (CUPS sets it for each filter), removed
// with what is in it when the run ends.
class JobFolder {
 public:
  ~JobFolder() {
    if (path_.empty()) return;
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  bool Make(std::string* fault) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpstoprinter-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) {
      *fault = pattern + ": " + std::strerror(errno);
      return false;
    }
    path_ = buffer.data();
    return true;
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Copies `from` to `to` in pieces; stops at a pending signal. *fault says why
// it stopped.
bool Copy(int from, int to, std::string* fault) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (SignalPending()) {
      *fault = "the job was cancelled";
      return false;
    }
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *fault = std::string("read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (FAILED(WriteAll(to, buffer.data(), static_cast<size_t>(n)))) {
      *fault = std::string("write: ") + std::strerror(errno);
      return false;
    }
  }
}

// The printer data CUPS wants next: PWG Raster or PDF.
OutputFormat FormatFor(const char* finalType) {
  if (finalType && std::strcmp(finalType, "image/pwg-raster") == 0) return OutputFormat::kPwg;
  if (finalType && *finalType && std::strcmp(finalType, "application/pdf") != 0 &&
      std::strcmp(finalType, "application/vnd.cups-pdf") != 0)
    Line("DEBUG", std::string("writing PDF for the next filter toward ") + finalType);
  return OutputFormat::kPdf;
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int RunCupsFilter(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "xpstoprinter");
    return kFailed;
  }
  // From here a cancel is taken when it can be: between pieces of the copies
  // below, and by the job's own signal watch while it runs.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  CommandLine cl;
  char* end = nullptr;
  const unsigned long jobId = std::strtoul(argv[1], &end, 10);
  if (*argv[1] && !*end && jobId > 0 && jobId <= 0xFFFFFFFFul) cl.jobId = static_cast<uint32_t>(jobId);
  cl.owner = argv[2];
  cl.ticket.userName = argv[2];
  cl.document = argv[3];
  // Messages name the job as the queue shows it; its file is CUPS's spool
  // file or a copy of standard input.
  const std::string title = argv[3];
  cl.jobName = title.empty() ? std::string("job ") + argv[1] : "\"" + title + "\" (job " + argv[1] + ")";
  long copies = std::strtol(argv[4], &end, 10);
  if (!*argv[4] || *end || copies < 1) {
    Line("DEBUG", std::string("copies \"") + argv[4] + "\" is not a number of copies: printing one");
    copies = 1;
  }
  const char* printer = std::getenv("PRINTER");
  cl.printerName = printer && *printer ? printer : BaseName(argv[0]);
  if (cl.printerName.empty()) cl.printerName = "xpstoprinter";
  const char* ppd = std::getenv("PPD");
  cl.ppdFile = ppd && *ppd ? ppd : "";
  cl.format = FormatFor(std::getenv("FINAL_CONTENT_TYPE"));
  // For driver developers: what the converter is fed, as xpsprint's
  // --format trace writes it (or pdf, pwg), whatever CUPS asks next.
  if (const char* format = std::getenv("XPSTOPRINTER_FORMAT")) {
    OutputFormat f;
    if (ParseOutputFormat(format, &f) && f != OutputFormat::kXps) cl.format = f;
    else Line("DEBUG", std::string("ignored XPSTOPRINTER_FORMAT=") + format + ": it takes pdf, pwg or trace");
  }
  if (const char* type = std::getenv("CONTENT_TYPE")) Line("DEBUG", std::string("the job is ") + type);

  PrinterChoices choices;
  std::string fault;
  if (!choices.Load(cl.ppdFile, &fault)) {
    Line("ERROR", "the printer description cannot be read: " + fault);
    return kFailed;
  }
  std::vector<std::string> notes;
  MapCupsOptions(argv[5], static_cast<int>(copies > 999 ? 999 : copies), choices, &cl.ticket, &notes);
  for (const std::string& n : notes) Line("DEBUG", n);
  // The filter reads a picture watermark for the job's user: only from the
  // folder the administrator names ("SetEnv XPSTOPRINTER_PICTURES DIR" in
  // cupsd.conf), never from anywhere the user points to.
  const char* pictures = std::getenv("XPSTOPRINTER_PICTURES");
  if (pictures && *pictures) {
    cl.properties.push_back({"WatermarkPictureFolder", CComVariant(Utf8ToUtf16(pictures).c_str())});
  } else if (!cl.ticket.watermarkPicture.empty()) {
    Line("DEBUG", "ignored watermark-picture=" + cl.ticket.watermarkPicture +
                      ": no picture folder is set for this server (XPSTOPRINTER_PICTURES)");
    cl.ticket.watermarkPicture.clear();
    cl.ticket.watermarkPictureScale = JobTicketOptions().watermarkPictureScale;
  }

  JobFolder folder;
  if (!folder.Make(&fault)) {
    Line("ERROR", "no folder for the job's files: " + fault);
    return kFailed;
  }
  if (argc == 7) {
    cl.input = argv[6];
  } else {
    // The package is read at random places: standard input goes to a file.
    cl.input = folder.File("job.xps");
    const int fd = open(cl.input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      Line("ERROR", "the job cannot be kept: " + cl.input + ": " + std::strerror(errno));
      return kFailed;
    }
    const bool copied = Copy(STDIN_FILENO, fd, &fault);
    if (close(fd) != 0 && copied) fault = std::string("close: ") + std::strerror(errno);
    if (!copied) {
      Line("ERROR", "the job cannot be read from standard input: " + fault);
      return kFailed;
    }
  }
  cl.output = folder.File(cl.format == OutputFormat::kPwg ? "job.pwg" : cl.format == OutputFormat::kTrace ? "job.trace" : "job.pdf");

  CupsReport report(cl.ticket.copies > 0 ? cl.ticket.copies : 1);
  const int status = RunXpsPrint(cl, &report);
  if (status != 0) return kFailed;

  const int out = open(cl.output.c_str(), O_RDONLY | O_CLOEXEC);
  if (out < 0) {
    Line("ERROR", "the printer data cannot be read back: " + cl.output + ": " + std::strerror(errno));
    return kFailed;
  }
  unlink(cl.output.c_str());
  const bool sent = Copy(out, STDOUT_FILENO, &fault);
  close(out);
  if (!sent) {
    Line("ERROR", "the printer data cannot be sent: " + fault);
    return kFailed;
  }
  Line("INFO", "printed " + std::to_string(report.pages()) + (report.pages() == 1 ? " page" : " pages"));
  return 0;
}

}  // namespace xpshost
