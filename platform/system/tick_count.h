// Milliseconds since the machine started, in the 32-bit form that wraps to 0
// after about 49.7 days.
#pragma once

#include "platform/com/com.h"

// Milliseconds since boot (time spent suspended included), modulo 2^32.
DWORD GetTickCount();
// The same count without the wrap.
ULONGLONG GetTickCount64();
