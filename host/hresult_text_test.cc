#include "host/hresult_text.h"

#include <gtest/gtest.h>

namespace {

// Messages show a failure's code as its number, so that it can be looked up:
// the number of each code the host names, and of one it does not. Only the
// number is checked; the words around it are for people.
TEST(DescribeHresult, ShowsTheDocumentedNumber) {
  const struct {
    HRESULT hr;
    const char* number;
  } cases[] = {
      {E_FAIL, "0x80004005"},
      {E_NOTIMPL, "0x80004001"},
      {E_POINTER, "0x80004003"},
      {E_UNEXPECTED, "0x8000FFFF"},
      {E_ACCESSDENIED, "0x80070005"},
      {E_OUTOFMEMORY, "0x8007000E"},
      {E_INVALIDARG, "0x80070057"},
      {E_NOTFOUND, "0x80070490"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "0x80070002"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "0x8007000D"},
      {HRESULT_FROM_WIN32(ERROR_CANCELLED), "0x800704C7"},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "0x8007007E"},
      {STG_E_READFAULT, "0x8003001E"},
      {MakeHresult(0x8007001F), "0x8007001F"},  // no name of its own
  };
  for (const auto& c : cases) {
    std::string text = xpshost::DescribeHresult(c.hr);
    EXPECT_NE(text.find(c.number), std::string::npos) << text;
  }
}

}  // namespace
