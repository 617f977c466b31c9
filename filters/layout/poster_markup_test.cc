// A poster page converted once writes into each tile exactly what a
// conversion of the page into that tile writes.
#include "filters/layout/poster_markup.h"

#include <gtest/gtest.h>

#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_streams.h"

namespace {

using namespace pipeline_doubles;

// Runs one writer against a fresh in-memory sheet and returns the bytes it produced, with its
// result in hr, so both ways of writing a tile are captured alike.
std::string Written(const std::function<HRESULT(OutputSheet*)>& write, HRESULT* hr) {
  auto stream = MakeObject<CMemoryWriteStream>([](std::string) {});
  OutputSheet sheet;
  sheet.stream = stream.Get();
  *hr = write(&sheet);
  return stream->Written();
}

// One Convert serves three tiles, so this also checks that WriteTile leaves the held markup fit
// for reuse.
TEST(PosterPageMarkup, EachTileIsTheConversionOfThePageIntoIt) {
  // The first page has resources, a reference to them and escaped characters; the second is a
  // self-closed page with no content.
  const char* const pages[] = {
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">"
      "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF0000\"/>"
      "</ResourceDictionary></FixedPage.Resources><Path Fill=\"{StaticResource b}\" Data=\"M 0,0 h 10 v 10 z\"/>"
      "<Glyphs UnicodeString=\"a &lt; b &amp; c\" OriginX=\"1\" OriginY=\"2\" FontRenderingEmSize=\"12\"/></FixedPage>",
      "<FixedPage Width=\"100\" Height=\"50\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>",
  };
  for (const char* markup : pages) {
    SCOPED_TRACE(markup);
    auto page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", markup);
    CPosterPageMarkup held;
    ASSERT_EQ(held.Convert(page), S_OK);
    ASSERT_TRUE(held.Held());
    for (int tile = 0; tile < 3; ++tile) {
      Affine m;
      m.Scale(3, 3);
      // Translate is appended after Scale, so the offset is not tripled: in tile 1 the point (10,
      // 10) lands at (30 - 100.25, 30 - 7.5), that is (-70.25, 22.5).
      m.Translate(-100.25f * tile, -7.5f * tile);
      ClipRect clip;
      clip.x0 = 15.87f + tile * 10, clip.y0 = 15.87f, clip.x1 = clip.x0 + 260.5f, clip.y1 = 360.2f;
      clip.valid = true;
      HRESULT direct = E_FAIL, fromHeld = E_FAIL;
      const std::string expected = Written([&](OutputSheet* s) { return ConvertPageIntoSheet(page, s, m, clip); }, &direct);
      const std::string written = Written([&](OutputSheet* s) { return held.WriteTile(s, m, clip); }, &fromHeld);
      ASSERT_EQ(direct, S_OK);
      ASSERT_EQ(fromHeld, S_OK);
      EXPECT_EQ(written, expected) << "tile " << tile;
    }
  }
}

TEST(PosterPageMarkup, APageThatCannotBeConvertedHoldsNothing) {
  auto page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage",
                                           "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><Path");
  CPosterPageMarkup held;
  // The markup breaks off inside the Path tag, and S_FALSE would not do here, since FAILED is
  // false for it.
  EXPECT_TRUE(FAILED(held.Convert(page)));
  EXPECT_FALSE(held.Held());
  // Starts as S_OK so that E_UNEXPECTED can only come from WriteTile, which tests for held markup
  // before it looks at the sheet.
  HRESULT hr = S_OK;
  Written([&](OutputSheet* s) { return held.WriteTile(s, Affine(), ClipRect()); }, &hr);
  EXPECT_EQ(hr, E_UNEXPECTED);
}

}  // namespace
