/*
 * Checks that CatchHresult turns exceptions into HRESULTs and passes a callable's own result
 * through.
 */
#include "framework/xd_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(CatchHresult, ConvertsEveryExceptionAtTheBoundary) {
  EXPECT_EQ(CatchHresult([] { Raise(E_PENDING); }), E_PENDING);
  // The declared return type selects the branch for callables returning a value; without it this
  // lambda would return void.
  EXPECT_EQ(CatchHresult([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(CatchHresult([] { throw std::runtime_error("x"); }), E_FAIL);
  EXPECT_EQ(CatchHresult([] { return S_FALSE; }), S_FALSE) << "the callable's own result";
  EXPECT_EQ(CatchHresult([] {}), S_OK);
  EXPECT_EQ(CatchHresult([] { return RaiseIfFailed(E_NOTFOUND); }), E_NOTFOUND);
  EXPECT_EQ(CatchHresult([] { return RaiseIfFailed(S_FALSE); }), S_FALSE);
}

}  // namespace
