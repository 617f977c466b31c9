#include "platform/xml/xml_utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using xmlimpl::Utf16ToUtf8;
using xmlimpl::Utf8ToU16;

TEST(XmlUtf, DecodesEveryLengthAndReplacesIllFormedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain ascii longer than eight bytes", u"plain ascii longer than eight bytes"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"abcdefg\xC3\xA9xyz", u"abcdefg\u00e9xyz"},       // a multi-byte character inside an ASCII run
      {"\xC3", u"\uFFFD"},                              // truncated at the end
      {"\xE2\x82", u"\uFFFD"},                          // truncated three-byte form: one replacement
      {"\x80x", u"\uFFFDx"},                            // lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                    // overlong form of '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},          // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},               // bad continuation
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToU16(c.utf8.data(), c.utf8.size()), c.utf16) << c.utf8;
}

TEST(XmlUtf, EncodesSurrogatePairsAndReplacesUnpairedOnes) {
  std::u16string pair = u"a\U0001F600b";
  EXPECT_EQ(Utf16ToUtf8(pair.data(), pair.size()), "a\xF0\x9F\x98\x80" "b");
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(Utf16ToUtf8(lone, 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  const char16_t endsHigh[] = {0xD83D};
  EXPECT_EQ(Utf16ToUtf8(endsHigh, 1), "\xEF\xBF\xBD");
}

}  // namespace
