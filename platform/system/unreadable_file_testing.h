// Test helper: a file the code under test may not read. Made unreadable
// (mode 000) and opened from a child process that cannot pass that: as root
// (whom modes do not stop) the child first becomes the user "nobody".
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/com/com.h"

namespace unreadable_testing {

// A file `name` with `content`, mode 000, in a new temporary folder that
// anyone may search; both removed with the object.
class UnreadableFile {
 public:
  UnreadableFile(const std::string& name, const std::string& content) {
    char folder[] = "/tmp/unreadable_XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    chmod(folder, 0755);
    std::string path = folder_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, content.data(), content.size());
    (void)written;
    close(fd);
    chmod(path.c_str(), 0);
    path_ = path;
  }
  ~UnreadableFile() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

struct ChildResult {
  bool ran = false;  // false: no process could be had that the mode stops
  std::string why;   // why not, or why `body` gave no result
  HRESULT hr = E_UNEXPECTED;  // what `body` returned in the child
};

// Runs `body` in a child process for which opening `path` fails with EACCES.
inline ChildResult RunUnableToRead(const std::string& path, const std::function<HRESULT()>& body) {
  ChildResult result;
  int channel[2];
  if (path.empty() || pipe(channel) != 0) {
    result.why = "no temporary file or pipe";
    return result;
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    result.why = "fork failed";
    return result;
  }
  if (child == 0) {
    close(channel[0]);
    // {0, hr}: ran; {1, 0}: root could not become nobody; {2, 0}: the file opened anyway.
    int32_t message[2] = {0, 0};
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      uid_t uid = nobody ? nobody->pw_uid : 65534;
      gid_t gid = nobody ? nobody->pw_gid : 65534;
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) message[0] = 1;
    }
    if (message[0] == 0) {
      int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0 || errno != EACCES) {
        if (fd >= 0) close(fd);
        message[0] = 2;
      } else {
        message[1] = static_cast<int32_t>(body());
      }
    }
    ssize_t written = write(channel[1], message, sizeof message);
    _exit(written == sizeof message ? 0 : 1);
  }
  close(channel[1]);
  int32_t message[2] = {-1, 0};
  ssize_t got = read(channel[0], message, sizeof message);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof message)) {
    result.ran = true;  // a crash in `body`: hr stays E_UNEXPECTED
    result.why = "the child process ended without a result";
  } else if (message[0] == 1) {
    result.why = "running as root, and the child cannot become the user nobody";
  } else if (message[0] == 2) {
    result.why = "a file of mode 000 still opens (a capability that overrides file modes)";
  } else {
    result.ran = true;
    result.hr = static_cast<HRESULT>(message[1]);
  }
  return result;
}

}  // namespace unreadable_testing
