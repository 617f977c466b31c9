// Rewrites one FixedPage for the Finisher filter: the page keeps its
// content, wrapped in a RenderTransform canvas (mirror, flip, quarter turn)
// and a Clip canvas of the printable area, with the cut-out marks drawn after
// the clipped content. A quarter turn exchanges the page's Width and Height.
//
// Given the page's markup a second time (`raw`, a read stream of its own from
// the start; RewriteFinisherPage gives one for a part kept uncompressed), the
// rewriter copies everything inside the root FixedPage as it stands
// (CPageMarkupRewriter::CopyContentFrom): only the root's tags and the names
// of the page's FixedPage.Resources tags are written anew. The parse still
// checks every element. Otherwise (no second stream, another encoding) every element is
// written anew from the parse, dropping white space and comments.
#pragma once

#include "filters/finisher/finisher_settings.h"
#include "framework/page_markup_rewriter.h"

class CFinisherPageRewriter final : public CPageMarkupRewriter {
 public:
  // Writes to the page's write stream (or, for tests, any sequential stream);
  // a null sink raises CXDException(E_POINTER). The settings are copied.
  // `raw` (optional) is held.
  CFinisherPageRewriter(IPrintWriteStream* sink, const FinisherSettings& settings, IPrintReadStream* raw = nullptr);
  CFinisherPageRewriter(ISequentialStream* sink, const FinisherSettings& settings);

  // The XML declaration.
  HRESULT startDocument() override;
  // Copies the element; on the root FixedPage it writes the page size (turned for a
  // quarter turn) and opens the canvases. A FixedPage without a positive
  // Width or Height cannot be turned or mirrored: E_INVALIDARG.
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override;
  // Ends the element; at the end of the root FixedPage it closes the clip
  // canvas, draws the cut-out marks and closes the transform canvas.
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override;

 private:
  ~CFinisherPageRewriter() override = default;
  void WriteFixedPageStart(CWideBuffer& out, const WCHAR* qName, size_t qNameLength,
                           ISAXAttributes* attributes);
  void WriteFixedPageEnd(CWideBuffer& out);

  FinisherSettings settings_;
  bool transformOpen_ = false;  // the RenderTransform canvas is open
  bool clipOpen_ = false;       // the Clip canvas is open
};

// Rewrites `page` in place with `settings`: opens its write stream, parses its
// markup through a CFinisherPageRewriter and closes the write stream (also
// after a failed parse). Returns the first failure: of the stream, of the
// parse (a SAX event's failure or the reader's fault code), else S_OK.
HRESULT RewriteFinisherPage(IFixedPage* page, const FinisherSettings& settings);
