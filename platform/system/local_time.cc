/*
 * Converts between calendar fields and FILETIME, a count of 100 ns ticks since 1601-01-01, by way
 * of a day number relative to 1970-01-01. Calendar to ticks goes through DaysFromCivil and the way
 * back through CivilFromDays; the first direction also uses the second to reject dates that do not
 * exist. The shift to local time works on the tick count, with the offset that localtime_r gives.
 */
#include "platform/system/local_time.h"

#include <ctime>

#include "platform/system/last_error.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
// Largest tick count that fits a signed 64-bit integer, which the shift to local time computes in.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

uint64_t Ticks(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
FILETIME FromTicks(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day comes last and shifts no later month. 1970-01-01
  // becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365; otherwise the last days of a cycle would land
  // in the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  time->wYear = static_cast<WORD>(t.tm_year + 1900);
  time->wMonth = static_cast<WORD>(t.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  time->wDay = static_cast<WORD>(t.tm_mday);
  time->wHour = static_cast<WORD>(t.tm_hour);
  time->wMinute = static_cast<WORD>(t.tm_min);
  // tm_sec can be 60 in a leap second, which SystemTimeToFileTime would refuse.
  time->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  time->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* s, FILETIME* file) {
  if (!s || !file || s->wMonth < 1 || s->wMonth > 12 || s->wDay < 1 || s->wDay > 31 || s->wHour > 23 ||
      s->wMinute > 59 || s->wSecond > 59 || s->wMilliseconds > 999 || s->wYear < 1601 || s->wYear > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = DaysFromCivil(s->wYear, s->wMonth, s->wDay);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  // 31 April has the same day number as 1 May, so turning the number back gives another month.
  CivilFromDays(days, &y, &m, &d);
  if (m != s->wMonth || d != s->wDay) {  // 31 April and the like
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // days is negative before 1970, but from 1601 on the sum is never below 0, so it can be cast to
  // unsigned.
  const int64_t seconds = days * 86400 + s->wHour * 3600 + s->wMinute * 60 + s->wSecond + kEpochDifference;
  *file = FromTicks(uint64_t(seconds) * kTicksPerSecond + uint64_t(s->wMilliseconds) * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file, SYSTEMTIME* s) {
  if (!file || !s || Ticks(*file) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = Ticks(*file);
  const int64_t seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
  // Rounds down for times before 1970: second -1 gives day -1 and inDay 86399, not day 0 and a
  // negative time.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t inDay = seconds - days * 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  // kMaxFileTime itself falls in the year 30828, so the check on the ticks is not enough.
  if (y > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s->wYear = static_cast<WORD>(y);
  s->wMonth = static_cast<WORD>(m);
  s->wDay = static_cast<WORD>(d);
  // 1970-01-01 was a Thursday.
  s->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
  s->wHour = static_cast<WORD>(inDay / 3600);
  s->wMinute = static_cast<WORD>(inDay / 60 % 60);
  s->wSecond = static_cast<WORD>(inDay % 60);
  s->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = Ticks(*utc);
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference);
  tm t;
  if (!localtime_r(&seconds, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset belongs to this UTC moment, so summer time counts; one hour ahead adds 36000000000
  // ticks.
  const int64_t shifted = static_cast<int64_t>(ticks) + int64_t(t.tm_gmtoff) * kTicksPerSecond;
  if (shifted < 0 || uint64_t(shifted) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FromTicks(static_cast<uint64_t>(shifted));
  return TRUE;
}
