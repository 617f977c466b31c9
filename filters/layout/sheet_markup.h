// The markup the Layout filter writes: new sheets (a FixedPage holding the
// input pages as transformed, clipped canvases), empty pages, the closing
// of a sheet with its separator lines, and the two page converters that copy
// an input page's markup into a sheet (page-to-canvas) or back into the same
// page inside a transformed canvas (page wrapping). Sizes are XPS units
// unless said.
#pragma once

#include "filters/layout/layout_types.h"
#include "framework/page_markup_rewriter.h"
#include "platform/pipeline/pipeline.h"

// The sheet being filled (owned references).
struct OutputSheet {
  CComPtr<IFixedPage> part;
  CComPtr<IPrintWriteStream> stream;
  bool canvasOpen = false;  // an outer canvas (the binding shift) was opened
  SheetBorderLines borderLines;
};

// A clip rectangle in page coordinates.
struct ClipRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;  // false: the page's own Width and Height are used
};

// Opens the sheet part `name` (microns `size`, only its imageable size is
// used) through the consumer and writes its FixedPage start tag, with an
// outer canvas carrying `outer` when that is not the identity. E_PENDING
// without a consumer; failures of the consumer and the stream.
HRESULT OpenSheet(IXpsDocumentConsumer* consumer, const WCHAR* name, const ImageableRecord& size,
                  const Affine& outer, OutputSheet* sheet);
// Writes the separator lines and the closing tags, then closes the stream
// (also when writing failed). The first failure is returned.
HRESULT CloseSheet(OutputSheet* sheet);
// A new empty page `name` of `size` (microns) into *page (owned by the
// caller), its stream written and closed.
HRESULT WriteEmptyPage(IXpsDocumentConsumer* consumer, const WCHAR* name, const ImageableRecord& size,
                       IFixedPage** page);

// Page-to-canvas conversion: the root FixedPage becomes a Canvas with the
// transform and the clip, keeping its xmlns: declarations; everything inside
// is copied (its FixedPage.Resources as Canvas.Resources, a FixedPage inside
// it as it stands). Given the page's markup a second time (`raw`,
// CPageMarkupRewriter::CopyContentFrom) the content is copied byte for byte,
// white space and comments included; otherwise each element is written anew
// and character data is dropped, and references relative to the page
// (pageName, the page part's name: the sheet may lie in another folder) are
// written absolute. Null sink: CXDException(E_PENDING).
class CPageToCanvasConverter final : public CPageMarkupRewriter {
 public:
  CPageToCanvasConverter(IPrintWriteStream* sink, const Affine& transform, const ClipRect& clip,
                         IPrintReadStream* raw = nullptr, const std::string& pageName = std::string());
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override;
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override;
  // Whether the FixedPage stated a positive Width and Height.
  bool HadPageSize() const { return hadSize_; }

 private:
  ~CPageToCanvasConverter() override = default;
  Affine transform_;
  ClipRect clip_;
  bool hadSize_ = false;
};

// Page wrapping: the page keeps its root FixedPage element and gains a
// Canvas inside it with the transform, clipped to the page's size, around
// all it holds (a FixedPage inside it too), copied as the page-to-canvas
// conversion copies it.
class CPageWrappingConverter final : public CPageMarkupRewriter {
 public:
  CPageWrappingConverter(IPrintWriteStream* sink, const Affine& transform, IPrintReadStream* raw = nullptr);
  HRESULT startDocument() override;
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override;
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override;

 private:
  ~CPageWrappingConverter() override = default;
  Affine transform_;
  bool canvasOpen_ = false;
};

// Converts `page` into the open sheet with the transform and clip (its
// content copied as it stands for a part kept uncompressed). A page
// without a positive Width and Height cannot be placed: E_INVALIDARG.
HRESULT ConvertPageIntoSheet(IFixedPage* page, OutputSheet* sheet, const Affine& transform, const ClipRect& clip);
// Rewrites `page` in place inside a canvas carrying `transform`.
HRESULT WrapPage(IFixedPage* page, const Affine& transform);
// Adds every resource part of `page` to `sheet`.
HRESULT CopyPageResources(IFixedPage* page, IFixedPage* sheet);

// The transform text "%.6f,%.6f,%.6f,%.6f,%.3f,%.3f" of a matrix.
void AppendTransformText(CWideBuffer& out, const Affine& m);
