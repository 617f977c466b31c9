/*
 * Table-driven tests for the UTF-16 number parsers, covering white space, signs, prefixes,
 * saturation and text without a number. The wcstol cases also check how many units were consumed
 * and what errno is set to.
 */
#include "platform/text/wide_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>

namespace {

// "- 5" gives 0 because the digits must follow the sign directly, and "0x1A" gives 0 because base
// 10 stops at the x.
TEST(WideNumber, Wtoi) {
  struct Case {
    const WCHAR* text;
    int value;
  } cases[] = {
      {u"42", 42},          {u"  \t\n-17xyz", -17}, {u"+8", 8},
      {u"12.9", 12},        {u"abc", 0},            {u"", 0},
      {u"- 5", 0},          {u"0x1A", 0},           {u"2147483647", INT_MAX},
      {u"2147483648", INT_MAX},                     {u"-2147483648", INT_MIN},
      {u"-99999999999999999999", INT_MIN},          {u"\u00A05", 0},  // no-break space is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(_wtoi(c.text), c.value);
  EXPECT_EQ(_wtoi(nullptr), 0);
}

TEST(WideNumber, Wtof) {
  struct Case {
    const WCHAR* text;
    double value;
  } cases[] = {
      {u"816", 816.0},      {u" 793.7", 793.7},   {u"-0.5,12", -0.5}, {u"1e3", 1000.0},
      {u"1e", 1.0},         {u"2.5E-1x", 0.25},   {u".5", 0.5},       {u"5.", 5.0},
      {u"abc", 0.0},        {u"", 0.0},           {u"+.", 0.0},       {u"0x10", 16.0},
      {u"12\u00E9", 12.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(_wtof(c.text), c.value);
  EXPECT_TRUE(std::isinf(_wtof(u"inf")));
  EXPECT_EQ(_wtof(nullptr), 0.0);
}

TEST(WideNumber, Wcstol) {
  struct Case {
    const WCHAR* text;
    int base;
    LONG value;
    // Units from the start of text to *end, white space and sign included. "+" has no digits, so
    // end stays at text and the count is 0.
    int consumed;
  } cases[] = {
      {u" 123abc", 10, 123, 4}, {u"ff", 16, 255, 2},   {u"0x1f", 0, 31, 4}, {u"0x", 16, 0, 1},
      {u"017", 0, 15, 3},       {u"-101", 2, -5, 4},   {u"z", 36, 35, 1},   {u"xyz", 10, 0, 0},
      {u"+", 10, 0, 0},
  };
  for (const auto& c : cases) {
    WCHAR* end = nullptr;
    EXPECT_EQ(wcstol(c.text, &end, c.base), c.value) << c.consumed;
    EXPECT_EQ(end - c.text, c.consumed);
  }
  // A successful parse leaves errno alone, so it is cleared first to show that the next call sets
  // it.
  errno = 0;
  EXPECT_EQ(wcstol(u"99999999999", nullptr, 10), 2147483647);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(wcstol(u"1", nullptr, 37), 0);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
