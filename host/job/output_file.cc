#include "host/job/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace xpshost {

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

bool OutputFile::Create(const std::string& path, std::string* fault) {
  path_ = path;
  struct stat st;
  if (path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    if (path != "-" && S_ISDIR(st.st_mode)) {
      *fault = path + ": cannot create the output file: " + std::strerror(EISDIR);
      return false;
    }
    fd_ = path == "-" ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *fault = (path == "-" ? std::string("standard output") : path) + ": cannot open the output: " + std::strerror(errno);
      return false;
    }
    inPlace_ = true;
    return true;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
    tempPath_ = path + suffix;
    fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    *fault = path + ": cannot create the output file: " + std::strerror(errno);
    tempPath_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* fault) {
  if (fd_ < 0) return false;
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) {
    *fault = path_ + ": cannot write the output file: " + std::strerror(errno);
    return false;
  }
  if (inPlace_) {
    committed_ = true;
    return true;
  }
  if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
    *fault = path_ + ": cannot put the output file in place: " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

HRESULT WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return S_OK;
}

}  // namespace xpshost
