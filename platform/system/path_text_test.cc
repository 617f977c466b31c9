/*
 * Checks both path conversions against fixed tables, covering one- to four-byte characters, lone
 * surrogates and malformed UTF-8.
 */
#include "platform/system/path_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PathText, Utf16ToUtf8) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  const Case cases[] = {
      {u"/tmp/job.xps", "/tmp/job.xps"},
      {u"/d/\u00e9t\u00e9", "/d/\xc3\xa9t\xc3\xa9"},
      {u"\u4e2d", "\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)) + u"a", "\xef\xbf\xbd" "a"},
      {std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NarrowPath(c.wide.c_str()), c.narrow);
    // U+FFFD does not tell which bad unit it replaced, so only rows without it can be converted
    // back.
    if (c.narrow.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(WidePath(c.narrow), c.wide);
    }
  }
  EXPECT_EQ(NarrowPath(nullptr), "");
}

TEST(PathText, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  // A second byte that cannot follow its lead ends the sequence early, so C0 AF gives two marks,
  // while the cut-short E4 B8 gives one.
  const Case cases[] = {
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xe4\xb8", u"\uFFFD"},                 // cut short
      {"\xc0\xaf", u"\uFFFD\uFFFD"},          // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(WidePath(c.narrow), c.wide) << c.narrow;
}

}  // namespace
