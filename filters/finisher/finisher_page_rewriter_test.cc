#include "filters/finisher/finisher_page_rewriter.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/testing/memory_parts.h"
#include "framework/testing/nested_pages.h"

namespace {

using pipeline_doubles::CMemoryFixedPage;
using pipeline_doubles::MakeObject;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr char kXpsNamespace[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";

struct Rewritten {
  HRESULT hr;
  std::string markup;
};

// A page part kept uncompressed (as a job's stored pages are), unless
// `compression` says otherwise.
Rewritten Rewrite(const std::string& page, const FinisherSettings& settings,
                  EXpsCompressionOptions compression = Compression_NotCompressed) {
  CComPtr<CMemoryFixedPage> part = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", page);
  part->SetPartCompression(compression);
  HRESULT hr = RewriteFinisherPage(part, settings);
  return {hr, part->Content()};
}

FinisherSettings Settings(int rotate, int mirrorCode) {
  FinisherSettings s;
  s.rotate = rotate;
  s.mirrorCode = mirrorCode;
  return s;
}

// US Letter with 4.2 mm margins, microns.
FinisherSettings CutOutLines() {
  FinisherSettings s;
  s.cutOutLines = true;
  s.area = {207500, 271000, 4200, 4200, 207500, 271000};
  return s;
}

// Clip and marks of CutOutLines() in XPS units.
constexpr char kLetterClip[] = "<Canvas Clip=\"M 15.87,15.87 h 784.26 v 1024.26 h -784.26 v -1024.26 z\" >";
constexpr char kLetterMarks[] =
    "<Path Stroke=\"#000000\" StrokeThickness=\"0.32\" Data=\""
    "M 16.51,16.51 v 68.20 M 16.51,16.51 h 52.20 M 799.50,16.51 v 68.20 M 799.50,16.51 h -52.20 "
    "M 16.51,1039.50 v -68.20 M 16.51,1039.50 h 52.20 M 799.50,1039.50 v -68.20 M 799.50,1039.50 h -52.20 "
    "M 16.51,493.91 v 68.20 M 799.50,493.91 v 68.20 M 381.91,16.51 h 52.20 M 381.91,1039.50 h 52.20 \" />";

std::string Page(const std::string& size, const std::string& content) {
  return std::string("<FixedPage ") + size + " " + kXpsNamespace + " xml:lang=\"en-US\">" + content + "</FixedPage>";
}

// Content with an empty element, an element with children, text to escape,
// a value in single quotes, white space and a comment. A UTF-8 page keeps
// it as it stands; from a page in another encoding every element is written
// anew (kContentOut), without the white space and the comment.
constexpr char kContent[] =
    "<Path Data='M 0,0 h 10' Fill=\"#FF000000\"/>\n<!-- a note -->\n"
    "<Canvas><Glyphs UnicodeString=\"a&lt;b&amp;c&quot;\" OriginX=\"1\" OriginY=\"2\"/></Canvas>";
constexpr char kContentOut[] =
    "<Path Data=\"M 0,0 h 10\" Fill=\"#FF000000\"/>"
    "<Canvas><Glyphs UnicodeString=\"a&lt;b&amp;c&quot;\" OriginX=\"1\" OriginY=\"2\"/></Canvas>";

// ASCII markup as UTF-16LE with a byte order mark.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

struct RewriteCase {
  const char* name;
  FinisherSettings settings;
  std::string input;
  std::string expected;
  EXpsCompressionOptions compression = Compression_NotCompressed;
};

TEST(CFinisherPageRewriter, WrapsTheContent) {
  const std::string a4 = "Width=\"793.76\" Height=\"1122.56\"";
  const std::string open = std::string(kDeclaration) + "<FixedPage " + kXpsNamespace + " xml:lang=\"en-US\"";
  const RewriteCase cases[] = {
      {"transverse A4 portrait: turned a quarter, size exchanged", Settings(1, 0), Page(a4, kContent),
       open + " Width=\"1122.56\" Height=\"793.76\"><Canvas RenderTransform=\"0,1,-1,0,1122.56,0\">" +
           kContent + "</Canvas></FixedPage>"},
      {"mirror width with reverse on: flipped top to bottom", Settings(0, 2), Page(a4, kContent),
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"1,0,0,-1,0,1122.56\">" +
           kContent + "</Canvas></FixedPage>"},
      {"transverse landscape with a half turn: not turned, size kept", Settings(2, 3), Page(a4, kContent),
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"-1,0,0,-1,793.76,1122.56\">" +
           kContent + "</Canvas></FixedPage>"},
      {"cut-out lines without mirror: clip canvas and marks after it", CutOutLines(),
       Page("Width=\"816\" Height=\"1056\"", kContent),
       open + " Width=\"816.00\" Height=\"1056.00\">" + kLetterClip + kContent + "</Canvas>" + kLetterMarks +
           "</FixedPage>"},
      {"an empty page keeps an end tag", Settings(0, 1), Page(a4, ""),
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"-1,0,0,1,793.76,0\"></Canvas></FixedPage>"},
      {"an empty root tag gets an end tag", Settings(0, 1),
       std::string("<FixedPage ") + a4 + " " + kXpsNamespace + " xml:lang=\"en-US\"/>",
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"-1,0,0,1,793.76,0\"></Canvas></FixedPage>"},
      {"a UTF-16 page: every element written anew", Settings(0, 2), Utf16(Page(a4, kContent)),
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"1,0,0,-1,0,1122.56\">" +
           kContentOut + "</Canvas></FixedPage>"},
      {"a compressed part: every element written anew", Settings(0, 2), Page(a4, kContent),
       open + " Width=\"793.76\" Height=\"1122.56\"><Canvas RenderTransform=\"1,0,0,-1,0,1122.56\">" +
           kContentOut + "</Canvas></FixedPage>",
       Compression_Normal},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Rewritten out = Rewrite(c.input, c.settings, c.compression);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.markup, c.expected);
  }
}

// A FixedPage inside the page is not a page: it is copied as content, and
// the canvases open and close once, around everything the root holds.
TEST(CFinisherPageRewriter, AFixedPageInsideThePageIsCopiedAsContent) {
  const std::string inner = "<FixedPage Width=\"10\" Height=\"20\"><Path Data=\"M 0,0 h 1\"/></FixedPage>";
  FinisherSettings settings = CutOutLines();
  settings.mirrorCode = 1;
  const Rewritten out = Rewrite(Page("Width=\"816\" Height=\"1056\"", inner + inner), settings);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.markup, std::string(kDeclaration) + "<FixedPage " + kXpsNamespace +
                            " xml:lang=\"en-US\" Width=\"816.00\" Height=\"1056.00\">"
                            "<Canvas RenderTransform=\"-1,0,0,1,816.00,0\">" + kLetterClip + inner + inner +
                            "</Canvas>" + kLetterMarks + "</Canvas></FixedPage>");
}

// Every kind of inner page: the output is well-formed and keeps the inner
// pages and their content, mirrored or turned once.
TEST(CFinisherPageRewriter, EveryInnerPageIsKeptAsContent) {
  for (const FinisherSettings& settings : {Settings(0, 1), Settings(1, 0)}) {
    for (const pipeline_doubles::NestedPageCase& c : pipeline_doubles::NestedPageCases()) {
      SCOPED_TRACE(c.what);
      const Rewritten out = Rewrite(c.markup, settings);
      ASSERT_EQ(out.hr, S_OK);
      EXPECT_EQ(pipeline_doubles::NestedPageFault(c.markup, out.markup), "") << out.markup;
      EXPECT_EQ(out.markup.find("RenderTransform"), out.markup.rfind("RenderTransform")) << out.markup;
    }
  }
}

// The resource block moves into the innermost canvas, where it stays the
// first child, and its keys and references survive.
TEST(CFinisherPageRewriter, PageResourcesBecomeResourcesOfTheInnermostCanvas) {
  FinisherSettings settings = CutOutLines();
  settings.mirrorCode = 1;
  const std::string resources =
      "<FixedPage.Resources><ResourceDictionary>"
      "<SolidColorBrush x:Key=\"Red\" Color=\"#FF0000\"/>"
      "</ResourceDictionary></FixedPage.Resources>"
      "<Path Fill=\"{StaticResource Red}\" Data=\"M 8,8 h 24 v 16 h -24 z\"/>";
  const Rewritten out = Rewrite(
      "<FixedPage Width=\"816\" Height=\"1056\" " + std::string(kXpsNamespace) +
          " xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\">" + resources + "</FixedPage>",
      settings);
  ASSERT_EQ(out.hr, S_OK);
  // An empty resource block is renamed in its one tag.
  const Rewritten empty = Rewrite(Page("Width=\"816\" Height=\"1056\"", "<FixedPage.Resources />"), settings);
  ASSERT_EQ(empty.hr, S_OK);
  EXPECT_NE(empty.markup.find(std::string(kLetterClip) + "<Canvas.Resources /></Canvas>"), std::string::npos)
      << empty.markup;
  EXPECT_EQ(out.markup, std::string(kDeclaration) + "<FixedPage " + kXpsNamespace +
                            " xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" Width=\"816.00\" "
                            "Height=\"1056.00\"><Canvas RenderTransform=\"-1,0,0,1,816.00,0\">" +
                            kLetterClip +
                            "<Canvas.Resources><ResourceDictionary>"
                            "<SolidColorBrush x:Key=\"Red\" Color=\"#FF0000\"/>"
                            "</ResourceDictionary></Canvas.Resources>"
                            "<Path Fill=\"{StaticResource Red}\" Data=\"M 8,8 h 24 v 16 h -24 z\"/>"
                            "</Canvas>" +
                            kLetterMarks + "</Canvas></FixedPage>");
}

struct BoxCase {
  const char* name;
  FinisherSettings settings;
  const char* boxes;
  const char* expected;
};

// Boxes describe where the content lies, so they follow it; a box with
// fewer than four numbers has the missing ones as 0.
TEST(CFinisherPageRewriter, PageBoxesFollowTheContent) {
  const BoxCase cases[] = {
      {"quarter turn", Settings(1, 0), "BleedBox=\"-10,-10,836,1076\" ContentBox=\"10,20,100,200\"",
       " Width=\"1056.00\" Height=\"816.00\" BleedBox=\"-10.00,-10.00,1076.00,836.00\""
       " ContentBox=\"836.00,10.00,200.00,100.00\""},
      {"flip left-right", Settings(0, 1), "ContentBox=\"10,20,100,200\"",
       " Width=\"816.00\" Height=\"1056.00\" ContentBox=\"706.00,20.00,100.00,200.00\""},
      {"clip only: boxes kept", CutOutLines(), "ContentBox=\"10,20,100,200\" BleedBox=\"0,0,816\"",
       " Width=\"816.00\" Height=\"1056.00\" BleedBox=\"0.00,0.00,816.00,0.00\""
       " ContentBox=\"10.00,20.00,100.00,200.00\""},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Rewritten out = Rewrite(Page(std::string("Width=\"816\" Height=\"1056\" ") + c.boxes, ""), c.settings);
    ASSERT_EQ(out.hr, S_OK);
    const std::string start = std::string(kDeclaration) + "<FixedPage " + kXpsNamespace + " xml:lang=\"en-US\"";
    EXPECT_EQ(out.markup.substr(0, out.markup.find('>', start.size()) + 1), start + c.expected + ">");
  }
}

struct RefusedCase {
  const char* name;
  std::string input;
  HRESULT expected;
};

// Pages that cannot be turned or mirrored are refused; nothing is sent on.
TEST(CFinisherPageRewriter, RefusesPagesItCannotPlace) {
  const RefusedCase cases[] = {
      {"no Width", Page("Height=\"1056\"", kContent), E_INVALIDARG},
      {"no Height", Page("Width=\"816\"", kContent), E_INVALIDARG},
      {"Width not a number", Page("Width=\"wide\" Height=\"1056\"", kContent), E_INVALIDARG},
      {"negative Height", Page("Width=\"816\" Height=\"-5\"", kContent), E_INVALIDARG},
      {"not well-formed", "<FixedPage Width=\"816\" Height=\"1056\"><Path></FixedPage>", XML_E_MALFORMED},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rewrite(c.input, Settings(0, 1)).hr, c.expected);
  }
}

}  // namespace
