/*
 * Tests for the checked printf-style formatters, comparing their output with expected text for
 * integers, doubles, strings, characters, pointers and calls that must fail. The helpers Fmt and
 * FmtA format into a large stack buffer, turn a failed call into the text "<fail>" and, on
 * success, confirm that the measuring function reports the same length. Tables drive the integer
 * and double tests, while the bounds test calls the formatters directly to see return values and
 * the buffer itself.
 */
#include "platform/text/wide_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Each byte becomes one UTF-16 unit, which is right for ASCII only; expectations with other
// characters are written as u"" literals.
std::u16string Wide(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// Formats into a roomy buffer; "<fail>" when the call fails.
template <class... A>
std::u16string Fmt(const WCHAR* format, const A&... args) {
  WCHAR buffer[512];
  // The marker gives the check below its meaning: a failed call has to overwrite it with 0 itself.
  buffer[0] = u'?';
  int n = FormatW(buffer, 512, format, args...);
  if (n < 0) {
    EXPECT_EQ(buffer[0], 0) << "a failed call leaves an empty string";
    return u"<fail>";
  }
  EXPECT_EQ(n, MeasureW(format, args...)) << "measure agrees with format";
  return std::u16string(buffer, static_cast<size_t>(n));
}

template <class... A>
std::string FmtA(const char* format, const A&... args) {
  char buffer[512];
  int n = FormatA(buffer, 512, format, args...);
  if (n < 0) return "<fail>";
  EXPECT_EQ(n, MeasureA(format, args...));
  return std::string(buffer, static_cast<size_t>(n));
}

TEST(FormatW, IntegersWithFlagsWidthAndPrecision) {
  // Values are passed as long long, so each one reaches the formatter as a signed 64-bit record
  // and the length modifier alone decides how much of it is used: 65535 under %hd keeps 16 bits
  // and reads as -1, and 9000000000 under %d leaves 9000000000 - 2 * 4294967296 = 410065408.
  struct Case {
    const WCHAR* format;
    long long value;
    const char* expected;
  } cases[] = {
      {u"%d", -42, "-42"},
      {u"%i", -2147483647 - 1, "-2147483648"},
      {u"%5d|", 42, "   42|"},
      {u"%-5d|", 42, "42   |"},
      {u"%05d", -42, "-0042"},
      {u"%+d", 42, "+42"},
      {u"% d", 42, " 42"},
      {u"%.4d", 7, "0007"},
      {u"%08.3d", 7, "     007"},  // precision disables zero padding
      {u"%.0d|", 0, "|"},
      {u"%u", 4294967295LL, "4294967295"},
      {u"%u", -1, "4294967295"},  // taken at 32 bits, as C does
      {u"%x", 255, "ff"},
      {u"%#x", 255, "0xff"},
      {u"%#X", 0, "0"},
      {u"%06X", 0xABCDEF, "ABCDEF"},
      {u"%06X", 0x1F, "00001F"},
      {u"%08X", 0xDEADBEEFLL, "DEADBEEF"},
      {u"%#o", 8, "010"},
      {u"%o", 0, "0"},
      {u"%hd", 65535, "-1"},
      {u"%hhu", 257, "1"},
      {u"%lld", -9000000000LL, "-9000000000"},
      {u"%I64u", 9000000000LL, "9000000000"},
      {u"%zu", 9000000000LL, "9000000000"},
      {u"%d", 9000000000LL, "410065408"},  // low 32 bits, as C would read them
      {u"%02d:%02d", 5, "<fail>"},         // too few arguments
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt(c.format, c.value), Wide(c.expected)) << c.expected;
  }
}

TEST(FormatW, StarWidthAndPrecision) {
  EXPECT_EQ(Fmt(u"%*d|", 4, 7), u"   7|");
  // A negative * width means left alignment at its absolute value, here 4.
  EXPECT_EQ(Fmt(u"%*d|", -4, 7), u"7   |");
  EXPECT_EQ(Fmt(u"%.*f", 3, 2.5), u"2.500");
  EXPECT_EQ(Fmt(u"%.*s", 2, u"abc"), u"ab");
  EXPECT_EQ(Fmt(u"%*d", u"x", 7), u"<fail>");
}

TEST(FormatW, DoublesFromTheCLibrary) {
  struct Case {
    const WCHAR* format;
    double value;
    const char* expected;
  } cases[] = {
      {u"%.2f", 816.0, "816.00"},         {u"%.2f", 2.675, "2.67"},  // binary 2.67499...
      {u"%.2f", -0.004, "-0.00"},         {u"%.6f", 1.0, "1.000000"},
      {u"%.6f", -0.7071067811865476, "-0.707107"},
      {u"%f", 3.5, "3.500000"},           {u"%8.3f|", 3.14159, "   3.142|"},
      {u"%-8.1f|", 3.14159, "3.1     |"}, {u"%+.1f", 2.0, "+2.0"},
      {u"%e", 12345.678, "1.234568e+04"}, {u"%E", 0.00012, "1.200000E-04"},
      {u"%g", 0.0001, "0.0001"},          {u"%G", 1e-10, "1E-10"},
      {u"%g", 100000.0, "100000"},        {u"%g", 1e6, "1e+06"},
      {u"%.3f", 1e300, "<long>"},
  };
  for (const auto& c : cases) {
    std::u16string got = Fmt(c.format, c.value);
    if (std::string(c.expected) == "<long>") {
      // 1e300 has 301 digits before the point, then come the point and three decimals: 305 units.
      // The digits in the middle are not compared.
      EXPECT_EQ(got.size(), 305u);
      EXPECT_EQ(got.substr(0, 2), u"10");
      EXPECT_EQ(got.substr(got.size() - 4), u".000");
    } else {
      EXPECT_EQ(got, Wide(c.expected)) << c.expected;
    }
  }
  EXPECT_EQ(Fmt(u"%.2f", 1.5f), u"1.50") << "a float is promoted";
}

TEST(FormatW, Strings) {
  const WCHAR pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};  // U+1F600 between a and b
  EXPECT_EQ(Fmt(u"%ws", pair), std::u16string(pair));
  EXPECT_EQ(Fmt(u"%s", pair), std::u16string(pair));
  EXPECT_EQ(Fmt(u"%hs", "caf\xC3\xA9"), u"caf\u00E9") << "narrow text is UTF-8";
  EXPECT_EQ(Fmt(u"%S", "\xF0\x9F\x98\x80"), std::u16string(pair + 1, 2));
  EXPECT_EQ(Fmt(u"[%5s][%-5s]", u"ab", u"cd"), u"[   ab][cd   ]");
  // Precision counts units of the output: the two bytes of the first character decode to one
  // UTF-16 unit, so it is kept and the x is dropped.
  EXPECT_EQ(Fmt(u"%.1hs|", "\xC3\xA9x"), u"\u00E9|");
  EXPECT_EQ(Fmt(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
  // A bare nullptr is packed as kPointer, yet %s prints it as a null string; a non-null int
  // pointer of the same kind is refused in MismatchedArgumentsFail.
  EXPECT_EQ(Fmt(u"%s", nullptr), u"(null)");
  CComBSTR bstr(u"owned");
  EXPECT_EQ(Fmt(u"<%s>", bstr), u"<owned>");
  EXPECT_EQ(Fmt(u"/PT_%ws_%u_%u.xml", u"SC_JOB", 123456u, 32767), u"/PT_SC_JOB_123456_32767.xml");
  EXPECT_EQ(Fmt(u"100%%"), u"100%");
}

TEST(FormatW, CharactersAndPointers) {
  EXPECT_EQ(Fmt(u"%c%c", u'o', u'k'), u"ok");
  EXPECT_EQ(Fmt(u"%3c|", u'x'), u"  x|");
  EXPECT_EQ(Fmt(u"%hc", 'A'), u"A");
  int object = 0;
  std::u16string p = Fmt(u"%p", &object);
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(std::stoull(std::string(p.begin(), p.end()), nullptr, 16),
            reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ(Fmt(u"%p", nullptr), u"0000000000000000");
}

TEST(FormatW, GuidLayout) {
  // Fields with leading zeros, such as 0x0E0F and 0x01, show that each one is padded to its fixed
  // width.
  GUID g = {0x1A2B3C4D, 0x0E0F, 0xA0B0, {0x01, 0x02, 0xC3, 0xD4, 0x05, 0x06, 0x07, 0xFF}};
  EXPECT_EQ(Fmt(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]),
            u"{1A2B3C4D-0E0F-A0B0-0102-C3D4050607FF}");
}

// A conversion that does not fit its argument fails instead of reading
// something else.
TEST(FormatW, MismatchedArgumentsFail) {
  int number = 5;
  EXPECT_EQ(Fmt(u"%s", 5), u"<fail>");
  EXPECT_EQ(Fmt(u"%s", &number), u"<fail>");
  EXPECT_EQ(Fmt(u"%d", u"text"), u"<fail>");
  EXPECT_EQ(Fmt(u"%d", 1.5), u"<fail>");
  EXPECT_EQ(Fmt(u"%f", 1), u"<fail>");
  EXPECT_EQ(Fmt(u"%ws", "narrow"), u"<fail>");
  EXPECT_EQ(Fmt(u"%hs", u"wide"), u"<fail>");
  EXPECT_EQ(Fmt(u"%p", 1.0), u"<fail>");
  EXPECT_EQ(Fmt(u"%n", &number), u"<fail>");
  EXPECT_EQ(Fmt(u"%q", 1), u"<fail>");
  EXPECT_EQ(Fmt(u"%", 1), u"<fail>");
  // The first %s has its argument, but the missing second one fails the whole call, and Fmt checks
  // that the buffer is left empty.
  EXPECT_EQ(Fmt(u"%s and %s", u"one"), u"<fail>");
  EXPECT_EQ(Fmt(u"%d", 1, 2), u"1") << "extra arguments are ignored";
  EXPECT_EQ(MeasureW(u"%s", 3), -1);
  EXPECT_EQ(MeasureW(static_cast<const WCHAR*>(nullptr)), -1);
}

TEST(FormatW, BufferBounds) {
  WCHAR buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  // Five digits and the terminator fill the six units exactly.
  EXPECT_EQ(FormatW(buffer, 6, u"%d", 12345), 5);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  // With a count of 5 this unit lies just past the end given to the formatter, so a stray write
  // would change it.
  buffer[5] = u'z';
  EXPECT_EQ(FormatW(buffer, 5, u"%d", 12345), -1) << "the terminator must fit";
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[5], u'z') << "nothing written beyond count";
  EXPECT_EQ(FormatW(buffer, 0, u"x"), -1);
  EXPECT_EQ(FormatW(nullptr, 10, u"x"), -1);
  EXPECT_EQ(swprintf_s(buffer, 6, u"%s", u"ab"), 2);
  EXPECT_EQ(_scwprintf(u"%10d", 1), 10);
}

TEST(FormatA, NarrowTwin) {
  EXPECT_EQ(FmtA("%s=%d", "x", -3), "x=-3");
  EXPECT_EQ(FmtA("%ws", u"caf\u00E9"), "caf\xC3\xA9") << "wide text becomes UTF-8";
  const WCHAR pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(FmtA("%ls", pair), "\xF0\x9F\x98\x80");
  // U+1F600 takes four UTF-8 bytes, so a limit of two bytes leaves nothing to print.
  EXPECT_EQ(FmtA("%.2ls|", pair), "|") << "precision never splits a character";
  EXPECT_EQ(FmtA("%lc", u'\u00E9'), "\xC3\xA9");
  // 0.125 is exact in binary, so this is a true tie and it goes to the even digit 2.
  EXPECT_EQ(FmtA("%.2f", 0.125), "0.12");
  EXPECT_EQ(FmtA("%d", "text"), "<fail>");
  char small[3];
  // Three characters and the terminator need four bytes, one more than the buffer has.
  EXPECT_EQ(sprintf_s(small, sizeof small, "%s", "abc"), -1);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(_scprintf("%5s", "a"), 5);
}

}  // namespace
