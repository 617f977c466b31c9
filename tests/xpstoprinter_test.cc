// xpstoprinter run as CUPS runs a filter: argv, the environment, the job on
// a file or standard input, printer data on standard output, messages on
// standard error; every job option printing as xpsprint's option of the
// same meaning does, and a cancel by SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/pwg_pages.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

extern char** environ;

namespace {

std::string Build() {
  const char* b = std::getenv("XPS_BUILD_DIR");
  return b ? b : "build";
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

struct FilterRun {
  int status = -1;  // exit status, or 128 + the signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Starts the filter with `args` (after argv[0], the queue's name) and `env`
// added to the environment; standard input from `input` (or /dev/null),
// standard output and error to files of `dir`. readyFd, when set, becomes
// descriptor 3.
pid_t StartFilter(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& input, const ScratchDir& dir, int readyFd = -1) {
  std::vector<std::string> argv = {Build() + "/bin/xpstoprinter"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (std::string& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> environment = env;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  std::vector<char*> e;
  for (std::string& s : environment) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (readyFd >= 0) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

FilterRun Finish(pid_t pid, const ScratchDir& dir) {
  FilterRun r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = ReadTextFile(dir.File("stdout"));
  r.err = ReadTextFile(dir.File("stderr"));
  return r;
}

FilterRun RunFilter(const std::vector<std::string>& args, const std::vector<std::string>& env, const ScratchDir& dir,
                    const std::string& input = "") {
  return Finish(StartFilter(args, env, input, dir), dir);
}

// Jobs of pages of the Debian sample, made once for all tests.
const std::string& SampleJob(int pages) {
  static ScratchDir dir;
  static std::string jobs[5];
  std::string& job = jobs[pages];
  if (job.empty()) {
    std::string error;
    const std::string name = dir.File(std::to_string(pages) + ".xps");
    if (MakeXpsJob(kDebianSamplePdf, 1, pages, name, &error)) job = name;
  }
  return job;
}
const std::string& FourPageJob() { return SampleJob(4); }

// The generic printer's PPD printing at 150 dpi, the lowest resolution the
// Rip draws (at one it does not draw it keeps its 600 dpi), made once for
// all tests: pages compared at 150 dpi cost a sixteenth of 600 dpi's.
constexpr unsigned kLowDpi = 150;
const std::string& LowResolutionPpd() {
  static ScratchDir dir;
  static std::string ppd;
  if (ppd.empty()) {
    std::string text = ReadTextFile(XPS_GENERIC_PPD);
    text = std::regex_replace(text, std::regex("\\*DefaultResolution: 600dpi\n"),
                              "*DefaultResolution: 150dpi\n*Resolution 150dpi/150 dpi: \"\"\n");
    FILE* f = std::fopen(dir.File("low.ppd").c_str(), "w");
    if (f && std::fputs(text.c_str(), f) >= 0 && std::fclose(f) == 0) ppd = dir.File("low.ppd");
  }
  return ppd;
}

const std::vector<std::string>& Pwg() {
  static const std::vector<std::string> env = {"FINAL_CONTENT_TYPE=image/pwg-raster",
                                               "CONTENT_TYPE=application/vnd.ms-xpsdocument", "PPD=" + LowResolutionPpd()};
  return env;
}

// The PWG pages of printer data.
std::vector<PwgPage> PagesOf(const std::string& data, const ScratchDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return ReadPwgPages(path);
}

bool SamePages(const std::vector<PwgPage>& a, const std::vector<PwgPage>& b, std::string* why) {
  if (a.size() != b.size()) {
    *why = std::to_string(a.size()) + " pages against " + std::to_string(b.size());
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i].header, &b[i].header, sizeof a[i].header) != 0) {
      *why = "page " + std::to_string(i + 1) + ": the headers differ";
      return false;
    }
    const ImageDifference d = CompareImages(a[i].image, b[i].image, 0);
    if (!d.sizesMatch || d.differingPixels) {
      *why = "page " + std::to_string(i + 1) + ": " + d.Describe();
      return false;
    }
  }
  return true;
}

struct OptionCase {
  const char* name;
  const char* options;   // argv[5]
  const char* copies;    // argv[4]
  std::vector<std::string> xpsprint;  // xpsprint's options of the same meaning
  int pages = 2;         // of the job (a poster's every tile holds its whole page)
};

const OptionCase kOptionCases[] = {
    {"NumberUp", "number-up=2", "1", {"--number-up", "2"}},
    {"NumberUpLayout", "number-up=4 number-up-layout=tbrl", "1", {"--number-up", "4", "--number-up-layout", "tbrl"}},
    {"PageBorder", "number-up=2 page-border=none", "1", {"--number-up", "2", "--page-border", "none"}},
    {"Sides", "sides=two-sided-short-edge", "1", {"--sides", "two-sided-short-edge"}},
    {"PpdDuplex", "Duplex=DuplexNoTumble", "1", {"--sides", "two-sided-long-edge"}},
    {"FitToPage", "fit-to-page", "1", {"--page-scaling", "page-to-printable"}},
    {"PrintScaling", "print-scaling=fit", "1", {"--page-scaling", "page-to-printable"}},
    {"Scaling", "scaling=50", "1", {"--scale", "50"}},
    {"Mirror", "mirror", "1", {"--mirror", "width"}},
    {"OrientationRequested", "orientation-requested=4", "1", {"--orientation", "landscape"}},
    {"Media", "media=A5", "1", {"--media", "A5"}},
    {"MediaPwgName", "media=iso_a4_210x297mm", "1", {"--media", "A4"}},
    {"PageSize", "PageSize=Legal", "1", {"--media", "Legal"}},
    {"InputSlot", "InputSlot=Tray2", "1", {"--input-slot", "Tray2"}},
    {"Copies", "", "3", {"--copies", "3"}},
    {"Booklet", "booklet", "1", {"--booklet"}},
    {"BookletPpd", "XpsBooklet=ReverseFlip", "1", {"--booklet-reverse-flip"}},
    {"Poster", "poster=2", "1", {"--poster", "2"}, 1},
    {"WatermarkPpd", "XpsWatermark=Draft", "1", {"--watermark", "DRAFT"}},
    {"WatermarkText", "watermark='NOT FOR USE' watermark-size=40", "1",
     {"--watermark", "NOT FOR USE", "--watermark-size", "40"}},
    {"Stamp", "stamp=date", "1", {"--stamp", "date"}},
    {"StampStyle", "stamp=date stamp-position=top-left stamp-size=30", "1",
     {"--stamp", "date", "--stamp-position", "top-left", "--stamp-size", "30"}},
    {"CutOutLines", "cut-out-lines", "1", {"--cut-out-lines"}},
    {"UpsideDown", "XpsUpsideDown=True", "1", {"--upside-down"}},
    {"Binding", "binding=top gutter=10mm", "1", {"--binding", "top", "--gutter", "10mm"}},
};

class FilterOption : public ::testing::TestWithParam<OptionCase> {};

// Each job option prints as xpsprint's option of the same meaning (the same
// pages, and the same elements fed to the converter), and changes what the
// converter is fed.
TEST_P(FilterOption, PrintsAsXpsprintsOptionDoes) {
  const OptionCase& c = GetParam();
  const std::string& job = SampleJob(c.pages);
  ASSERT_FALSE(job.empty());
  ASSERT_FALSE(LowResolutionPpd().empty());
  // The five runs are independent: all at once, each in a folder of its own.
  const std::vector<std::string> trace = {"XPSTOPRINTER_FORMAT=trace", "PPD=" + LowResolutionPpd()};
  const std::vector<std::string> filterArgs = {"7", "alice", "report", c.copies, c.options, job};
  ScratchDir pwgDir, traceDir, plainDir, xpsprintDir;
  const pid_t pwgPid = StartFilter(filterArgs, Pwg(), "", pwgDir);
  const pid_t tracePid = StartFilter(filterArgs, trace, "", traceDir);
  const pid_t plainPid = StartFilter({"7", "alice", "report", "1", "", job}, trace, "", plainDir);
  auto xpsprint = [&](const std::string& output, std::string* log) {
    std::vector<std::string> args = {job, "-o", xpsprintDir.File(output), "--printer", LowResolutionPpd()};
    args.insert(args.end(), c.xpsprint.begin(), c.xpsprint.end());
    return std::async(std::launch::async, [args, log, &xpsprintDir] { return RunXpsprint(args, xpsprintDir, log); });
  };
  std::string pwgLog, traceLog;
  std::future<int> xpsprintPwg = xpsprint("xpsprint.pwg", &pwgLog);
  std::future<int> xpsprintTrace = xpsprint("xpsprint.trace", &traceLog);
  const FilterRun run = Finish(pwgPid, pwgDir);
  const FilterRun traced = Finish(tracePid, traceDir);
  const FilterRun plain = Finish(plainPid, plainDir);
  const int xpsprintPwgStatus = xpsprintPwg.get();
  const int xpsprintTraceStatus = xpsprintTrace.get();

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("DEBUG: ignored"), std::string::npos) << run.err;
  const std::vector<PwgPage> printed = PagesOf(run.out, pwgDir, "printed.pwg");
  ASSERT_FALSE(printed.empty()) << run.err;
  EXPECT_EQ(printed[0].header.HWResolution[0], kLowDpi) << "the pages are drawn at the PPD's resolution";
  ASSERT_EQ(xpsprintPwgStatus, 0) << pwgLog;
  std::string why;
  EXPECT_TRUE(SamePages(ReadPwgPages(xpsprintDir.File("xpsprint.pwg")), printed, &why)) << why;

  // What the converter was fed: as xpsprint fed it, and not as without the option.
  ASSERT_EQ(traced.status, 0) << traced.err;
  ASSERT_EQ(xpsprintTraceStatus, 0) << traceLog;
  // The first line names the printer, the document and the job; the fonts a
  // filter adds are obfuscated under names made new for every job (their
  // lines are left out).
  auto body = [](const std::string& t) {
    std::string out;
    for (size_t at = t.find('\n'); at < t.size();) {
      const size_t end = std::min(t.find('\n', at + 1), t.size());
      const std::string_view line(t.data() + at, end - at);
      if (line.find(".odttf") == std::string_view::npos) out.append(line);
      at = end;
    }
    return out;
  };
  EXPECT_TRUE(body(traced.out) == body(ReadTextFile(xpsprintDir.File("xpsprint.trace"))))
      << "fed otherwise than by xpsprint";
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(body(plain.out) == body(traced.out)) << "the option changed nothing the converter was fed";
}

INSTANTIATE_TEST_SUITE_P(Options, FilterOption, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// The convention itself: the job on standard input, the printer data on
// standard output (PDF unless PWG Raster is asked), a PAGE: line for each
// sheet side, unknown options and wrong values ignored with DEBUG: lines.
TEST(Filter, ReadsStandardInputAndCountsSheetSides) {
  ASSERT_FALSE(FourPageJob().empty());
  ScratchDir dir, tmp;
  const FilterRun run = RunFilter({"12", "bob", "minutes", "1", "number-up=2 frobnicate=on sides=sideways"},
                                  {"TMPDIR=" + tmp.Path()}, dir, FourPageJob());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.compare(0, 5, "%PDF-"), 0);
  EXPECT_NE(run.err.find("DEBUG: ignored frobnicate=on: not an option of this printer\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("DEBUG: ignored sides=sideways: sides wants one-sided, two-sided-long-edge or "
                         "two-sided-short-edge, not \"sideways\"\n"),
            std::string::npos)
      << run.err;
  std::string pages;
  const std::regex pageLine("PAGE: [^\n]*\n");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), pageLine);
       it != std::sregex_iterator(); ++it)
    pages += it->str();
  EXPECT_EQ(pages, "PAGE: 1 1\nPAGE: 2 1\n") << "four pages two to a sheet side";
  EXPECT_EQ(FilesIn(tmp.Path()), std::vector<std::string>{}) << "the copy of standard input is gone";

  ScratchDir copies;
  const FilterRun three = RunFilter({"12", "bob", "minutes", "3", "", FourPageJob()}, {}, copies);
  EXPECT_NE(three.err.find("PAGE: 4 3\n"), std::string::npos) << three.err;
}

// A page wider than tall prints Landscape, unless the job's options say how
// it prints: an orientation, or auto-rotation off in any of its spellings.
TEST(Filter, WidePagesPrintLandscapeUnlessTheOptionsSayOtherwise) {
  ScratchDir job;
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(job.File("wide.xps"),
                              {"<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1056\" "
                               "Height=\"816\" xml:lang=\"en-US\"><Path Data=\"M 0,0 L 96,0 L 96,96 Z\" "
                               "Fill=\"#FF000000\"/></FixedPage>"},
                              &error))
      << error;
  const struct {
    const char* options;
    bool landscape;
  } cases[] = {
      {"", true},
      {"pdfAutoRotate=true", true},
      {"nopdfAutoRotate", false},
      {"pdfAutoRotate=off", false},
      {"auto-rotate=false", false},
      {"no-auto-rotate", false},
      {"orientation-requested=3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir;
    const FilterRun run =
        RunFilter({"5", "carol", "plan", "1", c.options, job.File("wide.xps")}, {"XPSTOPRINTER_FORMAT=trace"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("DEBUG: ignored"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.landscape ? " landscape=1 rotation=270 " : " landscape=0 rotation=0 "), std::string::npos)
        << run.out;
  }
}

// The job's user, title and number reach the spooler's data (the document
// name and job the printer-control library reports) and the stamp's name.
TEST(Filter, TheJobsUserAndTitleReachTheJob) {
  ASSERT_FALSE(FourPageJob().empty());
  ScratchDir dir;
  const FilterRun run = RunFilter({"41", "alice", "Minutes of May", "1", "stamp=user", FourPageJob()},
                                  {"XPSTOPRINTER_FORMAT=trace", "PRINTER=office"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "job printer=\"office\" document=\"Minutes of May\" id=41");
  // The stamp draws the user's name a glyph at a time.
  std::string stamp;
  const std::regex glyph("att \"UnicodeString\" utf16 00([0-9A-F]{2})\n");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), glyph); it != std::sregex_iterator(); ++it)
    stamp.push_back(static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16)));
  EXPECT_NE(stamp.find("alice"), std::string::npos);
}

// Failures CUPS can tell: a wrong command line, a damaged job (an ERROR:
// line naming the part), nothing on standard output.
TEST(Filter, FailuresSayWhatWentWrong) {
  ScratchDir dir;
  FilterRun run = RunFilter({"1", "u", "t", "1"}, {}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Usage: "), std::string::npos) << run.err;

  // The ERROR: line names the job as the queue shows it (its title and
  // number, not the spool file or the copy of standard input) and the cause
  // once.
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir.File("broken.xps"), {"<FixedPage Width=\"816\" Height="}, &error)) << error;
  run = RunFilter({"7", "u", "Minutes of May", "1", "", dir.File("broken.xps")}, {}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)ERROR: the job cannot be read: \"Minutes of May\" \\(job 7\\): "
                                                    "/Documents/1/Pages/1.fpage: [^\n]*\n")))
      << run.err;
  EXPECT_EQ(run.err.find("broken.xps"), std::string::npos) << run.err;

  FILE* f = std::fopen(dir.File("not-a-job").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("%!PS-Adobe-3.0\n", f);
  std::fclose(f);
  for (const char* title : {"Minutes of May", ""}) {
    run = RunFilter({"7", "u", title, "1", ""}, {}, dir, dir.File("not-a-job"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(run.err, line, std::regex("(^|\n)(ERROR: [^\n]*)"))) << run.err;
    EXPECT_EQ(line[2].str(), std::string("ERROR: the job cannot be read: ") +
                                 (*title ? "\"Minutes of May\" (job 7)" : "job 7") +
                                 ": not a zip archive (no zip directory found: not a package, or truncated)");
    EXPECT_EQ(run.err.find("ERROR:", line.position(2) + 1), std::string::npos) << run.err;
  }
}

// SIGTERM while a filter holds a page: the job stops, exit status 1, no
// printer data, and no file of the job left in TMPDIR.
TEST(Filter, SigtermMidJobLeavesNothingBehind) {
  ASSERT_FALSE(FourPageJob().empty());
  // The built-in configuration with the first filter waiting at its first page.
  ScratchDir modules, tmp, dir;
  const std::string lib = Build() + "/lib";
  symlink((lib + "/blocking_filter.so").c_str(), modules.File("pipeprep.so").c_str());
  for (const char* m : {"pipeorder.so", "pipelayout.so", "pipefinish.so", "piperip.so", "encpdf.so", "encpwg.so", "3"})
    symlink((lib + "/" + m).c_str(), modules.File(m).c_str());
  for (bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin ? "job on standard input" : "job in a file");
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    std::vector<std::string> args = {"1", "u", "t", "1", "number-up=2"};
    if (!fromStdin) args.push_back(FourPageJob());
    const pid_t pid = StartFilter(args,
                                  {"TMPDIR=" + tmp.Path(), "XPS_MODULE_DIR=" + modules.Path(),
                                   "BLOCKING_FILTER_READY_FD=3"},
                                  fromStdin ? FourPageJob() : "", dir, ready[1]);
    close(ready[1]);
    ASSERT_GT(pid, 0);
    char line[8] = {};
    const ssize_t n = read(ready[0], line, sizeof line);
    close(ready[0]);
    EXPECT_EQ(std::string(line, n > 0 ? n : 0), "waiting\n") << ReadTextFile(dir.File("stderr"));
    if (n > 0) kill(pid, SIGTERM);
    const FilterRun run = Finish(pid, dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR: the job was cancelled: stopped by SIGTERM\n"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(tmp.Path()), std::vector<std::string>{});
  }
}

// SIGTERM once the Rip filter has printed a sheet of a long job and is busy
// with the next (its raster device painting bands on four threads, the sink
// writing the printer data): the filter ends long before the job would
// have, exit status 1, and nothing of the job (its folder, spill and spool
// files, printer data) is left in TMPDIR.
TEST(Filter, SigtermWhileTheRipPrintsLeavesNothingBehind) {
  constexpr int kPages = 150;
  ScratchDir jobDir;
  const std::string job = jobDir.File("busy.xps");
  std::string error;
  ASSERT_TRUE(WriteBusyXpsJob(job, kPages, &error)) << error;
  ScratchDir tmp, dir;
  const pid_t pid = StartFilter({"1", "u", "t", "1", "Resolution=300dpi", job},
                                {"TMPDIR=" + tmp.Path(), "XPS_RASTER_THREADS=4", "XPSTOPRINTER_FORMAT=pwg"}, "", dir);
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t ended = 0;
  auto printedASheet = [&] { return ReadTextFile(dir.File("stderr")).find("PAGE: 1 ") != std::string::npos; };
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && !printedASheet()) usleep(20000);
  ASSERT_EQ(ended, 0) << "the filter ended before its first page\n" << ReadTextFile(dir.File("stderr"));
  kill(pid, SIGTERM);
  const FilterRun run = Finish(pid, dir);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("ERROR: the job was cancelled: stopped by SIGTERM\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("PAGE: " + std::to_string(kPages) + " "), std::string::npos) << "cancelled mid-job";
  EXPECT_EQ(FilesIn(tmp.Path()), std::vector<std::string>{});
}

}  // namespace
