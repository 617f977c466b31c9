/*
 * Starts child processes without a shell, waits for them and gathers their output from log files.
 * The scratch folder supplies the place for those logs and must outlive the runs that use it.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

int RunTool(const std::vector<std::string>& argv, const std::string& logPath) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow from argv, which stays alive until the child has been started; the cast
  // only satisfies posix_spawnp's signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in order, so standard output already points at the log when standard error is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and gives -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunXpsprint(const std::vector<std::string>& args, const ScratchDir& dir, std::string* log) {
  const char* build = std::getenv("XPS_BUILD_DIR");
  std::vector<std::string> argv = {std::string(build ? build : ".") + "/bin/xpsprint"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The counter gives each run its own log name, so overlapping runs do not mix their output.
  static std::atomic<int> run{0};  // runs may overlap, from threads of a test
  const std::string logPath = dir.File("xpsprint-" + std::to_string(++run) + ".log");
  const int status = RunTool(argv, logPath);
  *log = ReadTextFile(logPath);
  return status;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpstest-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}
