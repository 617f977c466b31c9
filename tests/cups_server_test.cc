// XPS jobs printed through a real CUPS server: a cupsd of its own (private
// port, folders and configuration; the system's server is not touched) with
// the files scripts/install-cups.sh installs, queues with the generic
// printer's PPD and a file: device, and jobs sent with lp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <grp.h>
#include <pwd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/pwg_pages.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

extern char** environ;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// A cupsd in a folder of its own, stopped and removed with the object.
class CupsServer {
 public:
  ~CupsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

  // Installs the pipeline into the folder; false, with *why, when that fails.
  bool Install(std::string* why) {
    const std::string& d = dir_.Path();
    // Filters run as another user when the server runs as root: they must
    // reach what is installed here.
    chmod(d.c_str(), 0755);
    for (const char* sub : {"etc", "sb", "sb/filter", "sb/backend", "dd", "dd/mime", "spool", "spool/tmp", "cache",
                            "state", "log", "out"})
      mkdir((d + "/" + sub).c_str(), 0755);
    symlink("/usr/lib/cups/daemon", (d + "/sb/daemon").c_str());
    // CUPS's own data, with only its types of the system's mime files: the
    // conversions it knows need filters this server does not have.
    for (const char* data : {"banners", "data", "doc-root", "locale", "templates", "charsets", "profiles", "usb"})
      symlink((std::string("/usr/share/cups/") + data).c_str(), (d + "/dd/" + data).c_str());
    symlink("/usr/share/cups/mime/mime.types", (d + "/dd/mime/mime.types").c_str());
    std::string log;
    if (RunTool({"bash", XPS_INSTALL_CUPS_SCRIPT, "--build", Env("XPS_BUILD_DIR"),
                 "--prefix", d + "/inst", "--serverbin", d + "/sb", "--datadir", d + "/dd"},
                File("install.log")) != 0) {
      *why = "scripts/install-cups.sh failed:\n" + ReadTextFile(File("install.log"));
      return false;
    }
    return true;
  }

  // Starts the server. False, with *why, when it cannot run here.
  bool Start(std::string* why) {
    const std::string& d = dir_.Path();
    port_ = FreePort();
    std::string files = "ServerRoot " + d + "/etc\nServerBin " + d + "/sb\nDataDir " + d + "/dd\nDocumentRoot " + d +
                        "/dd/doc-root\nRequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " + d +
                        "/cache\nStateDir " + d + "/state\nAccessLog " + d + "/log/access_log\nErrorLog " + d +
                        "/log/error_log\nPageLog " + d + "/log/page_log\nFileDevice Yes\n";
    if (getuid() == 0) {
      files += "User lp\nGroup lp\nSystemGroup root\n";
    } else {
      const group* g = getgrgid(getgid());
      files += std::string("SystemGroup ") + (g ? g->gr_name : "nogroup") + "\n";
    }
    WriteText(File("etc/cups-files.conf"), files);
    WriteText(File("etc/cupsd.conf"), "Listen 127.0.0.1:" + std::to_string(port_) +
                                          "\nLogLevel debug\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                                          "PreserveJobHistory Yes\nJobRetryLimit 0\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                          "</Policy>\n");
    std::vector<std::string> argv = {"/usr/sbin/cupsd", "-f", "-c", File("etc/cupsd.conf"), "-s",
                                     File("etc/cups-files.conf")};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, File("log/cupsd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      *why = "cupsd cannot be started";
      return false;
    }
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = "cupsd stopped at once:\n" + ReadTextFile(File("log/cupsd.out")) + ReadTextFile(File("log/error_log"));
        return false;
      }
      if (Running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "cupsd does not answer:\n" + ReadTextFile(File("log/error_log"));
    return false;
  }

  bool Running() { return Tool({"lpstat", "-r"}).find("scheduler is running") != std::string::npos; }

  // Runs a client tool against this server; its output.
  std::string Tool(const std::vector<std::string>& argv, int* status = nullptr) {
    const std::string log = File("tool.log");
    unlink(log.c_str());
    const int s = RunTool(argv, log);
    if (status) *status = s;
    return ReadTextFile(log);
  }

  enum class Driver { kPdf, kPwg, kPdfPrinter };
  // A queue of the installed generic printer, printing into out/NAME: with
  // the PPD as installed (PDF), with its PWG Raster lines in place of its
  // PDF lines, or as a printer of PDF that runs no driver of its own (the
  // server's conversions from XPS then run the filter).
  bool AddQueue(const std::string& name, Driver driver, std::string* log) {
    std::string ppd = ReadTextFile(File("dd/model/xpsprint/xps-generic.ppd"));
    if (driver == Driver::kPdfPrinter) {
      ppd = std::regex_replace(ppd, std::regex("\n\\*cupsFilter2: [^\n]*"), "");
      ppd = std::regex_replace(ppd, std::regex("\n\\*cupsManualCopies: True"),
                               "\n*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"");
    }
    if (driver == Driver::kPwg) {
      // 150 dpi (the jobs ask for it): a quarter of the pixels of 300 dpi to compare.
      ppd = std::regex_replace(ppd, std::regex("\\*DefaultResolution: 600dpi\n"),
                               "*DefaultResolution: 600dpi\n*Resolution 150dpi/150 dpi: \"\"\n");
      ppd = std::regex_replace(ppd, std::regex("\n\\*cupsFilter2: \"([^\"]*) application/pdf"),
                               "\n*%cupsFilter2: \"$1 application/pdf");
      ppd = std::regex_replace(ppd, std::regex("\n\\*%cupsFilter2: \"([^\"]*) image/pwg-raster"),
                               "\n*cupsFilter2: \"$1 image/pwg-raster");
    }
    WriteText(File(name + ".ppd"), ppd);
    int status = 0;
    // The installed PPD by its driver name, as the README adds a queue.
    const std::vector<std::string> driverArgs = driver == Driver::kPdf
                                                    ? std::vector<std::string>{"-m", "xpsprint/xps-generic.ppd"}
                                                    : std::vector<std::string>{"-P", File(name + ".ppd")};
    std::vector<std::string> argv = {"lpadmin", "-p", name, "-E", "-v", "file://" + Output(name)};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    *log = Tool(argv, &status);
    return status == 0;
  }

  // Sends `file` to `queue` with lp; the job's id ("" when lp failed, its
  // words in *log).
  std::string Print(const std::string& queue, const std::vector<std::string>& options, const std::string& file,
                    std::string* log) {
    std::vector<std::string> argv = {"lp", "-d", queue};
    for (const std::string& o : options) argv.insert(argv.end(), {"-o", o});
    argv.push_back(file);
    *log = Tool(argv);
    std::smatch m;
    return std::regex_search(*log, m, std::regex("request id is (\\S+)")) ? m[1].str() : "";
  }

  // Waits until the job is no longer pending or printing; whether it completed.
  bool WaitForJob(const std::string& id) {
    for (int i = 0; i < 400; ++i) {
      if (Listed(Tool({"lpstat", "-W", "completed", "-o"}), id)) return true;
      const std::string open = Tool({"lpstat", "-l", "-W", "not-completed", "-o"});
      // A job the filters stopped stays listed, held.
      const std::string number = id.substr(id.rfind('-') + 1);
      if (Listed(open, id) &&
          ReadTextFile(File("log/error_log")).find("[Job " + number + "] Job stopped") != std::string::npos)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static bool Listed(const std::string& list, const std::string& id) {
    return std::regex_search(list, std::regex("(^|\n)" + id + " "));
  }

  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Output(const std::string& queue) const { return dir_.File("out/" + queue); }
  std::string ErrorLog() const { return ReadTextFile(File("log/error_log")); }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/cupsd", X_OK) != 0) GTEST_SKIP() << "no cupsd here (Debian package cups)";
    std::string why;
    ASSERT_TRUE(server_.Install(&why)) << why;
    if (!server_.Start(&why)) GTEST_SKIP() << "cupsd cannot run as this user: " << why;
    std::string log;
    ASSERT_TRUE(server_.AddQueue("xps", CupsServer::Driver::kPdf, &log)) << log;
    ASSERT_TRUE(server_.AddQueue("xpspwg", CupsServer::Driver::kPwg, &log)) << log;
    ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 6, jobs_.File("job.xps"), &log)) << log;
  }

  // Prints the job with `options` on both queues and checks what CUPS
  // printed against xpsprint's printer data for `xpsprintOptions` (the same
  // pipeline and settings): the PWG Raster's pages and headers the same, the
  // PDF valid and of the same page count. *pages: the PWG pages; *sheets: the sheet sides
  // as the last filter before the Rip filter wrote them, rendered.
  void PrintBoth(const std::vector<std::string>& options, const std::vector<std::string>& xpsprintOptions,
                 std::vector<PwgPage>* pages, std::vector<RgbImage>* sheets) {
    std::string log;
    const std::string pdfJob = server_.Print("xps", options, jobs_.File("job.xps"), &log);
    ASSERT_NE(pdfJob, "") << log;
    const std::string pwgJob = server_.Print("xpspwg", options, jobs_.File("job.xps"), &log);
    ASSERT_NE(pwgJob, "") << log;
    // xpsprint prints the reference while the server prints the jobs.
    std::vector<std::string> args = {jobs_.File("job.xps"), "-o", jobs_.File("reference.pwg"), "--stages",
                                     jobs_.File("stages"), "--printer", server_.File("xpspwg.ppd")};
    args.insert(args.end(), xpsprintOptions.begin(), xpsprintOptions.end());
    std::string xpsprintLog;
    std::future<int> xpsprint =
        std::async(std::launch::async, [&] { return RunXpsprint(args, jobs_, &xpsprintLog); });
    const bool pdfDone = server_.WaitForJob(pdfJob);
    const bool pwgDone = server_.WaitForJob(pwgJob);
    const int xpsprintStatus = xpsprint.get();
    ASSERT_TRUE(pdfDone) << server_.ErrorLog();
    ASSERT_TRUE(pwgDone) << server_.ErrorLog();
    // lpstat shows them completed.
    const std::string done = server_.Tool({"lpstat", "-W", "completed", "-o"});
    EXPECT_TRUE(CupsServer::Listed(done, pdfJob) && CupsServer::Listed(done, pwgJob)) << done;
    ASSERT_EQ(xpsprintStatus, 0) << xpsprintLog;
    *pages = ReadPwgPages(server_.Output("xpspwg"));
    const std::vector<PwgPage> reference = ReadPwgPages(jobs_.File("reference.pwg"));
    ASSERT_EQ(pages->size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(std::memcmp(&(*pages)[i].header, &reference[i].header, sizeof reference[i].header), 0);
      // The same pages; the glyphs' edges may be smoothed a little otherwise
      // for the user the server runs filters as.
      const ImageDifference d = CompareImages(reference[i].image, (*pages)[i].image, 32);
      EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << d.Describe();
    }

    int status = 0;
    const std::string check = server_.Tool({"qpdf", "--check", server_.Output("xps")}, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string count = server_.Tool({"qpdf", "--show-npages", server_.Output("xps")});
    EXPECT_EQ(std::atoi(count.c_str()), static_cast<int>(pages->size())) << count;
    std::string error;
    ASSERT_TRUE(RenderXpsPages(jobs_.File("stages/4-pipefinish.xps"), jobs_.Path(), "sheet", sheets, &error))
        << error;
  }

  // Whether the part of `image` inside `r` (fractions of its size) has ink.
  static bool Inked(const RgbImage& image, double x, double y, double w, double h) {
    const PixelRect r{static_cast<int>(x * image.width), static_cast<int>(y * image.height),
                      static_cast<int>(w * image.width), static_cast<int>(h * image.height)};
    return CountDarkPixels(image, r) > 50;
  }

  ScratchDir jobs_;
  CupsServer server_;
};

// Six pages four to a sheet, two-sided, no lines between them: two sheet
// sides, the second with two pages in its top row.
TEST_F(CupsPrinting, NumberUpFourTwoSidedPrintsTwoLaidOutSides) {
  std::vector<PwgPage> pages;
  std::vector<RgbImage> sheets;
  PrintBoth({"number-up=4", "sides=two-sided-long-edge", "page-border=none", "Resolution=150dpi"},
            {"--number-up", "4", "--sides", "two-sided-long-edge", "--page-border", "none", "--resolution", "150"},
            &pages, &sheets);
  ASSERT_EQ(pages.size(), 2u);
  for (const PwgPage& p : pages) {
    EXPECT_EQ(p.header.PageSize[0], 612u);
    EXPECT_EQ(p.header.PageSize[1], 792u);
    EXPECT_EQ(p.header.HWResolution[0], 150u);
    EXPECT_EQ(p.header.Duplex, 1u);
    EXPECT_EQ(p.header.Tumble, 0u);
  }
  ASSERT_EQ(sheets.size(), 2u);
  for (double x : {0.05, 0.55})
    for (double y : {0.05, 0.55})
      EXPECT_TRUE(Inked(sheets[0], x, y, 0.4, 0.4)) << "sheet 1, the cell at " << x << "," << y;
  EXPECT_TRUE(Inked(sheets[1], 0.05, 0.05, 0.4, 0.4));
  EXPECT_TRUE(Inked(sheets[1], 0.55, 0.05, 0.4, 0.4));
  EXPECT_FALSE(Inked(sheets[1], 0.0, 0.52, 1.0, 0.48)) << "sheet 2 holds pages 5 and 6 only";
  // and so does the printer data
  for (double x : {0.05, 0.55})
    for (double y : {0.05, 0.55}) EXPECT_TRUE(Inked(pages[0].image, x, y, 0.4, 0.4)) << x << "," << y;
  EXPECT_TRUE(Inked(pages[1].image, 0.05, 0.05, 0.4, 0.4));
  EXPECT_TRUE(Inked(pages[1].image, 0.55, 0.05, 0.4, 0.4));
  EXPECT_FALSE(Inked(pages[1].image, 0.0, 0.52, 1.0, 0.48));
  const std::string errors = server_.ErrorLog();
  EXPECT_NE(errors.find("PAGE: 2 1"), std::string::npos);
  EXPECT_EQ(errors.find("PAGE: 3 "), std::string::npos) << "a PAGE: line for each side printed";
}

// A booklet of six pages: eight with two blank ones, on two sheets folded,
// printed two-sided on the short edge, two pages to a side.
TEST_F(CupsPrinting, BookletPrintsFoldedSheets) {
  std::vector<PwgPage> pages;
  std::vector<RgbImage> sheets;
  PrintBoth({"booklet", "Resolution=150dpi"}, {"--booklet", "--resolution", "150"}, &pages, &sheets);
  ASSERT_EQ(pages.size(), 4u);
  for (const PwgPage& p : pages) {
    EXPECT_EQ(p.header.Duplex, 1u);
    EXPECT_EQ(p.header.Tumble, 1u);
  }
  ASSERT_EQ(sheets.size(), 4u);
  auto halves = [&](const RgbImage& image) {
    EXPECT_GT(image.width, image.height) << "a booklet side is landscape";
    return std::make_pair(Inked(image, 0.02, 0.02, 0.46, 0.96), Inked(image, 0.52, 0.02, 0.46, 0.96));
  };
  // Sheet 1: 8 (blank) and 1, then 2 and 7 (blank); sheet 2: 6 and 3, 4 and 5.
  EXPECT_EQ(halves(sheets[0]), std::make_pair(false, true));
  EXPECT_EQ(halves(sheets[1]), std::make_pair(true, false));
  EXPECT_EQ(halves(sheets[2]), std::make_pair(true, true));
  EXPECT_EQ(halves(sheets[3]), std::make_pair(true, true));
  // The printer data: the device turns landscape sides, so their halves are
  // the top and bottom of the raster.
  auto rasterHalves = [&](const RgbImage& image) {
    return Inked(image, 0.02, 0.02, 0.96, 0.46) + Inked(image, 0.02, 0.52, 0.96, 0.46);
  };
  EXPECT_EQ(rasterHalves(pages[0].image), 1);
  EXPECT_EQ(rasterHalves(pages[1].image), 1);
  EXPECT_EQ(rasterHalves(pages[2].image), 2);
  EXPECT_EQ(rasterHalves(pages[3].image), 2);
}

// A queue of another driver that takes PDF: the installed types and
// conversions turn the XPS job (an OpenXPS file here, told by its name) into
// laid-out PDF for it.
TEST_F(CupsPrinting, AnotherQueueGetsTheJobAsLaidOutPdf) {
  std::string log;
  ASSERT_TRUE(server_.AddQueue("pdfprinter", CupsServer::Driver::kPdfPrinter, &log)) << log;
  ASSERT_EQ(rename(jobs_.File("job.xps").c_str(), jobs_.File("job.oxps").c_str()), 0);
  const std::string job = server_.Print("pdfprinter", {"number-up=2"}, jobs_.File("job.oxps"), &log);
  ASSERT_NE(job, "") << log;
  ASSERT_TRUE(server_.WaitForJob(job)) << server_.ErrorLog();
  const std::string errors = server_.ErrorLog();
  EXPECT_TRUE(std::regex_search(errors, std::regex("\\[Job [0-9]+\\] Started filter [^\n]*/filter/xpstoprinter")))
      << errors;
  EXPECT_NE(errors.find("CONTENT_TYPE=application/oxps"), std::string::npos);
  EXPECT_NE(errors.find("FINAL_CONTENT_TYPE=application/pdf"), std::string::npos);
  int status = 0;
  const std::string check = server_.Tool({"qpdf", "--check", server_.Output("pdfprinter")}, &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(std::atoi(server_.Tool({"qpdf", "--show-npages", server_.Output("pdfprinter")}).c_str()), 3)
      << "six pages two to a sheet";
}

// A damaged job stops with the fault in the log; the server and the queue
// go on printing.
TEST_F(CupsPrinting, ABrokenJobStopsWithAnErrorAndTheServerGoesOn) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(jobs_.File("broken.xps"), {"<FixedPage Width=\"816\" Height="}, &error)) << error;
  std::string log;
  const std::string broken = server_.Print("xps", {}, jobs_.File("broken.xps"), &log);
  ASSERT_NE(broken, "") << log;
  EXPECT_FALSE(server_.WaitForJob(broken));
  const std::string errors = server_.ErrorLog();
  EXPECT_TRUE(std::regex_search(errors, std::regex("E \\[[^\\]]*\\] \\[Job [0-9]+\\] the job cannot be read: .*"
                                                   "/Documents/1/Pages/1.fpage")))
      << errors;
  EXPECT_TRUE(server_.Running());
  // The installed PPD is among the server's drivers, as the README adds a queue with it.
  const std::string drivers = server_.Tool({"lpinfo", "-m"});
  EXPECT_NE(drivers.find("xpsprint/xps-generic.ppd Generic 600 dpi Laser Printer, XPS pipeline"), std::string::npos)
      << drivers;
  const std::string next = server_.Print("xps", {}, jobs_.File("job.xps"), &log);
  ASSERT_NE(next, "") << log;
  EXPECT_TRUE(server_.WaitForJob(next)) << server_.ErrorLog();
}

}  // namespace
