/*
 * Maps tokens to user ids and looks up the account name for the calling thread.
 * ImpersonateLoggedOnUser stores an id in thread-local state, GetUserNameW prefers it to the
 * process's effective user, and RevertToSelf drops it.
 */
#include "platform/system/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system/last_error.h"
#include "platform/text/utf_convert.h"

namespace {

// A separate flag is needed because 0 is a valid user id.
thread_local bool gImpersonating = false;
thread_local uint32_t gImpersonatedUid = 0;

}  // namespace

bool TokenUserId(HANDLE token, uint32_t* uid) {
  if (!token || !uid) return false;
  *uid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(token) - 1);
  return true;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  uint32_t uid = 0;
  if (!TokenUserId(token, &uid)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Impersonation does not nest: a second call replaces the id, and one RevertToSelf ends it.
  gImpersonating = true;
  gImpersonatedUid = uid;
  return TRUE;
}

BOOL RevertToSelf() {
  if (!gImpersonating) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  gImpersonating = false;
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uid_t uid = gImpersonating ? static_cast<uid_t>(gImpersonatedUid) : geteuid();
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> scratch(16384);
  // getpwuid_r can return 0 with no entry found, hence the test of found. The name points into
  // scratch.
  if (getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found) != 0 || !found || !pw.pw_name) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::u16string name = xps_utf::Utf8ToUtf16(pw.pw_name);
  // "ada" needs 4 characters; a size of 3 fails and becomes 4.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}
