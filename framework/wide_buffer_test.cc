/*
 * Exercises the text buffers and the helpers around them, comparing text, lengths, capacities and
 * HRESULTs. Failures show up in two ways: buffer methods raise, so the tests turn the exception
 * into a code with CatchHresult, while the BSTR, UTF-8 and matrix helpers return their codes
 * directly. Running out of memory is produced by swapping the allocation function, which the
 * buffers share, so ReallocFailure puts the old one back when its scope ends. BSTRs are freed by
 * hand.
 */
#include "framework/wide_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the counted length rather than stopping at the terminator, so a length that disagrees with
// the characters shows up in the comparison.
std::u16string Text(const CWideBuffer& b) { return std::u16string(b.Get(), b.Length()); }

// Counts allocations and refuses those after the first `allow` of them.
struct FailingRealloc {
  // Shared by all guards and counted down below zero by refused requests, so each ReallocFailure
  // sets it afresh.
  static inline int allow = 0;
  static void* Realloc(void* block, size_t bytes) {
    // With allow = 0 the first request is refused; with 1, one passes and the second fails. Like
    // realloc, a refusal leaves the old block valid.
    if (allow-- <= 0) return nullptr;
    return std::realloc(block, bytes);
  }
};

// Scope guard for the refusing allocator. Guards must end in the reverse order of their
// construction, because each one puts back the function it found.
class ReallocFailure {
 public:
  explicit ReallocFailure(int allow) {
    FailingRealloc::allow = allow;
    previous_ = SetBufferReallocForTesting(FailingRealloc::Realloc);
  }
  ~ReallocFailure() { SetBufferReallocForTesting(previous_); }

 private:
  BufferReallocFunction previous_;
};

// Takes a plain function pointer, so only lambdas without captures fit; tests that need their
// locals call CatchHresult directly.
HRESULT Caught(void (*fn)()) { return CatchHresult(fn); }

TEST(CWideBuffer, CapacityDoublesPastTheRequest) {
  CWideBuffer b;
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(std::u16string(b.Get()), u"") << "no storage reads as the empty text";
  b.Assign(u"abc");
  EXPECT_EQ(b.Capacity(), 128u);
  // 3 + 200 = 203 characters no longer fit 128, and one doubling to 256 is enough.
  b.Append(std::u16string(200, u'x').c_str());
  EXPECT_EQ(b.Capacity(), 256u);
  EXPECT_EQ(b.Length(), 203u);
  EXPECT_EQ(Text(b).substr(0, 4), u"abcx") << "the text survives the reallocation";

  CWideBuffer exact;
  exact.Reserve(127);
  EXPECT_EQ(exact.Capacity(), 128u);
  exact.Reserve(128);
  EXPECT_EQ(exact.Capacity(), 256u) << "the capacity must exceed the request";
  // Doubling goes on from the present capacity: 256, 512, then 1024, the first value above 1000.
  exact.Reserve(1000);
  EXPECT_EQ(exact.Capacity(), 1024u);

  // The count sits just before the text.
  uint64_t stored;
  // 8 is the size of the 64-bit count; memcpy reads it without treating the character pointer as a
  // pointer to an integer.
  std::memcpy(&stored, reinterpret_cast<const char*>(exact.Get()) - 8, 8);
  EXPECT_EQ(stored, 1024u);
}

TEST(CWideBuffer, AssignAppendAndCompare) {
  CWideBuffer b;
  b.Assign(nullptr);
  EXPECT_FALSE(b.HasStorage()) << "null text leaves the buffer unchanged";
  b.Append(nullptr);
  EXPECT_TRUE(b.HasStorage()) << "append gives storage first";
  b.Assign(u"first");
  b.Assign(nullptr);
  EXPECT_EQ(Text(b), u"first");
  b.Append(u" second");
  EXPECT_EQ(Text(b), u"first second");
  // The copy overwrites the terminator that ends its own source, so the 12 characters have to be
  // counted before they are moved. The resulting 24 still fit the first block.
  b.Append(b.Get());  // the text appended to itself
  EXPECT_EQ(Text(b), u"first secondfirst second");
  std::u16string big(300, u'q');
  b.Assign(big.c_str());
  b.Append(b.Get() + 100);  // reallocation while the source is inside the buffer
  EXPECT_EQ(Text(b), big + std::u16string(200, u'q'));

  b.AssignIfDifferent(u"same");
  const WCHAR* before = b.Get();
  b.AssignIfDifferent(u"same");
  EXPECT_EQ(b.Get(), before);
  EXPECT_TRUE(b.Equals(u"same"));
  EXPECT_FALSE(b.Equals(u"sam"));
  EXPECT_EQ(Caught([] {
              CWideBuffer x;
              x.AssignIfDifferent(nullptr);
            }),
            E_FAIL);

  CWideBuffer copy(b);
  EXPECT_EQ(Text(copy), u"same");
  // Moving hands over the block itself and leaves the source without storage, which still reads as
  // the empty text.
  CWideBuffer moved(std::move(copy));
  EXPECT_EQ(Text(moved), u"same");
  EXPECT_FALSE(copy.HasStorage());
}

TEST(CWideBuffer, FindAndErase) {
  // Nine characters, so 9 is the last valid start: the empty text is found there, while 10 lies
  // outside and gives -1.
  CWideBuffer b(u"xmlns:psf");
  struct Case {
    const WCHAR* text;
    ptrdiff_t from;
    ptrdiff_t found;
  } finds[] = {
      {u"xmlns:", 0, 0}, {u"psf", 0, 6}, {u"psf", 6, 6}, {u"psf", 7, -1}, {u"s", 4, 4},
      {u"zzz", 0, -1},   {nullptr, 0, -1}, {u"x", 10, -1}, {u"x", -1, -1}, {u"", 9, 9},
      {u"psf:", 0, -1},
  };
  for (const auto& c : finds) EXPECT_EQ(b.Find(c.text, c.from), c.found) << c.from;

  EXPECT_EQ(b.Erase(0, 6), 3u);
  EXPECT_EQ(Text(b), u"psf");
  EXPECT_EQ(b.Erase(-5, 1), 2u) << "negative index counts as 0";
  EXPECT_EQ(Text(b), u"sf");
  // A negative count becomes 0, so nothing is removed and the present length comes back.
  EXPECT_EQ(b.Erase(1, -3), 2u);
  EXPECT_EQ(Caught([] {
              CWideBuffer x(u"abc");
              x.Erase(2, 2);
            }),
            E_INVALIDARG);
}

TEST(CWideBuffer, ReplaceAll) {
  struct Case {
    const WCHAR* text;
    const WCHAR* find;
    const WCHAR* replace;
    size_t count;
    const WCHAR* result;
  } cases[] = {
      {u"a<b<c", u"<", u"&lt;", 2, u"a&lt;b&lt;c"},
      {u"<<", u"<", u"&lt;", 2, u"&lt;&lt;"},
      {u"aaa", u"aa", u"b", 1, u"ba"},  // non-overlapping, left to right
      {u"aaaa", u"aa", u"xyz", 2, u"xyzxyz"},
      {u"one two one", u"one", u"1", 2, u"1 two 1"},
      {u"abc", u"b", u"", 1, u"ac"},
      {u"abc", u"zz", u"y", 0, u"abc"},
      {u"abc", u"", u"y", 0, u"abc"},
  };
  for (const auto& c : cases) {
    CWideBuffer b(c.text);
    EXPECT_EQ(b.ReplaceAll(c.find, c.replace), c.count) << std::u16string(c.text).size();
    EXPECT_EQ(Text(b), std::u16string(c.result));
  }
  CWideBuffer grown(std::u16string(100, u'&').c_str());
  // Each of the 100 characters becomes five, 500 in all, and 512 is the first doubling of 128
  // above that.
  EXPECT_EQ(grown.ReplaceAll(u"&", u"&amp;"), 100u);
  EXPECT_EQ(grown.Length(), 500u);
  EXPECT_EQ(grown.Capacity(), 512u) << "one reservation for all replacements";
  EXPECT_EQ(Caught([] {
              CWideBuffer x(u"a");
              x.ReplaceAll(u"a", nullptr);
            }),
            E_INVALIDARG);
}

TEST(CWideBuffer, SubstringAndNextToken) {
  CWideBuffer b(u"hello world");
  EXPECT_EQ(Text(b.Substring(6, 5)), u"world");
  EXPECT_EQ(Text(b.Substring(0, 11)), u"hello world");
  EXPECT_EQ(Text(b.Substring(11, 0)), u"");
  // In turn: negative index, negative count, an end at 12 in a text of 11, and a start past the
  // end. Index 11 with count 0, just above, is still accepted.
  for (auto range : std::vector<std::pair<ptrdiff_t, ptrdiff_t>>{{-1, 2}, {0, -1}, {6, 6}, {12, 0}}) {
    EXPECT_EQ(CatchHresult([&] { b.Substring(range.first, range.second); }), E_INVALIDARG) << range.first;
  }

  struct Case {
    const WCHAR* text;
    const WCHAR* delimiter;
    std::vector<std::u16string> tokens;
    // In "1,2,,4" the call at 4 skips the second comma and reads "4" up to the end, 6, so the
    // position becomes 6 + 1 = 7. The next call starts beyond the length and gives -1. Only -1
    // marks the end: "x," yields an empty token at position 2, which equals the length.
    std::vector<ptrdiff_t> positions;  // after each call
  } cases[] = {
      {u"1,2,,4", u",", {u"1", u"2", u"4", u""}, {2, 4, 7, -1}},
      {u"0,0,816,1056", u",", {u"0", u"0", u"816", u"1056", u""}, {2, 4, 8, 13, -1}},
      {u"a, b", u", ", {u"a", u"b", u""}, {3, 6, -1}},
      {u",,x", u",", {u"x", u""}, {4, -1}},
      {u"x,", u",", {u"x", u"", u""}, {2, 3, -1}},
      {u"", u",", {u"", u""}, {1, -1}},
  };
  for (const auto& c : cases) {
    CWideBuffer text(c.text);
    ptrdiff_t position = 0;
    for (size_t k = 0; k < c.tokens.size(); ++k) {
      EXPECT_EQ(Text(text.NextToken(c.delimiter, &position)), c.tokens[k]) << k;
      EXPECT_EQ(position, c.positions[k]) << k;
    }
  }
  ptrdiff_t negative = -1;
  EXPECT_EQ(CatchHresult([&] { b.NextToken(u",", &negative); }), E_INVALIDARG);
  ptrdiff_t zero = 0;
  EXPECT_EQ(CatchHresult([&] { b.NextToken(u"", &zero); }), E_INVALIDARG);
}

TEST(CWideBuffer, Format) {
  CWideBuffer b(u"previous content");
  b.Format(u"/PT_%ws_%u_%u.xml", u"LO", 4294967295u, 17);
  EXPECT_EQ(Text(b), u"/PT_LO_4294967295_17.xml");
  b.Format(u"%.2f %.2f", 816.0f, 1056.0);
  EXPECT_EQ(Text(b), u"816.00 1056.00");
  b.Format(u"[%s]", b.Get());  // an argument inside the buffer itself
  EXPECT_EQ(Text(b), u"[816.00 1056.00]");
  CWideBuffer name(u"psf");
  b.Format(u"xmlns:%s='%s'", name, b);  // buffers are passed as their text
  EXPECT_EQ(Text(b), u"xmlns:psf='[816.00 1056.00]'");
  std::u16string wide(500, u'w');
  b.Format(u"%s", wide.c_str());
  EXPECT_EQ(Text(b), wide);
  EXPECT_EQ(b.Capacity(), 512u);
  // The result of 1000 characters outgrows the 512 of the block that both arguments point into, so
  // their text must stay readable until it has been formatted.
  b.Format(u"%s%s", b, b);  // a long text from the buffer itself
  EXPECT_EQ(Text(b), wide + wide);
  b.Format(u"%s", wide.c_str());
  b.AppendFormat(u"#%06X", 0xFF00);
  EXPECT_EQ(Text(b).substr(500), u"#00FF00");
  // An integer does not fit %s; it is rejected before the held text changes.
  EXPECT_EQ(CatchHresult([&] { b.Format(u"%s", 42); }), E_INVALIDARG);
  EXPECT_EQ(Text(b).substr(500), u"#00FF00") << "a failed format leaves the text";
  EXPECT_EQ(CatchHresult([&] { b.Format(static_cast<const WCHAR*>(nullptr)); }), E_INVALIDARG);
}

TEST(CWideBuffer, AllocationFailureKeepsTheOldText) {
  CWideBuffer b(u"kept");
  {
    // The inner scope ends the refusal before the old text and capacity are checked.
    ReallocFailure fail(0);
    EXPECT_EQ(CatchHresult([&] { b.Append(std::u16string(300, u'x').c_str()); }), E_OUTOFMEMORY);
  }
  EXPECT_EQ(Text(b), u"kept");
  EXPECT_EQ(b.Capacity(), 128u);
  ReallocFailure fail(0);
  EXPECT_EQ(Caught([] { CWideBuffer x(u"new"); }), E_OUTOFMEMORY);
}

// The wide constructor wants one byte per character: "PRNCTL" is six of each, while the accented
// text below has three characters but five UTF-8 bytes.
TEST(CNarrowBuffer, FormatAndConversionFromWideText) {
  CNarrowBuffer n;
  n.Format("%s-%d", "ab", 7);
  EXPECT_STREQ(n.Get(), "ab-7");
  n.Reserve(128);
  EXPECT_EQ(n.Capacity(), 256u);
  CNarrowBuffer ascii(u"PRNCTL");
  EXPECT_STREQ(ascii.Get(), "PRNCTL");
  EXPECT_FALSE(CNarrowBuffer(u"").HasStorage());
  // The cast selects the wide constructor; a bare nullptr would fit the 8-bit one equally well.
  EXPECT_FALSE(CNarrowBuffer(static_cast<const WCHAR*>(nullptr)).HasStorage());
  // Two bytes per character in the ANSI code page: not a character-for-byte text.
  EXPECT_EQ(Caught([] { CNarrowBuffer x(u"\u00E9t\u00E9"); }), E_FAIL);
}

TEST(EscapeAttributeValue, EscapesTheFiveCharacters) {
  struct Case {
    const WCHAR* in;
    const WCHAR* out;
  } cases[] = {
      {u"plain", u"plain"},
      {u"a<b&c\"d", u"a&lt;b&amp;c&quot;d"},
      {u"http://x/?a=1&b=2", u"http://x/?a=1&amp;b=2"},
      {u"&lt;", u"&amp;lt;"},  // an entity already present is escaped again
      {u"'>'", u"&apos;&gt;&apos;"},
      {u"&", u"&amp;"},
      // Longer values, scanned eight characters at a time.
      {u"M 96.00,102.40 L 719.20,102.40 z", u"M 96.00,102.40 L 719.20,102.40 z"},
      {u"01234567'9abcdef", u"01234567&apos;9abcdef"},
      {u"0123456789abcdef>", u"0123456789abcdef&gt;"},
      {u"\"1234567\"", u"&quot;1234567&quot;"},
      // The last characters of a longer value go in a block overlapping the
      // previous one.
      {u"0123456789<", u"0123456789&lt;"},
      {u"0123456789ab", u"0123456789ab"},
  };
  for (const auto& c : cases) {
    BSTR value = SysAllocString(c.in);
    ASSERT_EQ(EscapeAttributeValue(&value), S_OK);
    EXPECT_EQ(std::u16string(value, SysStringLen(value)), std::u16string(c.out));
    // Frees whatever value holds now, since escaping may have replaced the BSTR allocated above.
    SysFreeString(value);

    CWideBuffer appended(u"=");
    AppendEscapedAttribute(appended, c.in, WcsLen(c.in));
    EXPECT_EQ(Text(appended), u"=" + std::u16string(c.out));
  }
  // A value taken from the buffer itself, which grows while it is appended.
  CWideBuffer self(u"a&b\"c<d>e'f");
  // Four doublings make 16 copies, 176 characters. Escaping turns each copy of 11 into 31, adding
  // 496; the total of 672 outgrows the block that the source lies in.
  for (int k = 0; k < 4; ++k) self.Append(self.Get(), self.Length());
  std::u16string expected;
  for (int k = 0; k < 16; ++k) expected += u"a&amp;b&quot;c&lt;d&gt;e&apos;f";
  AppendEscapedAttribute(self, self.Get(), self.Length());
  EXPECT_EQ(Text(self).substr(self.Length() - expected.size()), expected);
  EXPECT_EQ(self.Length(), 16 * 11 + expected.size());
  BSTR plain = SysAllocString(u"nothing to escape");
  BSTR before = plain;
  EXPECT_EQ(EscapeAttributeValue(&plain), S_OK);
  EXPECT_EQ(plain, before) << "the common case copies nothing";
  SysFreeString(plain);
  BSTR null = nullptr;
  EXPECT_EQ(EscapeAttributeValue(&null), S_OK);
  EXPECT_EQ(null, nullptr);
  EXPECT_EQ(EscapeAttributeValue(nullptr), E_POINTER);
}

TEST(BstrAppend, JoinsAndKeepsTheOldTextOnNoChange) {
  BSTR s = nullptr;
  EXPECT_EQ(BstrAppend(&s, u"psf"), S_OK);
  EXPECT_EQ(BstrAppend(&s, u":"), S_OK);
  EXPECT_EQ(std::u16string(s), u"psf:");
  EXPECT_EQ(SysStringLen(s), 4u);
  BSTR before = s;
  EXPECT_EQ(BstrAppend(&s, u""), S_OK);
  EXPECT_EQ(BstrAppend(&s, nullptr), S_OK);
  EXPECT_EQ(s, before);
  SysFreeString(s);
  // A null BSTR with empty text appended becomes an allocated empty one, unlike an existing BSTR,
  // which is kept.
  BSTR empty = nullptr;
  EXPECT_EQ(BstrAppend(&empty, u""), S_OK);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  EXPECT_EQ(BstrAppend(nullptr, u"x"), E_POINTER);
}

TEST(CUtf8Converter, ConvertsAndReusesItsStorage) {
  CUtf8Converter converter;
  // The surrogate pair is one character outside the basic plane and must become a single four-byte
  // sequence, not two of three bytes.
  CWideBuffer text(u"caf\u00E9 \xD83D\xDE00");
  const char* bytes = nullptr;
  size_t count = 0;
  ASSERT_EQ(converter.Convert(text, &bytes, &count), S_OK);
  EXPECT_EQ(std::string(bytes, count), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  const char* first = bytes;
  // The temporary buffer is gone after this statement, but the bytes belong to the converter. They
  // overwrite the earlier result, so first serves only as an address.
  ASSERT_EQ(converter.Convert(CWideBuffer(u"ab"), &bytes, &count), S_OK);
  EXPECT_EQ(std::string(bytes, count), "ab");
  EXPECT_EQ(bytes, first);
  EXPECT_EQ(converter.Convert(CWideBuffer(), &bytes, &count), E_FAIL) << "nothing to convert";
  EXPECT_EQ(bytes, nullptr);
  CUtf8Converter starved;
  // A fresh converter has no storage to reuse, so even one character needs the allocation that is
  // refused here.
  ReallocFailure fail(0);
  EXPECT_EQ(starved.Convert(u"x", 1, &bytes, &count), E_OUTOFMEMORY);
}

TEST(TextToNumbers, RuntimeRules) {
  EXPECT_FLOAT_EQ(TextToFloat(u" 793.70"), 793.7f);
  EXPECT_EQ(TextToInt(u"-12px"), -12);
  float box[4] = {9, 9, 9, 9};
  // The empty field is skipped rather than counted, so 4 lands in the third element and the fourth
  // keeps its 9.
  TextToFloats(u"1.5,2,,4", u",", box, 4);
  EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{1.5f, 2, 4, 9}));
  float none[4] = {0, 0, 0, 0};
  TextToFloats(u"12", u",", none, 4);
  EXPECT_EQ(std::vector<float>(none, none + 4), (std::vector<float>{12, 0, 0, 0}));
}

TEST(MatrixText, SixAndTwoDecimals) {
  BSTR text = nullptr;
  Gdiplus::Matrix identity;
  ASSERT_EQ(MatrixText(&identity, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"1.000000,0.000000,0.000000,1.000000,0.00,0.00");
  SysFreeString(text);

  Gdiplus::Matrix m;
  // Appending applies the steps in the order written: the quarter turn moves the scale into m12
  // and -m21, and the translation, coming last, is neither scaled nor turned.
  m.Scale(0.953676f, 0.953676f, Gdiplus::MatrixOrderAppend);
  m.Rotate(90, Gdiplus::MatrixOrderAppend);
  m.Translate(18.9f, 24.456f, Gdiplus::MatrixOrderAppend);
  ASSERT_EQ(MatrixText(&m, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"0.000000,0.953676,-0.953676,0.000000,18.90,24.46");
  SysFreeString(text);

  Gdiplus::Matrix broken(static_cast<Gdiplus::GpMatrix*>(nullptr));
  // In GDI+ reading the status also resets it, so the one checked below comes from MatrixText.
  broken.GetLastStatus();
  text = SysAllocString(u"stale");
  // On failure *out is set to null without freeing what it held, so this second pointer is needed
  // to release the string.
  BSTR stale = text;
  EXPECT_EQ(MatrixText(&broken, &text), E_FAIL);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(broken.GetLastStatus(), Gdiplus::InvalidParameter) << "the status is kept in the matrix";
  SysFreeString(stale);
  EXPECT_EQ(MatrixText(nullptr, &text), E_POINTER);
  EXPECT_EQ(MatrixText(&identity, nullptr), E_POINTER);
}

}  // namespace
