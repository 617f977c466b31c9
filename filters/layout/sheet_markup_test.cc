// The Layout filter's page converters on pages that hold a FixedPage of
// their own: only the root is the page.
#include "filters/layout/sheet_markup.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/testing/memory_parts.h"
#include "framework/testing/nested_pages.h"

namespace {

using namespace pipeline_doubles;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A FixedPage inside the page is content: the page-to-canvas conversion
// turns only the root into the placed canvas (its transform written once),
// and the wrapping conversion opens and closes its canvas once, around all
// the page holds. Both keep every inner page and its content.
TEST(PageConverters, AFixedPageInsideThePageIsCopiedAsContent) {
  Affine half;
  half.Scale(0.5f, 0.5f);
  Affine gutter;
  gutter.Translate(18, 0);
  // Copied as it stands (a part kept uncompressed) and written anew.
  for (const EXpsCompressionOptions compression : {Compression_NotCompressed, Compression_Normal})
  for (const NestedPageCase& c : NestedPageCases()) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(compression == Compression_NotCompressed ? "copied as it stands" : "written anew");
    CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", c.markup);
    page->SetPartCompression(compression);
    OutputSheet sheet;
    CComPtr<CMemoryWriteStream> stream = MakeObject<CMemoryWriteStream>([](std::string) {});
    sheet.stream = stream.Get();
    ASSERT_EQ(ConvertPageIntoSheet(page, &sheet, half, ClipRect{}), S_OK);
    const std::string placed = stream->Written();
    EXPECT_EQ(Occurrences(placed, "RenderTransform=\"0.500000,"), 1u) << placed;
    const std::string sheetMarkup = "<FixedPage Width=\"816\" Height=\"1056\" "
                                    "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">" +
                                    placed + "</FixedPage>";
    EXPECT_EQ(NestedPageFault(c.markup, sheetMarkup), "") << placed;

    CComPtr<CMemoryFixedPage> wrapped = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", c.markup);
    wrapped->SetPartCompression(compression);
    ASSERT_EQ(WrapPage(wrapped, gutter), S_OK);
    EXPECT_EQ(Occurrences(wrapped->Content(), "RenderTransform=\"1.000000,"), 1u) << wrapped->Content();
    EXPECT_EQ(NestedPageFault(c.markup, wrapped->Content()), "") << wrapped->Content();
  }
}

constexpr char kXpsNamespace[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
constexpr char kIdentity[] = "1.000000,0.000000,0.000000,1.000000,0.000,0.000";

std::string Page(const std::string& content) {
  return std::string("<FixedPage Width=\"816\" Height=\"1056\" ") + kXpsNamespace + ">" + content + "</FixedPage>";
}

// ASCII markup as UTF-16LE with a byte order mark.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The page lies in the sheet's folder (the root), where its content can be
// copied as it stands.
std::string Placed(const std::string& markup, EXpsCompressionOptions compression, HRESULT* hr) {
  CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/1.fpage", markup);
  page->SetPartCompression(compression);
  OutputSheet sheet;
  CComPtr<CMemoryWriteStream> stream = MakeObject<CMemoryWriteStream>([](std::string) {});
  sheet.stream = stream.Get();
  *hr = ConvertPageIntoSheet(page, &sheet, Affine(), ClipRect{});
  return stream->Written();
}

std::string Wrapped(const std::string& markup, EXpsCompressionOptions compression, HRESULT* hr) {
  CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", markup);
  page->SetPartCompression(compression);
  *hr = WrapPage(page, Affine());
  return page->Content();
}

// A part kept uncompressed in UTF-8 has its content copied byte for byte
// (white space, comments, quotes and entities as they stand), only the
// page's own resource block renamed; a compressed part or another encoding
// has every element written anew, without white space and comments.
TEST(PageConverters, CopyTheContentAsItStandsFromAPartKeptUncompressed) {
  const std::string inner = "<FixedPage Width=\"10\" Height=\"20\"><FixedPage.Resources/><Path Data=\"M 1,1 h 1\"/></FixedPage>";
  const std::string content = "<FixedPage.Resources>\n <ResourceDictionary/>\n</FixedPage.Resources>\n<!-- a note -->\n"
                              "<Path Data='M 0,0 h 10' Fill=\"#FF000000\"/>\n<Glyphs UnicodeString=\"a&lt;b&amp;c\"/>" + inner;
  const std::string copied = "<Canvas.Resources>\n <ResourceDictionary/>\n</Canvas.Resources>\n<!-- a note -->\n"
                             "<Path Data='M 0,0 h 10' Fill=\"#FF000000\"/>\n<Glyphs UnicodeString=\"a&lt;b&amp;c\"/>" + inner;
  const std::string anew = "<Canvas.Resources><ResourceDictionary/></Canvas.Resources>"
                           "<Path Data=\"M 0,0 h 10\" Fill=\"#FF000000\"/><Glyphs UnicodeString=\"a&lt;b&amp;c\"/>" + inner;
  const struct {
    const char* what;
    std::string input, content;
    EXpsCompressionOptions compression;
  } cases[] = {
      {"stored UTF-8: copied as it stands", Page(content), copied, Compression_NotCompressed},
      {"an empty resource block renamed", Page("<FixedPage.Resources/>\n" + inner), "<Canvas.Resources/>\n" + inner,
       Compression_NotCompressed},
      {"an empty page", Page(""), "", Compression_NotCompressed},
      {"an empty root tag", std::string("<FixedPage Width=\"816\" Height=\"1056\" ") + kXpsNamespace + "/>", "",
       Compression_NotCompressed},
      {"a compressed part: written anew", Page(content), anew, Compression_Normal},
      {"UTF-16: written anew", Utf16(Page(content)), anew, Compression_NotCompressed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Placed(c.input, c.compression, &hr),
              std::string("<Canvas RenderTransform=\"") + kIdentity +
                  "\" Clip=\"M 0,0 L 816.00,0 L 816.00,1056.00 L 0,1056.00 Z\">" + c.content + "</Canvas>");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Wrapped(c.input, c.compression, &hr),
              std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"816\" Height=\"1056\" ") +
                  kXpsNamespace + "><Canvas RenderTransform=\"" + kIdentity +
                  "\" Clip=\"M 0,0 L 816.00,0 L 816.00,1056.00 L 0, 1056.00 Z\">" + c.content +
                  "</Canvas></FixedPage>");
    EXPECT_EQ(hr, S_OK);
  }
}

// A second stream that does not hold what the parser reads (shorter) fails
// the conversion instead of writing a cut page.
TEST(PageConverters, ASecondStreamShorterThanThePageFails) {
  const std::string page = Page("<Path Data=\"M 0,0 h 10\"/><Path Data=\"M 0,0 h 20\"/>");
  CComPtr<CMemoryReadStream> raw =
      MakeObject<CMemoryReadStream>(std::make_shared<const std::string>(page.substr(0, page.size() / 2)));
  CComPtr<CMemoryReadStream> parsed = MakeObject<CMemoryReadStream>(std::make_shared<const std::string>(page));
  CComPtr<CMemoryWriteStream> stream = MakeObject<CMemoryWriteStream>([](std::string) {});
  CPageToCanvasConverter* converter = new CPageToCanvasConverter(stream, Affine(), ClipRect{}, raw);
  EXPECT_EQ(ParseMarkupStream(parsed, converter), E_UNEXPECTED);
  converter->Release();
}

}  // namespace

namespace {

// A page's markup moves into a sheet part of another name: the references
// relative to the page are written absolute, so that the fonts, images,
// profiles and dictionaries they name are still found from the sheet.
TEST(PageConverters, ReferencesRelativeToThePageAreWrittenAbsolute) {
  struct Case {
    const char* markup;  // inside the page
    const char* expected;
  };
  const Case cases[] = {
      {"<Glyphs FontUri=\"../Resources/f.odttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"9\" "
       "UnicodeString=\"a\"/>",
       "FontUri=\"/Documents/1/Resources/f.odttf\""},
      {"<Glyphs FontUri=\"../../../Resources/f.ttf#1\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"9\" "
       "UnicodeString=\"a\"/>",
       "FontUri=\"/Resources/f.ttf#1\""},
      {"<Canvas><Canvas.Resources><ResourceDictionary Source=\"./brushes.dict\"/></Canvas.Resources></Canvas>",
       "Source=\"/Documents/1/Pages/brushes.dict\""},
      {"<Path Data=\"M 0,0 L 9,9\"><Path.Fill><ImageBrush ImageSource=\"img/a%20b.png\" Viewbox=\"0,0,1,1\" "
       "Viewport=\"0,0,1,1\"/></Path.Fill></Path>",
       "ImageSource=\"/Documents/1/Pages/img/a%20b.png\""},
      {"<Path Data=\"M 0,0 L 9,9\" Fill=\"ContextColor ../Profiles/cmyk.icc 1,0,0.5,0,0\"/>",
       "Fill=\"ContextColor /Documents/1/Profiles/cmyk.icc 1,0,0.5,0,0\""},
      // What is absolute, a resource key or outside the package stays as it is.
      {"<Glyphs FontUri=\"/Resources/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"9\" "
       "UnicodeString=\"a\"/>",
       "FontUri=\"/Resources/f.ttf\""},
      {"<Path Data=\"M 0,0 L 9,9\"><Path.Fill><ImageBrush ImageSource=\"{StaticResource i}\" Viewbox=\"0,0,1,1\" "
       "Viewport=\"0,0,1,1\"/></Path.Fill></Path>",
       "ImageSource=\"{StaticResource i}\""},
      {"<Path Data=\"M 0,0 L 9,9\" Fill=\"#FF000000\"/>", "Fill=\"#FF000000\""},
      {"<Glyphs FontUri=\"../../../../f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"9\" "
       "UnicodeString=\"a\"/>",
       "FontUri=\"../../../../f.ttf\""},
  };
  // A part kept uncompressed too: its content cannot be copied as it stands.
  for (const Case& c : cases) {
    for (EXpsCompressionOptions compression : {Compression_Normal, Compression_NotCompressed}) {
      SCOPED_TRACE(c.markup);
      const std::string markup = std::string("<FixedPage Width=\"816\" Height=\"1056\" "
                                             "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">") +
                                 c.markup + "</FixedPage>";
      CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", markup);
      page->SetPartCompression(compression);
      OutputSheet sheet;
      CComPtr<CMemoryWriteStream> stream = MakeObject<CMemoryWriteStream>([](std::string) {});
      sheet.stream = stream.Get();
      ASSERT_EQ(ConvertPageIntoSheet(page, &sheet, Affine(), ClipRect{}), S_OK);
      EXPECT_NE(stream->Written().find(c.expected), std::string::npos) << stream->Written();
    }
  }
}

}  // namespace
