/*
 * Runs LayOutGlyphs over a table of cases with a made-up font whose numbers are easy to work out
 * by hand, and compares the run, written as one string, with the expected one. No real font is
 * needed. A second test checks that the glyph limit holds for long text.
 */
#include "maker/draw/glyphs.h"

#include <gtest/gtest.h>

#include <string>

#include "maker/draw/testing/markup_feed.h"
#include "maker/draw/testing/recording_device.h"

namespace xpsdraw {
namespace {

// Glyph N for code point N mod 1000; every glyph half an em wide and a
// whole em tall; ascent 0.8 em.
class FixedMetrics : public GlyphMetrics {
 public:
  // For ASCII the index equals the character code ('a' is 97); U+1F600 is 128512 and so becomes
  // glyph 512.
  uint32_t GlyphIndex(char32_t c) override { return c % 1000; }
  double Advance(uint32_t, bool vertical) override { return vertical ? 1.0 : 0.5; }
  double Ascent() override { return 0.8; }
};

// Each glyph is written as index@x,y[textBegin+textLength], so one comparison covers choice,
// position and cluster.
std::string Glyphs(const GlyphRun& run) {
  std::string out;
  for (const GlyphRun::Glyph& g : run.glyphs)
    out += (out.empty() ? "" : " ") + std::to_string(g.index) + "@" + Num(g.origin.x) + "," + Num(g.origin.y) + "[" +
           std::to_string(g.textBegin) + "+" + std::to_string(g.textLength) + "]";
  return out;
}

// With an em of 10, a hundredth is 0.1 and the font's advance is 5. In "3,50;,,10,20" the second
// glyph has its pen at 5 and offsets of 1 and 2, hence 6,-2: a positive v moves up.
TEST(GlyphsLayoutTest, IndicesTextAndDirections) {
  const struct {
    const char* name;
    const char* text;     // UTF-8
    const char* indices;  // null: none
    int bidi;
    bool sideways;
    double originX;
    const char* glyphs;
    bool ok;
  } cases[] = {
      {"text only: the font's glyphs and advances", "ab", nullptr, 0, false, 0, "97@0,0[0+1] 98@5,0[1+1]", true},
      {"indices, advances, offsets", "ab", "3,50;,,10,20", 0, false, 0, "3@0,0[0+1] 98@6,-2[1+1]", true},
      {"many characters, one glyph", "ffi", "(2:1)7", 0, false, 0, "7@0,0[0+2] 105@5,0[2+1]", true},
      {"one character, two glyphs", "e", "(1:2)4;5", 0, false, 0, "4@0,0[0+1] 5@5,0[0+0]", true},
      {"right to left", "ab", nullptr, 1, false, 100, "97@95,0[0+1] 98@90,0[1+1]", true},
      {"right to left with an offset", "a", ",,10", 3, false, 100, "97@94,0[0+1]", true},
      {"a surrogate pair is one character", "\xF0\x9F\x98\x80" "a", nullptr, 0, false, 0, "512@0,0[0+2] 97@5,0[2+1]",
       true},
      {"more indices than text", "a", "1;2;3", 0, false, 0, "1@0,0[0+1] 2@5,0[1+0] 3@10,0[1+0]", true},
      {"a trailing semicolon adds nothing", "a", "1;", 0, false, 0, "1@0,0[0+1]", true},
      {"indices without text", "", "1,100;2", 0, false, 0, "1@0,0[0+0] 2@10,0[0+0]", true},
      {"sideways: the glyph's top centre on the pen", "a", nullptr, 0, true, 0, "97@8,2.5[0+1]", true},
      {"malformed indices keep what came before", "abc", "1;x;3", 0, false, 0, "1@0,0[0+1] 98@5,0[1+1] 99@10,0[2+1]",
       false},
      {"a fifth field is malformed", "a", "1,2,3,4,5", 0, false, 0, "97@0,0[0+1]", false},
      {"a bad cluster is malformed", "ab", "(0:1)1", 0, false, 0, "97@0,0[0+1] 98@5,0[1+1]", false},
  };
  FixedMetrics metrics;
  for (const auto& c : cases) {
    GlyphsLayout layout;
    layout.emSize = 10;
    layout.originX = c.originX;
    layout.bidiLevel = c.bidi;
    layout.sideways = c.sideways;
    // The layout holds only a pointer, so this string has to outlive the call below.
    std::string indices = c.indices ? c.indices : "";
    layout.indices = c.indices ? &indices : nullptr;
    layout.text = Utf16(c.text);
    GlyphRun run;
    std::string error;
    EXPECT_EQ(LayOutGlyphs(layout, &metrics, &run, &error), c.ok) << c.name << ": " << error;
    // Compared for failing cases too, which pins down the partial layout: "1;x;3" keeps glyph 1
    // and takes b and c from the font.
    EXPECT_EQ(Glyphs(run), c.glyphs) << c.name;
    EXPECT_EQ(run.text, layout.text) << c.name;
  }
}

TEST(GlyphsLayoutTest, GlyphCapBoundsTheWork) {
  FixedMetrics metrics;
  GlyphsLayout layout;
  layout.emSize = 10;
  // No Indices are set, so the limit has to stop the walk through the text itself.
  layout.text = std::u16string(100000, u'a');
  GlyphRun run;
  std::string error;
  LayOutGlyphs(layout, &metrics, &run, &error, 1000);
  EXPECT_EQ(run.glyphs.size(), 1000u);
}

}  // namespace
}  // namespace xpsdraw
