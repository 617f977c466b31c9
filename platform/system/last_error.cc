/*
 * Keeps the last error code in a thread-local variable, starting at ERROR_SUCCESS.
 */
#include "platform/system/last_error.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }
