// xpsprint and the signals SIGINT and SIGTERM: until the output is committed
// a signal cancels the job (exit status 1, a message, nothing left beside the
// output); once it is committed the job has printed and exits 0 with it.
// Deterministic: the signal comes while a filter module waits for it, or
// xpsprint sends it to itself at a point of the run (XPS_SIGNAL_AT).
// The platform headers first: with _GNU_SOURCE <fcntl.h> defines macros
// (LOCK_WRITE) that are names of theirs.
#include "host/package/package_reader.h"
#include "host/testing/zip_fixture.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using xpshost::testing::FilesIn;

std::string Xpsprint() {
  const char* build = std::getenv("XPS_BUILD_DIR");
  return std::string(build ? build : ".") + "/bin/xpsprint";
}

// A job of `pages` pages and a folder for the output alone.
struct Job {
  ScratchDir dir;
  std::string job = dir.File("job.xps");
  std::string outDir = dir.File("out");
  std::string out = outDir + "/out.xps";
  explicit Job(int pages) {
    xpshost::testing::WriteZip(job, xpshost::testing::MinimalXps(pages));
    mkdir(outDir.c_str(), 0777);
  }
};

// Starts `argv` (argv[0] a path; no shell) with standard output and
// standard error appended to `log` and, unless readyFd is -1, readyFd as
// descriptor 3. Returns posix_spawn's result; *pid is the child.
int Spawn(std::vector<std::string> argv, const std::string& log, int readyFd, pid_t* pid) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (readyFd != -1) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
  const int spawned = posix_spawn(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// The exit status of a child, or 128 + the signal that ended it.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A filter waits at the first page, and the signal comes there.
TEST(XpsprintSignals, ASignalWhileAFilterWorksCancelsTheJob) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    Job j(3);
    xpshost::testing::WriteFile(
        j.dir.File("block.xml"),
        "<PipelineConfiguration><Filter name=\"block\" module=\"blocking_filter.so\" "
        "clsid=\"{0B1E5D5C-6B0A-4D53-9E8F-3C2A7B1D4E60}\"/></PipelineConfiguration>");
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const std::string log = j.dir.File("xpsprint.log");
    std::vector<std::string> argv = {Xpsprint(), j.job, "-o", j.out, "--config", j.dir.File("block.xml"),
                                     "--property", "ReadyFd=3"};
    pid_t pid = 0;
    const int spawned = Spawn(argv, log, ready[1], &pid);
    close(ready[1]);
    ASSERT_EQ(spawned, 0) << strerror(spawned);
    // The filter's line, or the end of the pipe when xpsprint ended first.
    char line[8] = {};
    const ssize_t n = read(ready[0], line, sizeof line);
    close(ready[0]);
    EXPECT_EQ(std::string(line, n > 0 ? n : 0), "waiting\n") << ReadTextFile(log);
    if (n > 0) kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string text = ReadTextFile(log);
    EXPECT_EQ(ExitStatus(status), 1) << text;
    EXPECT_EQ(text, std::string("xpsprint: the job was cancelled\n  stopped by ") +
                        (signal == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
    EXPECT_EQ(FilesIn(j.outDir), std::vector<std::string>{}) << "no output, no partial output";
  }
}

// A manual duplex job stopped while the Rip filter converts it: no output,
// and nothing of what the printer-control library spooled (second sides) is
// left in its spool folder.
TEST(XpsprintSignals, ACancelledManualDuplexJobLeavesNoSpoolFiles) {
  Job j(6);
  const std::string tmp = j.dir.File("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string spool = tmp + "/prnctlx-" + std::to_string(getuid());
  xpshost::testing::WriteFile(
      j.dir.File("rip.xml"),
      "<PipelineConfiguration><Filter name=\"block\" module=\"blocking_filter.so\" "
      "clsid=\"{0B1E5D5C-6B0A-4D53-9E8F-3C2A7B1D4E60}\"/><Filter name=\"piperip\" module=\"piperip.so\" "
      "clsid=\"{4048888E-2F5E-491B-9AF4-5963D0011F0F}\" input=\"xps\" output=\"stream\"/>"
      "<Property name=\"WaitAtPage\" type=\"int\" value=\"5\"/></PipelineConfiguration>");
  const std::string log = j.dir.File("xpsprint.log");
  const std::string out = j.outDir + "/out.trace";
  std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp, Xpsprint(), j.job, "-o", out, "--config",
                                   j.dir.File("rip.xml"), "--manual-duplex"};
  pid_t pid = 0;
  const int spawned = Spawn(argv, log, -1, &pid);
  ASSERT_EQ(spawned, 0) << strerror(spawned);
  // The second sides of pages 2 and 4 are spooled while page 5 waits.
  for (int i = 0; i < 1000 && FilesIn(spool).size() < 2; ++i) usleep(10000);
  EXPECT_EQ(FilesIn(spool).size(), 2u) << ReadTextFile(log);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(ExitStatus(status), 1) << ReadTextFile(log);
  EXPECT_EQ(FilesIn(j.outDir), std::vector<std::string>{}) << "no output, no partial output";
  EXPECT_EQ(FilesIn(spool), std::vector<std::string>{}) << "no spool file, no file list";
}

// A signal until the output is committed cancels the job: before the first
// filter starts, once every filter has ended and the package is still being
// finished, or when the output is complete and about to be put in place. One
// after the commit (after the exit status is decided) leaves the job printed.
// The XPS package and the printer data of the Rip filter alike.
TEST(XpsprintSignals, TheOutputIsCommittedOrNothingIsLeft) {
  const char* cancelled = "xpsprint: the job was cancelled\n  stopped by SIGINT\n";
  const struct {
    const char* at;
    const char* filters;
    const char* out;
    int status;
    const char* message;
    std::vector<std::string> left;
  } cases[] = {
      {"loaded", "none", "out.xps", 1, cancelled, {}},
      {"written", "none", "out.xps", 1, cancelled, {}},
      {"committing", "none", "out.xps", 1, cancelled, {}},
      {"decided", "none", "out.xps", 0, "", {"out.xps"}},
      {"written", "piperip", "out.trace", 1, cancelled, {}},
      {"committing", "piperip", "out.trace", 1, cancelled, {}},
      {"decided", "piperip", "out.trace", 0, "", {"out.trace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + ", " + c.out);
    Job j(2);
    const std::string out = j.outDir + "/" + c.out;
    setenv("XPS_SIGNAL_AT", c.at, 1);
    std::string log;
    const int status = RunXpsprint({j.job, "-o", out, "--filters", c.filters}, j.dir, &log);
    unsetenv("XPS_SIGNAL_AT");
    EXPECT_EQ(status, c.status) << "-1: ended by the signal\n" << log;
    EXPECT_EQ(log, c.message);
    EXPECT_EQ(FilesIn(j.outDir), c.left);
    if (c.status == 0 && std::string(c.filters) == "none") {
      std::unique_ptr<xpshost::XpsPackageReader> reader;
      xpshost::PackageFault fault;
      EXPECT_EQ(xpshost::XpsPackageReader::Open(j.out, &reader, &fault), S_OK) << fault.Describe();
    }
  }
}

// A signal while the job's tickets are read ends their parse: the job is
// cancelled at once, whatever the parse would have found (here a ticket that
// is not well-formed).
TEST(XpsprintSignals, ASignalWhileTheTicketIsReadCancelsItsParse) {
  Job j(1);
  const std::string ticket = j.dir.File("ticket.xml");
  xpshost::testing::WriteFile(ticket, "<psf:PrintTicket xmlns:psf=\"x\"><unclosed></psf:PrintTicket>");
  setenv("XPS_SIGNAL_AT", "setup", 1);
  std::string log;
  const int status = RunXpsprint({j.job, "-o", j.out, "--filters", "none", "--ticket", ticket}, j.dir, &log);
  unsetenv("XPS_SIGNAL_AT");
  EXPECT_EQ(status, 1) << log;
  EXPECT_EQ(log, "xpsprint: the job was cancelled\n  stopped by SIGINT\n");
  EXPECT_EQ(FilesIn(j.outDir), std::vector<std::string>{});
}

}  // namespace

namespace {

// The last page number of xpsprint's progress lines in `log` (0: none yet).
int ProgressPage(const std::string& log) {
  const size_t at = log.rfind("xpsprint: page ");
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 15);
}

// SIGTERM once the Rip filter has printed pages of a long job and is busy
// with the next: the job ends long before it would have finished, exit
// status 1 (not killed, not aborted: every thread of the job was joined),
// and neither output nor temporary file (spill, PDF spool, unfinished
// output) is left.
TEST(XpsprintSignals, ASignalWhileTheRipWritesPrinterDataEndsTheJobAndLeavesNothing) {
  constexpr int kPages = 150;
  ScratchDir scratch;
  const std::string xps = scratch.File("busy.xps");
  std::string error;
  ASSERT_TRUE(WriteBusyXpsJob(xps, kPages, &error)) << error;
  for (const char* format : {"pdf", "pwg"}) {
    SCOPED_TRACE(format);
    ScratchDir dir, tmp;
    const std::string outDir = dir.File("out");
    mkdir(outDir.c_str(), 0777);
    const std::string log = dir.File("xpsprint.log");
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    setenv("XPS_RASTER_THREADS", "4", 1);
    pid_t pid = 0;
    const int spawned =
        Spawn({Xpsprint(), xps, "-o", outDir + "/out." + format, "--progress", "--resolution", "300"}, log, -1, &pid);
    unsetenv("TMPDIR");
    unsetenv("XPS_RASTER_THREADS");
    ASSERT_EQ(spawned, 0) << strerror(spawned);
    // Until the Rip filter has printed two pages (or xpsprint ended).
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && ProgressPage(ReadTextFile(log)) < 2) usleep(20000);
    ASSERT_EQ(ended, 0) << "xpsprint ended before its second page\n" << ReadTextFile(log);
    kill(pid, SIGTERM);
    // A job that does not end is a fault; a minute is far beyond any cancel.
    for (int i = 0; i < 3000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(20000);
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "xpsprint did not end after SIGTERM\n" << ReadTextFile(log);
    }
    const std::string text = ReadTextFile(log);
    EXPECT_EQ(ExitStatus(status), 1) << text;
    EXPECT_NE(text.find("xpsprint: the job was cancelled\n  stopped by SIGTERM\n"), std::string::npos) << text;
    EXPECT_LT(ProgressPage(text), kPages) << "cancelled mid-job";
    EXPECT_EQ(FilesIn(outDir), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(tmp.Path()), std::vector<std::string>{});
  }
}

}  // namespace
