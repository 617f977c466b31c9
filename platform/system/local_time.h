// Calendar time conversions of the filter code: the local time now, and a
// spooler time (UTC) turned into local time through FILETIME, in the time
// zone of the process (TZ).
#pragma once

#include "platform/com/com.h"
#include "platform/system/system_time.h"

void GetLocalTime(SYSTEMTIME* time);
// FALSE (ERROR_INVALID_PARAMETER) for a null pointer or a field out of range
// (month 1-12, day 1-31, hour < 24, minute and second < 60, year 1601-30827).
BOOL SystemTimeToFileTime(const SYSTEMTIME* system, FILETIME* file);
// FALSE (ERROR_INVALID_PARAMETER) for a time beyond the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* file, SYSTEMTIME* system);
// Adds the local zone's offset from UTC at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
