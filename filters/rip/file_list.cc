/*
 * Gathers the spool files of one job and keeps an INI list of them on disk in step with the names
 * in memory. Add checks a path, appends it and lets Write rewrite the whole list, so the list is
 * complete after each successful Add. Until Release is called the object owns both the list and
 * the named files, and its destructor unlinks them.
 */
#include "filters/rip/file_list.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "filters/rip/maker_libraries.h"
#include "platform/system/path_text.h"

std::string PrinterControlSpoolFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/" + kSpoolFolderPrefix + std::to_string(getuid());
}

CFileList::~CFileList() { Delete(); }

HRESULT CFileList::Add(const std::u16string& wideName) {
  const std::string name = NarrowPath(wideName.c_str());
  // Only a plain file directly in the spool folder: no other folder, no
  // "..", no link.
  const size_t slash = name.rfind('/');
  // The folder is compared as text: with "/tmp/s", the name "/tmp/s/a" passes, while
  // "/tmp/s/sub/a" yields "/tmp/s/sub" and is refused.
  if (spoolFolder_.empty() || slash == std::string::npos || name.substr(0, slash) != spoolFolder_)
    return E_ACCESSDENIED;
  const std::string base = name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return E_ACCESSDENIED;
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return E_ACCESSDENIED;
  // The name stays in files_ even if Write fails, so Delete still removes that spool file.
  files_.push_back(name);
  return Write();
}

HRESULT CFileList::Write() {
  int fd = -1;
  if (path_.empty()) {
    std::string pattern = spoolFolder_ + "/vqXXXXXX";
    fd = mkstemp(&pattern[0]);  // mode 0600
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // Stored before the ownership change, so that a failure there still leaves Delete a path to
    // unlink.
    path_ = pattern;
    // A filter running as root hands the list to the job's owner.
    if (geteuid() == 0 && !owner_.empty()) {
      passwd pw;
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwnam_r(owner_.c_str(), &pw, buffer, sizeof buffer, &found) == 0 && found &&
          fchown(fd, found->pw_uid, found->pw_gid) != 0) {
        close(fd);
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      }
    }
  } else {
    fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  std::string text = "[FileList]\n";
  for (size_t i = 0; i < files_.size(); ++i) text += std::to_string(i + 1) + "=" + files_[i] + "\n";
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text; p and left then move on to the rest.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return STG_E_WRITEFAULT;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return close(fd) == 0 ? S_OK : STG_E_WRITEFAULT;
}

void CFileList::Delete() {
  for (const std::string& f : files_) unlink(f.c_str());
  files_.clear();
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

void CFileList::Release() {
  files_.clear();
  path_.clear();
}
