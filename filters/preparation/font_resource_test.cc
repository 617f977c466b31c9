/*
 * Checks the font resource that a text overlay is drawn with. Text builds the settings of a text
 * watermark, and Construct reports how building the resource from them ends. The other cases build
 * the resource directly and compare its measurements, line metrics, glyph numbers and embedded
 * bytes with font files read from disk. Where a special font is needed, a case writes one to the
 * temporary folder, makes it the font in use for an inner block, and deletes the file after that
 * block.
 */
#include "filters/preparation/font_resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/graphics/font_testing.h"

namespace {

using font_testing::Bytes;

OverlaySettings Text(const std::u16string& face, const std::u16string& text, int bold = 0, int italic = 0) {
  WatermarkSettings w;
  w.enabled = 1;
  w.allPages.fontName = face;
  w.allPages.text = text;
  w.allPages.fontBold = bold;
  w.allPages.fontItalic = italic;
  return OverlaySettings::ForWatermark(1, w, nullptr);
}

// Turns the exception a refused resource raises into its HRESULT, so that refusals compare like
// return values. An exception of another type passes through and fails the test.
HRESULT Construct(const OverlaySettings& s) {
  try {
    CFontResource font(s);
    return S_OK;
  } catch (const CXDException& e) {
    return e.hr;
  }
}

TEST(CFontResource, RefusesFaceNamesOf32CharactersAndNonTextOverlays) {
  EXPECT_EQ(Construct(Text(std::u16string(31, u'A'), u"x")), S_OK);  // falls back to a real face
  // A Windows face name has room for 32 characters with its terminator: 31 letters fit, 32 do not.
  EXPECT_EQ(Construct(Text(std::u16string(32, u'A'), u"x")), E_INVALIDARG);
  OverlaySettings off = Text(u"Arial", u"x");
  off.watermark.enabled = 0;
  EXPECT_EQ(Construct(off), E_INVALIDARG);
}

// Measured with the styled face, embedded as the regular one.
TEST(CFontResource, BoldItalicMeasuresStyledAndEmbedsRegular) {
  CFontResource regular(Text(u"Arial", u"DRAFT"));
  CFontResource styled(Text(u"Arial", u"DRAFT", 1, 1));
  EXPECT_GT(styled.TextWidth(), regular.TextWidth());
  EXPECT_EQ(styled.FontData(), font_testing::ReadFile(font_testing::kSansRegular));
  EXPECT_EQ(regular.CharCount(), 5u);
  LONG sum = 0;
  for (size_t i = 0; i < styled.CharCount(); ++i) sum += styled.Advance(i);
  EXPECT_EQ(sum, styled.TextWidth());  // whole pixels per glyph, no kerning
  // DRAFT has the indexes 0 to 4, so 5 is one past the end and gives 0 instead of reading beyond
  // the widths.
  EXPECT_EQ(styled.Advance(5), 0);
}

TEST(CFontResource, SurrogatePairsCountAsOneCharacter) {
  // The literal is split before b because b is a hex digit and would otherwise be read as part of
  // the escape \xDC34.
  CFontResource font(Text(u"DejaVu Serif", std::u16string(u"a\xD835\xDC34" u"b")));  // U+1D434
  EXPECT_EQ(font.CharCount(), 3u);
  uint32_t glyph = 0;
  // The face's format-12 map (its second subtable): U+1D434 starts a group
  // at glyph 3342.
  ASSERT_TRUE(font.GlyphIndexFor(0x1D434, &glyph));
  EXPECT_EQ(glyph, 3342u);
  // Code points of one group map to consecutive glyphs, so the next one gives 3342 + 1.
  ASSERT_TRUE(font.GlyphIndexFor(0x1D435, &glyph));
  EXPECT_EQ(glyph, 3343u);
  EXPECT_FALSE(font.GlyphIndexFor(0x10FFFD, &glyph));
  // Liberation Sans has no format-12 map: nothing outside the first plane.
  CFontResource sans(Text(u"Arial", u"a"));
  EXPECT_FALSE(sans.GlyphIndexFor(0x1D400, &glyph));
}

TEST(CFontResource, LineMetricsFromTheFontOrTheDefaults) {
  CFontResource sans(Text(u"Arial", u"a"));
  // The font's own values over its unitsPerEm (read here from the tables).
  float em = 0, size = 0, position = 0, underline = 0, thickness = 0;
  for (const auto& t : font_testing::TablesOf(font_testing::ReadFile(font_testing::kSansRegular))) {
    // The tables are big-endian. The cast through int16_t restores the sign: 0xFF00 becomes -256,
    // which the underline position needs as it lies below the baseline.
    const auto s16 = [&](size_t at) { return static_cast<float>(static_cast<int16_t>(font_testing::Be16(&t.data[at]))); };
    if (t.tag == "head") em = s16(18);
    if (t.tag == "OS/2") size = s16(26), position = s16(28);
    if (t.tag == "post") underline = s16(8), thickness = s16(10);
  }
  // Stops the test before the divisions below if the head table was not found and em is still 0.
  ASSERT_EQ(em, 2048);
  EXPECT_FLOAT_EQ(sans.StrikeoutSize(), size / em);
  EXPECT_FLOAT_EQ(sans.StrikeoutPosition(), position / em);
  EXPECT_FLOAT_EQ(sans.UnderlinePosition(), underline / em);
  EXPECT_FLOAT_EQ(sans.UnderlineThickness(), thickness / em);
  EXPECT_LT(sans.UnderlinePosition(), 0);

  // The process id keeps test runs that share a temporary folder from overwriting each other's
  // font.
  const std::string path = testing::TempDir() + "no_os2_" + std::to_string(getpid()) + ".ttf";
  font_testing::WriteFile(path, font_testing::WithoutTables(font_testing::ReadFile(font_testing::kSerifRegular),
                                                            {"OS/2", "post"}));
  {
    font_testing::ScopedFontFiles only({path});
    CFontResource bare(Text(u"Liberation Serif", u"a"));
    // Fixed fractions of the em stand in for the two removed tables: 0.0625 is 1/16 and -0.28125
    // is -9/32.
    EXPECT_FLOAT_EQ(bare.StrikeoutPosition(), 0.052083336f);
    EXPECT_FLOAT_EQ(bare.StrikeoutSize(), 0.0625f);
    EXPECT_FLOAT_EQ(bare.UnderlinePosition(), -0.28125f);
    EXPECT_FLOAT_EQ(bare.UnderlineThickness(), 0.0625f);
  }
  unlink(path.c_str());
}

// A font without a head table cannot be opened: the resource is not made
// (its overlay is left out), with the failure of the face lookup.
TEST(CFontResource, FontWithoutHeadIsRefused) {
  const std::string path = testing::TempDir() + "no_head_" + std::to_string(getpid()) + ".ttf";
  font_testing::WriteFile(path, font_testing::WithoutTables(font_testing::ReadFile(font_testing::kSerifRegular), {"head"}));
  {
    font_testing::ScopedFontFiles only({path});
    EXPECT_EQ(Construct(Text(u"Liberation Serif", u"a")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  unlink(path.c_str());
}

// The member of a collection comes out standalone: its own tables, each on
// a four-byte boundary, byte for byte those of the font it was made from.
TEST(CFontResource, CollectionMemberIsEmbeddedAlone) {
  const Bytes sans = font_testing::ReadFile(font_testing::kSansRegular);
  const Bytes serif = font_testing::ReadFile(font_testing::kSerifRegular);
  const std::string path = testing::TempDir() + "collection_" + std::to_string(getpid()) + ".ttc";
  // Serif is the second member, so taking the first one whatever the name would fail the
  // comparison below.
  font_testing::WriteFile(path, font_testing::Collection({sans, serif}));
  {
    font_testing::ScopedFontFiles only({path});
    // The @ prefix is the Windows mark for the vertical-writing variant of a face. It has to lead
    // to the same member.
    for (const char16_t* face : {u"Liberation Serif", u"@Liberation Serif"}) {
      CFontResource font(Text(face, u"abc"));
      const Bytes& data = font.FontData();
      ASSERT_GE(data.size(), 12u);
      EXPECT_EQ(font_testing::Be32(data.data()), 0x00010000u);
      const auto extracted = font_testing::TablesOf(data);
      const auto original = font_testing::TablesOf(serif);
      // Must hold before the loop, which uses one index for both lists.
      ASSERT_EQ(extracted.size(), original.size());
      for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(extracted[i].tag, original[i].tag);
        EXPECT_EQ(extracted[i].data, original[i].data) << extracted[i].tag;
        // A font starts with a 12-byte header and 16-byte directory entries, whose table offset is
        // at byte 8. For entry 2 that is read at 12 + 32 + 8 = 52.
        EXPECT_EQ(font_testing::Be32(&data[12 + 16 * i + 8]) % 4, 0u);
      }
    }
  }
  unlink(path.c_str());
}

TEST(ExtractCollectionMember, DamagedOrUnknown) {
  const Bytes serif = font_testing::ReadFile(font_testing::kSerifRegular);
  Bytes collection = font_testing::Collection({serif});
  Bytes font;
  EXPECT_FALSE(ExtractCollectionMember(collection, u"No Such Member", &font));
  EXPECT_FALSE(ExtractCollectionMember(serif, u"Liberation Serif", &font));  // not a collection
  Bytes cut(collection.begin(), collection.begin() + 200);
  EXPECT_FALSE(ExtractCollectionMember(cut, u"Liberation Serif", &font));
  Bytes wild = collection;
  // The collection header has a 4-byte tag, version and count, so byte 12 is the top byte of the
  // first member's offset. That offset becomes at least 0x7F000000, about 2 GB.
  wild[12] = 0x7F;  // member directory far beyond the data
  EXPECT_FALSE(ExtractCollectionMember(wild, u"Liberation Serif", &font));
}

TEST(CFontResource, PartNameIsAnUpperCaseGuid) {
  CFontResource font(Text(u"Arial", u"a"));
  const std::u16string name = font.PartName();
  // One leading character, 36 of the GUID and 6 of the extension make 43.
  ASSERT_EQ(name.size(), 43u);
  EXPECT_EQ(name.substr(name.size() - 6), u".odttf");
  for (char16_t c : name.substr(1, 36)) EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  // Equal settings still give a part name of its own to the second resource, so two of them can't
  // collide in a package.
  CFontResource other(Text(u"Arial", u"a"));
  EXPECT_NE(other.PartName(), name);
}

}  // namespace
