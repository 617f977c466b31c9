/*
 * Checks the calendar conversions by round trips, a known tick count and refused dates, then the
 * local offset under a fixed TZ rule, and last the user name a thread reads while it impersonates.
 * The zone test changes TZ for the whole process and puts it back at its end.
 */
#include "platform/system/local_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/system/last_error.h"
#include "platform/system/user_account.h"

namespace {

bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
         a.wMilliseconds == b.wMilliseconds;
}

TEST(LocalTime, SystemTimeThroughFileTimeAndBack) {
  // The weekday, the third field, has to be right here: it is ignored on the way in and computed
  // on the way back. 1601-01-01 is tick 0, and 2000 is a leap year by the rule of 400.
  const SYSTEMTIME cases[] = {
      {1601, 1, 1, 1, 0, 0, 0, 0},        {1970, 1, 4, 1, 0, 0, 0, 0},      {2020, 3, 4, 26, 14, 5, 9, 250},
      {2000, 2, 2, 29, 23, 59, 59, 999},  {2100, 12, 5, 31, 12, 0, 0, 0},   {30827, 12, 5, 31, 23, 59, 59, 999},
  };
  for (const SYSTEMTIME& s : cases) {
    SCOPED_TRACE(s.wYear);
    FILETIME f{};
    ASSERT_TRUE(SystemTimeToFileTime(&s, &f));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&f, &back));
    EXPECT_TRUE(Same(s, back)) << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow " << back.wDayOfWeek;
  }
  // 1970-01-01 is 11644473600 seconds after 1601-01-01.
  FILETIME epoch{};
  const SYSTEMTIME unix{1970, 1, 4, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&unix, &epoch));
  EXPECT_EQ((uint64_t(epoch.dwHighDateTime) << 32 | epoch.dwLowDateTime), 116444736000000000ULL);
}

TEST(LocalTime, OutOfRangeIsRefused) {
  // 30 February 2020, 29 February 2021 and 31 April pass the plain range check and are caught by
  // the conversion back from the day number.
  const SYSTEMTIME bad[] = {{2020, 2, 0, 30, 0, 0, 0, 0}, {2021, 2, 0, 29, 0, 0, 0, 0}, {2020, 13, 0, 1, 0, 0, 0, 0},
                            {2020, 4, 0, 31, 0, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0},  {2020, 1, 0, 1, 24, 0, 0, 0}};
  for (const SYSTEMTIME& s : bad) {
    FILETIME f{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&s, &f));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const FILETIME beyond{0xFFFFFFFFu, 0xFFFFFFFFu};
  SYSTEMTIME s{};
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &s));
}

TEST(LocalTime, TheZoneOfTheProcess) {
  const char* old = std::getenv("TZ");
  // Copied, since setenv may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  // A POSIX rule needs no zone files. Its sign runs opposite to the usual one, so -1 is one hour
  // east of UTC; summer time lasts from the last Sunday of March to the last of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Case {
    SYSTEMTIME utc;
    WORD hour, day;
  };
  const Case cases[] = {{{2020, 1, 3, 15, 23, 30, 0, 0}, 0, 16},   // winter: one hour ahead, the next day
                        {{2020, 7, 3, 15, 12, 0, 0, 0}, 14, 15}};  // summer: two hours
  for (const Case& c : cases) {
    FILETIME utc{}, local{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    SYSTEMTIME s{};
    ASSERT_TRUE(FileTimeToSystemTime(&local, &s));
    EXPECT_EQ(s.wHour, c.hour);
    EXPECT_EQ(s.wDay, c.day);
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The clock is read a second time, so only fields that change at midnight at the earliest are
  // compared.
  const time_t t = time(nullptr);
  tm expected;
  localtime_r(&t, &expected);
  EXPECT_EQ(now.wYear, expected.tm_year + 1900);
  EXPECT_EQ(now.wDayOfWeek, expected.tm_wday);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Impersonation changes whose name the thread reads, until it reverts.
TEST(UserAccount, NameOfTheImpersonatedUser) {
  WCHAR buffer[257];
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  const std::u16string self = buffer;
  ASSERT_TRUE(ImpersonateLoggedOnUser(UserIdToken(0)));
  // size is the capacity going in and the length coming out, so it is set again before each call.
  size = 257;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"root");
  // Four letters and the terminator.
  EXPECT_EQ(size, 5u);
  size = 2;
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_FALSE(RevertToSelf());
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  size = 257;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), self);
  // An id without an account.
  ASSERT_TRUE(ImpersonateLoggedOnUser(UserIdToken(3999999)));
  size = 257;
  // Impersonating an unknown id succeeds; the failure comes only when its name is looked up.
  EXPECT_FALSE(GetUserNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  // Leaves the thread with its own identity for the tests that follow.
  RevertToSelf();
  EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
}

}  // namespace
