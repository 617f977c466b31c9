/*
 * Holds the bulk conversions to the results of the one-code-point steps in utf.h, which serve as
 * the reference. Test inputs shift a non-ASCII piece through runs of ASCII so that it lands at
 * each position of a block, and both the writing and the measuring functions must agree on length
 * and validity.
 */
#include "platform/text/utf_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf.h"

namespace {

// The same conversions one code point at a time: what the block paths must
// agree with wherever a run starts, ends or is cut.
std::u16string StepwiseUtf16(const std::string& utf8) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  WCHAR units[2];
  // NextFromUtf8 advances i, hence no loop increment, and units is filled before append reads it
  // because arguments are evaluated before the call.
  for (size_t i = 0; i < utf8.size();) out.append(units, xps_utf::EncodeUtf16(xps_utf::NextFromUtf8(bytes, utf8.size(), &i), units));
  return out;
}

std::string StepwiseUtf8(const std::u16string& utf16) {
  std::string out;
  char bytes[4];
  for (size_t i = 0; i < utf16.size();) out.append(bytes, xps_utf::EncodeUtf8(xps_utf::NextFromUtf16(utf16.data(), utf16.size(), &i), bytes));
  return out;
}

// A non-ASCII piece after `lead` ASCII bytes and before `trail` more, for
// every placement across the 4-, 8- and 16-wide blocks.
TEST(UtfConvert, BlockPathsAgreeWithTheStepsAtEveryOffset) {
  // Three well-formed sequences of two, three and four bytes, then a truncated one, a lone lead
  // byte, a lone continuation byte and an encoded surrogate. With trail 0 the truncated ones meet
  // the end of the input instead of a z.
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xC3", "\x80", "\xED\xA0\x80"};
  for (const std::string& piece : pieces) {
    for (size_t lead = 0; lead <= 33; ++lead) {
      for (size_t trail : {0, 1, 3, 7, 12, 16, 17}) {
        std::string utf8 = std::string(lead, 'a') + piece + std::string(trail, 'z');
        SCOPED_TRACE(utf8);
        std::u16string expected = StepwiseUtf16(utf8);
        bool stepValid = true;
        for (size_t i = 0; i < utf8.size();)
          xps_utf::NextFromUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), &i, &stepValid);

        // The promised room is one unit per input byte; the extra # behind it reveals a block
        // store that runs too far.
        std::u16string wide(utf8.size() + 1, u'#');
        bool valid = true;
        size_t units = xps_utf::Utf8ToUtf16(utf8.data(), utf8.size(), &wide[0], &valid);
        EXPECT_EQ(wide.substr(0, units), expected);
        EXPECT_EQ(wide[utf8.size()], u'#') << "wrote past the given room";
        EXPECT_EQ(valid, stepValid);
        // The converters clear the flag but do not set it, so it has to be reset before the next
        // call.
        valid = true;
        EXPECT_EQ(xps_utf::Utf16LengthOfUtf8(utf8.data(), utf8.size(), &valid), units);
        EXPECT_EQ(valid, stepValid);

        std::string narrow(3 * expected.size() + 1, '#');
        size_t bytes = xps_utf::Utf16ToUtf8(expected.data(), expected.size(), &narrow[0]);
        EXPECT_EQ(narrow.substr(0, bytes), StepwiseUtf8(expected));
        EXPECT_EQ(xps_utf::Utf8LengthOfUtf16(expected.data(), expected.size()), bytes);
      }
    }
  }
}

TEST(UtfConvert, UnpairedSurrogatesInsideAsciiBlocks) {
  for (size_t lead = 0; lead <= 17; ++lead) {
    // The first and last surrogate values. The high one is followed by b, so it stays unpaired.
    for (char16_t lone : {u'\xD800', u'\xDFFF'}) {
      std::u16string wide = std::u16string(lead, u'a') + lone + u"bcdefghij";
      SCOPED_TRACE(lead);
      std::string out(3 * wide.size(), '\0');
      bool valid = true;
      out.resize(xps_utf::Utf16ToUtf8(wide.data(), wide.size(), &out[0], &valid));
      EXPECT_EQ(out, std::string(lead, 'a') + "\xEF\xBF\xBD" "bcdefghij");
      EXPECT_FALSE(valid);
      valid = true;
      EXPECT_EQ(xps_utf::Utf8LengthOfUtf16(wide.data(), wide.size(), &valid), out.size());
      EXPECT_FALSE(valid);
    }
  }
}

// The string forms size their result: the widest case (three bytes a unit),
// the narrowest (a four-byte sequence to two units), and replacements.
TEST(UtfConvert, StringForms) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    bool roundTrips;
  };
  // Three units at three bytes each fill the 3 * size buffer of Utf16ToUtf8 exactly. The last case
  // cannot round-trip because its replacements encode as EF BF BD, not as the original bytes.
  const Case cases[] = {
      {"", u"", true},
      {"plain ASCII", u"plain ASCII", true},
      {"\xE2\x82\xAC\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\u20AC\uFFFF", true},
      {"a\xF0\x9F\x98\x80" "b", u"a\U0001F600b", true},
      {"x\xE2\x82y\xC3", u"x\uFFFDy\uFFFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(xps_utf::Utf8ToUtf16(c.utf8), c.utf16);
    if (c.roundTrips) {
      EXPECT_EQ(xps_utf::Utf16ToUtf8(c.utf16), c.utf8);
    }
  }
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(xps_utf::Utf16ToUtf8(std::u16string_view(lone, 4)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
