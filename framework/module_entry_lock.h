// The module lock count: live filter objects made by this module. Each module
// links its own copy, so the count is per module.
#pragma once

#include "platform/com/com.h"

// Interlocked increment and decrement (filter objects come and go on any thread).
void LockModule();
void UnlockModule();
// Current count; DllCanUnloadNow answers S_OK only at 0.
LONG ModuleLockCount();
