// Rewrites one FixedPage for the Finisher filter: the page keeps its
// content, wrapped in a RenderTransform canvas (mirror, flip, quarter turn)
// and a Clip canvas of the printable area, with the cut-out marks drawn after
// the clipped content. A quarter turn exchanges the page's Width and Height.
//
// Given the page's markup a second time (`raw`, a read stream of its own from
// the start; RewriteFinisherPage gives one for a part kept uncompressed), the
// rewriter copies everything inside the root FixedPage as
// it stands, byte for byte, from that stream, where the parser reads the
// page's bytes as they stand (UTF-8): only the root's tags and the names of
// FixedPage.Resources tags are written anew. The parse still checks every
// element. Otherwise (no second stream, another encoding) every element is
// written anew from the parse, dropping white space and comments.
#pragma once

#include <cstdint>
#include <memory>

#include "filters/finisher/finisher_settings.h"
#include "framework/page_markup_rewriter.h"

class CFinisherPageRewriter final : public CPageMarkupRewriter {
 public:
  // Writes to the page's write stream (or, for tests, any sequential stream);
  // a null sink raises CXDException(E_POINTER). The settings are copied.
  // `raw` (optional) is held.
  CFinisherPageRewriter(IPrintWriteStream* sink, const FinisherSettings& settings, IPrintReadStream* raw = nullptr);
  CFinisherPageRewriter(ISequentialStream* sink, const FinisherSettings& settings);

  // Takes the reader's tag positions, for copying the content as it stands.
  HRESULT putDocumentLocator(ISAXLocator* locator) override;
  // Elements inside the root, as the parser hands them over: copied as they
  // stand when the content is copied from the second stream (only the
  // resource block's tags renamed), else as the base class copies them.
  HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count) override;
  HRESULT EndElementUtf8(const SaxUtf8Name& name) override;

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

  // Copying the content as it stands: the bytes of the second stream up to
  // `offset` are written (CopyRawTo) or passed over (SkipRawTo).
  HRESULT CopyRawTo(uint64_t offset);
  HRESULT SkipRawTo(uint64_t offset);
  HRESULT MoveRawTo(uint64_t offset, bool write);
  // The tag of the event under way; E_UNEXPECTED when the reader cannot say.
  HRESULT TagBytes(uint64_t* begin, uint64_t* end);
  // Writes a FixedPage.Resources tag renamed: the bytes before its name, then
  // the new name (`nameAt`: offset of the name in the tag).
  HRESULT RenameRawTag(uint64_t nameAt);

  FinisherSettings settings_;
  CComPtr<IPrintReadStream> raw_;
  CComPtr<ISAXTagBytes> tags_;
  bool copyRaw_ = false;           // the content is copied from raw_
  uint64_t rawAt_ = 0;             // raw_'s position
  size_t rawDepth_ = 0;            // elements open while copying (the root is 1)
  uint64_t rootBegin_ = 0;         // offset of the root's start tag
  uint64_t resourcesBegin_ = UINT64_MAX;  // offset of the last FixedPage.Resources start tag
  bool renaming_ = false;          // FixedPage.Resources becomes Canvas.Resources
  std::unique_ptr<char[]> rawBuffer_;
  bool transformOpen_ = false;  // the RenderTransform canvas is open
  bool clipOpen_ = false;       // the Clip canvas is open
};

// Rewrites `page` in place with `settings`: opens its write stream, parses its
// markup through a CFinisherPageRewriter and closes the write stream (also
// after a failed parse). Returns the first failure: of the stream, of the
// parse (a SAX event's failure or the reader's fault code), else S_OK.
HRESULT RewriteFinisherPage(IFixedPage* page, const FinisherSettings& settings);
