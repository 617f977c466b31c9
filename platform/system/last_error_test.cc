/*
 * Checks that two threads do not share the last error code, in either direction.
 */
#include "platform/system/last_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LastError, EachThreadKeepsItsOwn) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  // Not ERROR_SUCCESS, so the thread must overwrite it.
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
