/*
 * Opens, finishes and, if need be, discards a job's output. Create opens a new file beside the
 * path, bytes go to its descriptor, for which WriteAll can be used, and Commit closes it and
 * renames it over the path; the destructor unlinks it when Commit has not succeeded. For output
 * written in place, Commit just closes the descriptor.
 */
#include "host/job/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace xpshost {

namespace {

// Why the output file cannot be made: a missing folder by its name (the
// system says only "No such file or directory", of a file not meant to
// exist yet).
std::string CreateFailure(const std::string& path, int error) {
  std::string reason = std::strerror(error);
  if (error == ENOENT || error == ENOTDIR) {
    const size_t slash = path.rfind('/');
    // For example, "out.xps" gives ".", "/out.xps" gives "/", and "a/b/out.xps" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
      reason = "the folder " + folder + " does not exist";
    else if (!S_ISDIR(st.st_mode))
      reason = folder + " is not a folder";
  }
  return path + ": cannot create the output file: " + reason;
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  // tempPath_ stays empty for output written in place, so a device is not unlinked.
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
    // Standard output is duplicated, so closing fd_ later leaves the process's own descriptor
    // open.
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
    // O_EXCL fails on a name already in use, and just that failure is retried with a new suffix.
    fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    *fault = CreateFailure(path, errno);
    // The last name tried may be another's file, so it is cleared before the destructor could
    // unlink it.
    tempPath_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* fault) {
  if (fd_ < 0) return false;
  int rc = close(fd_);
  // Cleared even when close fails, so the destructor does not close the number again.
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

std::string WriteFailure(HRESULT hr, int error) {
  return std::string("cannot write the output file: ") +
         (hr == STG_E_MEDIUMFULL ? "the disk is full" : std::strerror(error));
}

HRESULT WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round.
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return S_OK;
}

}  // namespace xpshost
