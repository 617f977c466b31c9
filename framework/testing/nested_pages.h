// Page markup with a FixedPage inside the page, for the tests of every page
// rewriter. Only the root FixedPage is the page: one inside it is content,
// copied as it stands, and must neither close the rewriter's canvases nor
// get them a second time.
#pragma once

#include <string>
#include <vector>

namespace pipeline_doubles {

struct NestedPageCase {
  const char* what;
  std::string markup;  // a whole page part: 816 x 1056 units, XPS namespace
};

// Inner pages with and without a size, empty, with resources of their own,
// inside a Canvas, inside each other. Every Path carries a Data value of its
// own, so that the content can be followed through a rewrite.
const std::vector<NestedPageCase>& NestedPageCases();

// Why `output` does not hold the page `input` as a rewriter that keeps the
// content must write it ("" when it does): it is well-formed XML with a
// FixedPage root, holds the same number of FixedPage elements (inner pages
// stay pages, a page turned into a canvas is inside a sheet's FixedPage),
// the Data values of its Paths are the input's, in order, each once, and
// every property element (FixedPage.Resources, Canvas.Resources) is a child
// of the element it names.
std::string NestedPageFault(const std::string& input, const std::string& output);

// Why `markup` is not well-formed XML ("" when it is).
std::string XmlFault(const std::string& markup);

}  // namespace pipeline_doubles
