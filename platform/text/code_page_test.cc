/*
 * Checks the code-page conversions against literal byte sequences: well-formed text of each UTF-8
 * length, ill-formed input, buffer limits, rejected arguments and the bounds of wcstombs_s. The
 * two helpers measure first and then convert into a buffer of just that size, so a disagreement
 * between the two passes also fails. Last-error checks come straight after the failing call,
 * before another call can change that state.
 */
#include "platform/text/code_page.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/system/last_error.h"

namespace {

// Returns "<fail>" when the measuring call yields 0, which includes empty input, since a length of
// 0 is an error. No second call follows then, so the last error is still the one from measuring.
std::string ToUtf8(const std::u16string& wide, UINT codePage = CP_UTF8, DWORD flags = 0) {
  int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return "<fail>";
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(),
                                n, nullptr, nullptr),
            n);
  return out;
}

std::u16string ToWide(const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return u"<fail>";
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n),
            n);
  return out;
}

// Kept as separate halves so that tests can place them unpaired or reversed. Together they decode
// to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
const std::u16string kHigh(1, u'\xD83D');
const std::u16string kLow(1, u'\xDE00');

TEST(WideCharToMultiByte, Utf8OfEveryLength) {
  // Some byte strings are split into two literals because a hex escape takes in all hex digits
  // that follow: in "\xBD" "b" the b would otherwise join the escape.
  struct Case {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"plain ascii text, long enough for blocks", "plain ascii text, long enough for blocks"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u20AC1", "\xE2\x82\xAC" "1"},
      {kHigh + kLow, "\xF0\x9F\x98\x80"},
      {u"abc" + kHigh + kLow + u"defgh", "abc\xF0\x9F\x98\x80" "defgh"},
      {u"a" + kHigh + u"b", "a\xEF\xBF\xBD" "b"},    // unpaired high surrogate
      {u"abcd" + kLow, "abcd\xEF\xBF\xBD"},          // unpaired low surrogate
      {kLow + kHigh, "\xEF\xBF\xBD\xEF\xBF\xBD"},    // reversed pair
      {u"abc" + kHigh, "abc\xEF\xBF\xBD"},           // high surrogate at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(ToUtf8(c.wide, CP_ACP), c.utf8) << "the ANSI code page is UTF-8";
  }
  EXPECT_EQ(ToUtf8(u"a" + kHigh, CP_UTF8, WC_ERR_INVALID_CHARS), "<fail>");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(WideCharToMultiByte, LengthsBuffersAndArguments) {
  // Two bytes per character: more bytes than characters.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u00E8", 2, nullptr, 0, nullptr, nullptr), 4);
  char out[8] = "zzzzzzz";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab", -1, out, 8, nullptr, nullptr), 3) << "with terminator";
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9\u00E8", 2, out, 3, nullptr, nullptr), 0)
      << "too small";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", 1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, out, 8, nullptr, nullptr), 0);
}

TEST(MultiByteToWideChar, DecodesAndReplacesIllFormedInput) {
  // The number of replacements follows the second-byte ranges: after ED only 80..9F may come, so
  // ED A0 80 breaks into three ill-formed parts, whereas E2 82 is a correct start that ends early
  // and counts as one.
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"eight ascii bytes and more", u"eight ascii bytes and more"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xF0\x9F\x98\x80!", kHigh + kLow + u"!"},
      {"a\x80z", u"a\uFFFDz"},                  // lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                  // truncated sequence: one replacement
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(ToWide("a\x80", MB_ERR_INVALID_CHARS), u"<fail>");
  WCHAR out[4];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, out, 4), 4);
  EXPECT_EQ(std::u16string(out), u"abc");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcde", 5, out, 4), 0) << "too small";
}

TEST(WideCharToMultiByte, RoundTripOfEveryBmpCharacterAndAPlane1Sample) {
  std::u16string all;
  // Surrogates are skipped because alone they would come back as U+FFFD and break the equality.
  // The counter is 32 bits wide so that it can reach 0x10000 and end the loop.
  for (uint32_t u = 1; u < 0x10000; ++u)
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<WCHAR>(u));
  all += kHigh + kLow;
  EXPECT_EQ(ToWide(ToUtf8(all)), all);
}

TEST(WcstombsS, BoundsAndTruncation) {
  char out[6];
  size_t converted = 0;
  EXPECT_EQ(wcstombs_s(&converted, out, sizeof out, u"abc", _TRUNCATE), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(converted, 4u);
  // The letters and the first U+00E9 take four bytes and the terminator a fifth; the second U+00E9
  // would fill all six and leave no room for the terminator.
  EXPECT_EQ(wcstombs_s(&converted, out, sizeof out, u"ab\u00E9\u00E9", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(out, "ab\xC3\xA9") << "the second two-byte character does not fit whole";
  EXPECT_EQ(wcstombs_s(&converted, out, sizeof out, u"abcdefgh", 100), ERANGE);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(wcstombs_s(&converted, out, sizeof out, u"abcdefgh", 2), 0);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(wcstombs_s(&converted, nullptr, 0, u"\u00E9x", 100), 0);
  EXPECT_EQ(converted, 4u) << "measuring counts the terminator";
  EXPECT_EQ(wcstombs_s(&converted, out, sizeof out, nullptr, 1), EINVAL);
}

}  // namespace
