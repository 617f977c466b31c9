#include "platform/system/tick_count.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(TickCount, CountsMillisecondsSinceBoot) {
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  ASSERT_GT(uptime, 0);
  ULONGLONG ms = GetTickCount64();
  DWORD wrapped = GetTickCount();
  EXPECT_NEAR(static_cast<double>(ms) / 1000.0, uptime, 2.0);
  // The 32-bit count is the low half of the 64-bit one.
  EXPECT_LT(static_cast<DWORD>(wrapped - static_cast<DWORD>(ms)), 1000u);
}

}  // namespace
