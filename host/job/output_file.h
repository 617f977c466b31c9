// An output file that appears only when complete: it is written under a new
// name beside its path and renamed into place by Commit; dropped unless
// committed, so a failed job leaves no partial output. "-" is standard output,
// and a path that names something other than a regular file (a terminal, a
// pipe, /dev/stdout) is written in place: renaming onto it would replace the
// device, and what reaches a stream cannot be taken back.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace xpshost {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file for `path`; false with *fault ("PATH: cannot create the
  // output file: REASON").
  bool Create(const std::string& path, std::string* fault);
  // The open descriptor (valid between Create and Commit).
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file and renames it to its path; false with *fault.
  bool Commit(std::string* fault);

 private:
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  bool committed_ = false;
  bool inPlace_ = false;  // written straight to path_ (not a regular file)
};

// Writes all bytes to `fd` (retrying short writes); STG_E_MEDIUMFULL when the
// disk is full, STG_E_WRITEFAULT on other failures.
HRESULT WriteAll(int fd, const void* data, size_t size);

// Why writing the output failed, for messages: "cannot write the output
// file: the disk is full" for STG_E_MEDIUMFULL, else with `error`'s text.
std::string WriteFailure(HRESULT hr, int error);

}  // namespace xpshost
