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
  for (const NestedPageCase& c : NestedPageCases()) {
    SCOPED_TRACE(c.what);
    CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", c.markup);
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
    ASSERT_EQ(WrapPage(wrapped, gutter), S_OK);
    EXPECT_EQ(Occurrences(wrapped->Content(), "RenderTransform=\"1.000000,"), 1u) << wrapped->Content();
    EXPECT_EQ(NestedPageFault(c.markup, wrapped->Content()), "") << wrapped->Content();
  }
}

}  // namespace
