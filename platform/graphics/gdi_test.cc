/*
 * Tests the font services through their public calls against installed fonts. Most tests build a
 * LOGFONTW with Description and hand it to Selected, which keeps a context and font for the test's
 * scope. An em of 2048 pixels, equal to the units per em of the fonts measured, makes expected
 * widths readable as font units.
 */
#include "platform/graphics/gdi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/font_testing.h"
#include "platform/system/last_error.h"

namespace {

using font_testing::Bytes;

LOGFONTW Description(const std::u16string& face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  // Copies at most 32 units. A shorter name is terminated by the zeroed struct; one of 32 or more
  // would have no terminator.
  std::memcpy(lf.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE) * sizeof(WCHAR));
  return lf;
}

// A device context with one font selected.
struct Selected {
  explicit Selected(const LOGFONTW& lf) : dc(CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {
    font = CreateFontIndirectW(&lf);
    // If the font can't be made, the stock font stays selected and Width would measure that
    // instead, so tests assert font first.
    if (font) previous = SelectObject(dc, font);
  }
  // The stock font must be back in the context before the font is deleted, and the context goes
  // last because previous points into it.
  ~Selected() {
    if (previous) SelectObject(dc, previous);
    if (font) DeleteObject(font);
    DeleteDC(dc);
  }
  LONG Width(const std::u16string& text) {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size));
    return size.cx;
  }
  Bytes Data(DWORD table) {
    // The first call, without a buffer, asks for the size; the second must then deliver exactly
    // that many bytes.
    DWORD size = GetFontData(dc, table, 0, nullptr, 0);
    if (size == GDI_ERROR) return {};
    Bytes out(size);
    EXPECT_EQ(GetFontData(dc, table, 0, out.data(), size), size);
    return out;
  }
  HDC dc;
  HFONT font = nullptr;
  HGDIOBJ previous = nullptr;
};

TEST(Gdi, DeviceContextIs96Dpi) {
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(Gdi, MulDivRoundsToNearest) {
  EXPECT_EQ(MulDiv(72, 96, 72), 96);
  // Quotient 14, remainder 48; twice 48 exceeds 72, so it rounds up.
  EXPECT_EQ(MulDiv(11, 96, 72), 15);   // 14.67
  EXPECT_EQ(MulDiv(10, 96, 72), 13);   // 13.33
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);     // -1.5 away from zero
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

// Arial's advance widths (units of a 2048-unit em) are those of its metric
// twin: at an em of 2048 pixels a width is the advance in font units.
TEST(Gdi, ArialMeasuresWithArialMetrics) {
  Selected regular(Description(u"Arial", -2048));
  ASSERT_TRUE(regular.font);
  EXPECT_EQ(regular.Width(u"H"), 1479);
  EXPECT_EQ(regular.Width(u"i"), 455);
  // The width is the plain sum of the advances, with no kerning.
  EXPECT_EQ(regular.Width(u"Hi"), 1479 + 455);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(regular.dc, &tm));
  EXPECT_EQ(tm.tmAscent, 1854);  // usWinAscent
  EXPECT_EQ(tm.tmDescent, 434);  // usWinDescent
  EXPECT_EQ(tm.tmHeight, 1854 + 434);

  Selected bold(Description(u"Arial", -2048, FW_BOLD));
  // The regular face with simulated bold would give 455 + 1 = 456, so this also shows that a real
  // bold face was matched.
  EXPECT_EQ(bold.Width(u"i"), 569);  // the bold face's own advance
  // 72 points at 96 DPI: an em of 96 pixels.
  Selected small(Description(u"Arial", -96));
  EXPECT_EQ(small.Width(u"H"), 69);  // 1479 * 96 / 2048 = 69.3
}

TEST(Gdi, UnknownFaceFallsBackToARealFace) {
  Selected s(Description(u"No Such Face Anywhere", -96));
  ASSERT_TRUE(s.font);
  Bytes file = s.Data(0);
  // Makes sure that the four bytes read next exist.
  ASSERT_GE(file.size(), 12u);
  const uint32_t version = font_testing::Be32(file.data());
  EXPECT_TRUE(version == 0x00010000 || version == 0x4F54544F /* OTTO */ || version == 0x74746366 /* ttcf */);
  EXPECT_GT(s.Width(u"abc"), 0);
}

TEST(Gdi, FaceNameMustFitInThirtyTwoCharacters) {
  LOGFONTW lf = Description(u"", -96);
  for (WCHAR& c : lf.lfFaceName) c = u'A';  // no terminator
  // Cleared first, so that an error left by an earlier call can't satisfy the check below.
  SetLastError(0);
  EXPECT_EQ(CreateFontIndirectW(&lf), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

TEST(Gdi, FontDataGivesTheFileAndSingleTables) {
  Selected s(Description(u"Liberation Sans", -96));
  ASSERT_TRUE(s.font);
  // Byte for byte the installed file, not a rebuilt font.
  EXPECT_EQ(s.Data(0), font_testing::ReadFile(font_testing::kSansRegular));
  Bytes head = s.Data(GdiTableTag("head"));
  ASSERT_EQ(head.size(), 54u);
  EXPECT_EQ(font_testing::Be32(&head[12]), 0x5F0F3CF5u);  // magic number
  // A table read from an offset; offsets beyond it and absent tables fail.
  uint8_t part[4];
  EXPECT_EQ(GetFontData(s.dc, GdiTableTag("head"), 12, part, 4), 4u);
  EXPECT_EQ(font_testing::Be32(part), 0x5F0F3CF5u);
  // The table has 54 bytes, so 54 would be its end with 0 bytes left, and 55 is the first offset
  // to fail.
  EXPECT_EQ(GetFontData(s.dc, GdiTableTag("head"), 55, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(GetFontData(s.dc, GdiTableTag("ttcf"), 0, nullptr, 0), GDI_ERROR);  // not a collection
  EXPECT_EQ(GetFontData(s.dc, GdiTableTag("ZZZZ"), 0, nullptr, 0), GDI_ERROR);
}

TEST(Gdi, SurrogatePairsAreOneCharacterAndUnpairedOnesMissingGlyphs) {
  Selected s(Description(u"Arial", -2048));
  ASSERT_TRUE(s.font);
  // GetTextExtentPoint32W substitutes this same code unit for an unpaired surrogate.
  const LONG missing = s.Width(u"\xFFFF");
  // Measured as two separate units, the pair would be twice as wide.
  EXPECT_EQ(s.Width(std::u16string(u"\xD83D\xDE00")), missing);  // U+1F600, not in the face
  EXPECT_EQ(s.Width(std::u16string(1, u'\xD800')), missing);
  // H is no hex digit, so the escape ends after DC00. The lone low surrogate must not swallow the
  // H behind it.
  EXPECT_EQ(s.Width(std::u16string(u"H\xDC00H")), 1479 * 2 + missing);
}

TEST(Gdi, CollectionMemberGivesTheWholeCollection) {
  // The process id keeps parallel runs from writing the same file.
  const std::string path = testing::TempDir() + "gdi_collection_" + std::to_string(getpid()) + ".ttc";
  Bytes collection = font_testing::Collection(
      {font_testing::ReadFile(font_testing::kSansRegular), font_testing::ReadFile(font_testing::kSerifRegular)});
  font_testing::WriteFile(path, collection);
  {
    // Declared before the Selected, so it is destroyed after it; both are gone when the file is
    // unlinked.
    font_testing::ScopedFontFiles only({path});
    Selected s(Description(u"Liberation Serif", -2048));
    ASSERT_TRUE(s.font);
    // Although one member is selected, the tag returns the whole file with both. The width below
    // then depends on the member's index: the sans face's "i" is 455.
    EXPECT_EQ(s.Data(GdiTableTag("ttcf")), collection);
    // Measured with the serif member: its "H" is 1479 as well, its "i" 569.
    EXPECT_EQ(s.Width(u"i"), 569);
  }
  unlink(path.c_str());
}

}  // namespace
