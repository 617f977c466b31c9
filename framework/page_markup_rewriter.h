// Streaming rewrite of page markup: the SAX reader pulls a page's content
// through CSequentialReadStream, and a CPageMarkupRewriter (a SAX content
// handler) writes new markup to the page's write stream as the events arrive,
// buffered and converted to UTF-8. Filters derive their rewriters from
// CPageMarkupRewriter and reuse its element-writing helpers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/xml/msxml.h"
#include "platform/xml/sax_utf8.h"

// Lets the SAX reader read a part's IPrintReadStream. Reference counted;
// created with a count of 1 by new, freed by the last Release.
class CSequentialReadStream final : public ISequentialStream {
 public:
  // Holds a reference to stream (which must not be null).
  explicit CSequentialReadStream(IPrintReadStream* stream);
  CSequentialReadStream(const CSequentialReadStream&) = delete;
  CSequentialReadStream& operator=(const CSequentialReadStream&) = delete;

  // IUnknown and ISequentialStream; anything else E_NOINTERFACE.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IPrintReadStream::ReadBytes with the same arguments, result unchanged.
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override;
  // E_NOTIMPL: the adapter is read-only.
  HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override;

 private:
  ~CSequentialReadStream() = default;

  std::atomic<LONG> refs_{1};
  CComPtr<IPrintReadStream> stream_;
};

// Base of every page rewriter: a SAX content handler whose events, unless a
// derived class overrides them, return S_OK and write nothing (so character
// data, white space and processing instructions are dropped). It counts the
// open elements, so that a rewriter tells the page (the root FixedPage) from
// a FixedPage inside it, which is content: derived classes take the element
// events as OnStartElement and OnEndElement. Markup produced
// by the events is kept in pendingText and written as UTF-8 once it reaches
// kFlushThreshold characters, and at the end. Reference counted (count 1 at
// construction; destroy with Release). The destructor writes what is still
// pending, but cannot report a failure: call Flush first (ParseMarkupStream
// does).
//
// A rewriter that copies most elements unchanged can have the reader hand
// those over in UTF-8 (CopyElementsInUtf8Except): they are then copied
// without a round trip through UTF-16, into bytes that are written before
// pendingText.
class CPageMarkupRewriter : public ISAXContentHandler, public ISAXUtf8ContentHandler {
 public:
  // Pending text that makes the next AppendMarkup write out first (characters).
  static constexpr size_t kFlushThreshold = 0x50000;

  // Writes to a part's write stream (referenced); null raises E_POINTER.
  explicit CPageMarkupRewriter(IPrintWriteStream* sink);
  // Writes to a sequential stream (referenced); null raises E_POINTER.
  explicit CPageMarkupRewriter(ISequentialStream* sink);
  CPageMarkupRewriter(const CPageMarkupRewriter&) = delete;
  CPageMarkupRewriter& operator=(const CPageMarkupRewriter&) = delete;

  // IUnknown: answers IUnknown and ISAXContentHandler, and
  // ISAXUtf8ContentHandler once CopyElementsInUtf8Except was called.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Takes the reader's tag positions when the content may be copied as it
  // stands (CopyContentFrom).
  HRESULT putDocumentLocator(ISAXLocator* locator) override;
  // ISAXContentHandler: S_OK, nothing written.
  HRESULT startDocument() override;
  HRESULT endDocument() override;
  HRESULT startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri,
                             int uriLength) override;
  HRESULT endPrefixMapping(const WCHAR* prefix, int prefixLength) override;
  // Count the element, and hand it to OnStartElement and OnEndElement.
  HRESULT startElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                       int localNameLength, const WCHAR* qName, int qNameLength,
                       ISAXAttributes* attributes) final;
  HRESULT endElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                     int localNameLength, const WCHAR* qName, int qNameLength) final;
  HRESULT characters(const WCHAR* chars, int length) override;
  HRESULT ignorableWhitespace(const WCHAR* chars, int length) override;
  HRESULT processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                int dataLength) override;
  HRESULT skippedEntity(const WCHAR* name, int nameLength) override;

  // ISAXUtf8ContentHandler: writes the markup CopyStartElement and
  // CopyEndElement would write for the element; S_FALSE for the elements
  // excepted (they come through startElement and endElement). While the
  // content is copied as it stands, they only count the elements (and
  // rename the page's resource block); the root's end comes through
  // endElement.
  HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count) override;
  HRESULT EndElementUtf8(const SaxUtf8Name& name) override;

  // Writes all pending text as UTF-8 and empties it, whatever the outcome:
  // S_OK when nothing is pending; E_FAIL when the conversion yields nothing,
  // E_OUTOFMEMORY; otherwise the sink's result (a sink that accepts no byte
  // while reporting success gives STG_E_WRITEFAULT).
  HRESULT Flush();

  // Characters produced but not yet written (bytes, for the elements copied
  // in UTF-8).
  size_t PendingLength() const { return pendingText.Length() + bytesUsed_; }

 protected:
  virtual ~CPageMarkupRewriter();

  // The element events under their qualified names: S_OK, nothing written,
  // unless a derived class overrides them.
  virtual HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes);
  virtual HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength);

  // The depth of the element whose event is under way: 1 for the root, 2
  // for its children, and so on; an element still counts in its end event.
  // Every element counts, those copied in UTF-8 too. 0 outside the events.
  size_t ElementDepth() const { return depth_; }
  // Whether that element is the root.
  bool IsRootElement() const { return depth_ == 1; }
  // Whether that element, named qName, is the page: the root FixedPage (a
  // FixedPage below it is content, copied as it stands).
  bool IsPageElement(const WCHAR* qName, size_t qNameLength) const;

  // Appends one event's text, flushing first when kFlushThreshold characters
  // are pending. Returns the flush's result when a flush happened (the text is
  // appended even then), E_OUTOFMEMORY when the text cannot be kept, else S_OK.
  HRESULT AppendMarkup(const CWideBuffer& text) { return AppendMarkup(text.Get(), text.Length()); }
  HRESULT AppendMarkup(const WCHAR* text, size_t length);

  // Runs build(CWideBuffer& markup) -> void or HRESULT for one event: the
  // markup it produced is appended only when it succeeds; CXDException and
  // allocation failures become the event's HRESULT. build only appends to
  // markup (which may hold earlier text). A flush that the text before the
  // event calls for happens once the event succeeded, as with AppendMarkup.
  template <class Build>
  HRESULT RunEvent(Build&& build) {
    if (eventInUse_) {
      // An event run inside another one's build: its text goes before the
      // outer event's (AppendMarkup places it).
      CWideBuffer local;
      HRESULT hr = CatchHresult([&] { return CallBuild(build, local); });
      if (FAILED(hr)) return hr;
      HRESULT appended = AppendMarkup(local);
      return FAILED(appended) ? appended : hr;
    }
    // The markup is built in place behind the pending text: no copy per event.
    eventStart_ = pendingText.Length();
    eventInUse_ = true;
    HRESULT hr = CatchHresult([&] {
      if (!pendingText.HasStorage()) pendingText.Reserve(kFlushThreshold);
      return CallBuild(build, pendingText);
    });
    eventInUse_ = false;
    return FinishEvent(hr);
  }

  // Element-writing conventions. Names are written as the parser reports
  // their qualified form; with RenameResources(true) the page's own
  // "FixedPage.Resources" (a child of the root) is written as
  // "Canvas.Resources" (for content wrapped in a Canvas).

  // Writes ">" when a start tag is left open, and marks it closed.
  void CloseOpenTag(CWideBuffer& out);
  // Writes "<name" and each attribute as ` name="escaped value"` (attributes
  // that cannot be read are skipped) and leaves the tag open, so that an
  // element without children can be closed with "/>". Closes a tag left open
  // first.
  void WriteStartTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes);
  // Writes "<name" only (closing a tag left open first) and leaves the tag open.
  void WriteStartTagName(CWideBuffer& out, const WCHAR* qName, size_t qNameLength);
  // Writes ` name="escaped value"`.
  static void WriteAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength, const WCHAR* value,
                             size_t valueLength);
  // "/>" when the element is the one whose start tag is still open, else
  // "</name>"; the tag is closed either way.
  void WriteEndTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength);
  // Whole copy events built from the helpers above.
  HRESULT CopyStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes);
  HRESULT CopyEndElement(const WCHAR* qName, size_t qNameLength);

  void RenameResources(bool on) { renameResources_ = on; }

  // Copying the page's content as it stands. Given the page's markup a
  // second time (`raw`, a read stream of its own from the start, held), a
  // rewriter whose root start event calls BeginContentCopy has everything
  // inside the root copied byte for byte from that stream, where the reader
  // reads the page's bytes as they stand (UTF-8): only the names of the
  // page's own FixedPage.Resources tags are written anew (RenameResources).
  // The parse still checks every element. Call before the parse; only for a
  // rewriter that copies everything inside the root unchanged (the elements
  // inside reach neither OnStartElement nor OnEndElement while copying).
  void CopyContentFrom(IPrintReadStream* raw) { raw_ = raw; }
  // In the root's start event, once its markup is produced (an open tag is
  // closed here): passes over the root's start tag in the second stream and
  // copies from there on. S_FALSE, and nothing changes, when there is no
  // second stream or the reader cannot say where the tag lies (another
  // encoding): the elements then come as usual. The content up to the
  // root's end tag is written before the root's OnEndElement is called.
  HRESULT BeginContentCopy();
  bool CopyingContent() const { return copyRaw_; }
  // Markup that moves into a part of another name: references relative to
  // partName (FontUri, ImageSource, Source, the profile of a ContextColor)
  // are written absolute, so that they still name the same parts. A
  // reference that would leave the package is written as it stands.
  void ResolveReferencesAgainst(const std::string& partName);
  // Writes what is pending, then `count` bytes as they stand (markup a
  // rewriter copies from its input unchanged). Results as Flush.
  HRESULT WriteThrough(const char* bytes, size_t count);
  // Offers the reader to hand over every element but those with these
  // qualified names in UTF-8, copied as CopyStartElement and CopyEndElement
  // copy them. Only for a rewriter whose own startElement and endElement
  // would copy those elements so, and that drops character data, white
  // space, processing instructions and prefix mappings (the reader then does
  // not report them). Call before the parse.
  void CopyElementsInUtf8Except(std::initializer_list<const char*> names);
  bool TagOpen() const { return tagOpen_; }
  // Qualified name of the element started last through startElement (after
  // renaming).
  const CWideBuffer& CurrentElement() const { return currentElement_; }

  // Markup produced but not yet written.
  CWideBuffer pendingText;

 private:
  template <class Build>
  static HRESULT CallBuild(Build& build, CWideBuffer& markup) {
    if constexpr (std::is_void_v<decltype(build(markup))>) {
      build(markup);
      return S_OK;
    } else {
      return build(markup);
    }
  }
  // The name to write for qName (renamed resources), and its length.
  const WCHAR* OutputName(const WCHAR* qName, size_t* length) const;
  HRESULT WriteBytes(const char* bytes, size_t count);
  // Writes pendingText[0..count) as UTF-8 and removes it, whatever the outcome
  // (results as Flush).
  HRESULT FlushFirst(size_t count);
  // Ends an in-place event whose build returned hr: drops its text when it
  // failed, else flushes the text before it when that reached the threshold.
  HRESULT FinishEvent(HRESULT hr);

  // UTF-8 copies. Room for n more bytes behind those pending (raises).
  char* ByteRoom(size_t n) {
    if (bytesCapacity_ - bytesUsed_ < n) GrowBytes(n);
    return bytes_ + bytesUsed_;
  }
  void GrowBytes(size_t n);
  // Converts pendingText behind the pending bytes and empties it.
  HRESULT MoveTextToBytes();
  // Whether the element is one the derived class writes itself; most names
  // are told apart by their length alone.
  static size_t QNameLength(const SaxUtf8Name& name) {
    return name.prefix ? name.prefixLength + 1 + name.localLength : name.localLength;
  }
  bool Excepted(const SaxUtf8Name& name) const {
    const size_t length = QNameLength(name);
    return (exceptedLengths_ >> (length < 63 ? length : 63) & 1) && ExceptedByName(name, length);
  }
  bool ExceptedByName(const SaxUtf8Name& name, size_t length) const;
  // Whether the name is written renamed (resources), its output length, and
  // the output name written at o (returns the end).
  bool Renamed(const SaxUtf8Name& name) const;
  static size_t OutputNameLength(const SaxUtf8Name& name, bool renamed);
  static char* PutOutputName(char* o, const SaxUtf8Name& name, bool renamed);
  template <class Build>
  HRESULT RunUtf8Event(Build&& build);
  void WriteStartTagUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count);
  // depth: how many elements were open before the end of this one.
  void WriteEndTagUtf8(const SaxUtf8Name& name, size_t depth);
  void AppendEscapedUtf8(const char* value, size_t length);

  // The content copied from raw_: the bytes up to `offset` are written
  // (write) or passed over.
  HRESULT MoveRawTo(uint64_t offset, bool write);
  // The tag of the event under way; E_UNEXPECTED when the reader cannot say.
  HRESULT TagBytes(uint64_t* begin, uint64_t* end);
  // Writes a FixedPage.Resources tag renamed: the bytes before its name
  // (`nameAt`: offset of the name), then the new name.
  HRESULT RenameRawTag(uint64_t nameAt);
  // Writes the content up to the root's end tag and stops copying.
  HRESULT EndContentCopy();

  std::atomic<LONG> refs_{1};
  CComPtr<IPrintWriteStream> printSink_;
  CComPtr<ISequentialStream> sequentialSink_;
  CUtf8Converter converter_;
  CWideBuffer currentElement_;
  size_t eventStart_ = 0;  // where the in-place event's text starts in pendingText
  bool eventInUse_ = false;
  bool tagOpen_ = false;
  bool renameResources_ = false;
  // The folder of ResolveReferencesAgainst's part ("/Documents/1/Pages/"),
  // empty when references are copied as they stand.
  std::string referenceFolder_;
  // The absolute form of an attribute's value when it holds a reference
  // relative to referenceFolder_ (false: copy it as it stands).
  bool AbsoluteReference(std::string_view name, std::string_view value, std::string* out) const;

  // Bytes of elements copied in UTF-8, written before pendingText.
  char* bytes_ = nullptr;
  size_t bytesUsed_ = 0;
  size_t bytesCapacity_ = 0;
  bool utf8Copies_ = false;
  std::vector<std::string> utf8Excepted_;  // qualified names
  uint64_t exceptedLengths_ = 0;           // bit n: a name of n bytes (63: or more)
  // The open elements of the parse (ElementDepth). StartElementUtf8 counted
  // the element that it hands on to startElement.
  size_t depth_ = 0;
  bool startCounted_ = false;
  // The element started last was copied in UTF-8, at openDepth_ elements
  // open (itself counted).
  bool currentIsUtf8_ = false;
  size_t openDepth_ = 0;

  CComPtr<IPrintReadStream> raw_;
  CComPtr<ISAXTagBytes> tags_;
  bool copyRaw_ = false;                  // the content is copied from raw_
  uint64_t rawAt_ = 0;                    // raw_'s position
  uint64_t rootBegin_ = 0;                // offset of the root's start tag
  uint64_t resourcesBegin_ = UINT64_MAX;  // offset of the last renamed resource start tag
  std::unique_ptr<char[]> rawBuffer_;
};

// Parses markup read from stream with the SAX reader into handler (both
// borrowed). Returns the parse's result (a handler's failure, the reader's
// fault code, the stream's read failure); E_POINTER for null arguments.
HRESULT ParseSaxStream(IPrintReadStream* stream, ISAXContentHandler* handler);
// Parses markup read from stream through rewriter with the SAX reader, then
// writes what the rewriter still holds (Flush). Returns the parse's result
// (a handler's failure, the reader's fault code, the stream's read failure),
// else the flush's; E_POINTER for null arguments. The rewriter is borrowed:
// the caller releases it, before closing the write stream.
HRESULT ParseMarkupStream(IPrintReadStream* stream, CPageMarkupRewriter* rewriter);
// The same over the content of a page part (IPartBase::GetStream).
HRESULT ParsePageMarkup(IPartBase* page, CPageMarkupRewriter* rewriter);
// A second read stream of `page` for CopyContentFrom (each GetStream reads
// from the start), or null: only for a part kept uncompressed, since a
// compressed one would be inflated a second time, which costs more than
// writing the elements anew.
CComPtr<IPrintReadStream> ContentCopyStream(IFixedPage* page);

// Calls visit(name, nameLength, value, valueLength) (lengths in characters,
// as size_t) for each attribute whose qualified name and value can be read,
// in order; none for null attributes. For the few elements a rewriter reads
// attribute by attribute (FixedPage).
template <class Visit>
void ForEachAttribute(ISAXAttributes* attributes, Visit&& visit) {
  int n = 0;
  if (!attributes || FAILED(attributes->getLength(&n))) return;
  for (int i = 0; i < n; ++i) {
    const WCHAR *name = nullptr, *value = nullptr;
    int nameLength = 0, valueLength = 0;
    if (FAILED(attributes->getQName(i, &name, &nameLength)) || !name) continue;
    if (FAILED(attributes->getValue(i, &value, &valueLength)) || !value) continue;
    visit(name, nameLength > 0 ? static_cast<size_t>(nameLength) : size_t{0}, value,
          valueLength > 0 ? static_cast<size_t>(valueLength) : size_t{0});
  }
}

// A FixedPage Width or Height (XPS units): *number is value[0..length) as
// TextToFloat reads it; returns whether that is a positive finite number.
bool ReadPageDimension(const WCHAR* value, size_t length, float* number);

// Appends the XML declaration a rewritten page part starts with.
void AppendXmlDeclaration(CWideBuffer& out);

// Rewrites `page` in place: opens its write stream, makes the rewriter with
// make(IPrintWriteStream* sink) (a new rewriter writing to sink, count 1; it
// may raise CXDException), parses the page's markup through it, releases it
// and closes the stream, also when the rewrite failed. Returns the first
// failure; E_POINTER for a null page or write stream.
template <class MakeRewriter>
HRESULT RewritePageInPlace(IFixedPage* page, MakeRewriter&& make) {
  if (!page) return E_POINTER;
  CComPtr<IPrintWriteStream> output;
  HRESULT hr = page->GetWriteStream(&output);
  if (FAILED(hr)) return hr;
  if (!output) return E_POINTER;
  CPageMarkupRewriter* rewriter = nullptr;
  hr = CatchHresult([&] { rewriter = make(output.Get()); });
  if (SUCCEEDED(hr)) {
    hr = ParsePageMarkup(page, rewriter);
    // The rewriter writes what it still holds before the stream closes.
    rewriter->Release();
  }
  const HRESULT closed = output->Close();
  return FAILED(hr) ? hr : closed;
}
