// The calling thread's last error code, as the Win32-style functions of the
// platform layer leave it (ERROR_MOD_NOT_FOUND after a failed LoadLibraryW...).
#pragma once

#include "platform/com/com.h"

// The last error code set on this thread; ERROR_SUCCESS on a fresh thread.
DWORD GetLastError();
// Sets this thread's last error code; other threads keep theirs.
void SetLastError(DWORD error);
