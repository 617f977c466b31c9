// Running the command-line tools that integration tests drive (Ghostscript,
// MuPDF, xpsprint) and a scratch folder for their files.
#pragma once

#include <string>
#include <vector>

// Runs `argv` (argv[0] looked up in PATH; no shell) with standard output and
// standard error appended to `logPath`. Returns the exit status, or -1 when
// the program could not be started or did not exit normally.
int RunTool(const std::vector<std::string>& argv, const std::string& logPath);

// The whole text of a file, or an empty text when it cannot be read.
std::string ReadTextFile(const std::string& path);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes. `Path()` is empty when the folder could not be made.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the xpsprint of the build ($XPS_BUILD_DIR/bin/xpsprint) with `args`,
// its output going to a new log file in `dir`; *log receives that output.
// Returns the exit status as RunTool does.
int RunXpsprint(const std::vector<std::string>& args, const ScratchDir& dir, std::string* log);
