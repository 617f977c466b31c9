/*
 * Holds the count in one atomic, so concurrent locks and unlocks lose no update.
 */
#include "framework/module_entry_lock.h"

#include <atomic>

namespace {
std::atomic<LONG> gLockCount{0};
}  // namespace

void LockModule() { InterlockedIncrement(&gLockCount); }

void UnlockModule() { InterlockedDecrement(&gLockCount); }

LONG ModuleLockCount() { return gLockCount.load(); }
