/*
 * Rewrites a page's XML markup as a SAX parser reports it and sends UTF-8 to a sink. Elements
 * arrive as UTF-16 events, built in pendingText, or as UTF-8 events, built in bytes_; the bytes
 * are output first, so waiting text is moved into them before more bytes are added. In a third
 * mode the root's content is copied from a second stream, and events serve for depth, positions
 * and the resource block's name. These paths share depth_ and tagOpen_. ParseMarkupStream drives a
 * parse and flushes the remainder.
 */
#include "framework/page_markup_rewriter.h"

#include "platform/text/utf_convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr WCHAR kFixedPageResources[] = u"FixedPage.Resources";
constexpr WCHAR kCanvasResources[] = u"Canvas.Resources";
constexpr size_t kFixedPageResourcesLength = sizeof kFixedPageResources / sizeof(WCHAR) - 1;
constexpr size_t kCanvasResourcesLength = sizeof kCanvasResources / sizeof(WCHAR) - 1;

bool SameName(const WCHAR* a, size_t aLength, const WCHAR* b, size_t bLength) {
  return aLength == bLength && std::memcmp(a, b, aLength * sizeof(WCHAR)) == 0;
}

// A negative length counts as zero; converted directly it would become a huge size_t.
size_t Count(int length) { return length > 0 ? static_cast<size_t>(length) : 0; }

constexpr char kFixedPageResources8[] = "FixedPage.Resources";
constexpr char kCanvasResources8[] = "Canvas.Resources";

inline bool NeedsEscape8(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

const char* EntityOf8(char c, size_t* length) {
  switch (c) {
    case '&': *length = 5; return "&amp;";
    case '<': *length = 4; return "&lt;";
    case '>': *length = 4; return "&gt;";
    case '"': *length = 6; return "&quot;";
    default: *length = 6; return "&apos;";
  }
}

// Copies n bytes (short names, mostly) without a call: overlapping word moves.
inline void CopySmall(char* o, const char* s, size_t n) {
  if (n >= 16) {
    std::memcpy(o, s, n);
  } else if (n >= 8) {
    // The two words overlap for n below 16: with n = 11 they cover bytes 0 to 7 and 3 to 10, so
    // exactly n bytes are written.
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(o, &a, 8);
    std::memcpy(o + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(o, &a, 4);
    std::memcpy(o + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) o[i] = s[i];
  }
}

// Copies value[0..length) to o up to the first byte that needs escaping and
// returns how many bytes that is. o must have room for length bytes: bytes
// beyond the returned count may be written too (the caller writes over
// them). The five characters are ASCII: no byte of a multi-byte sequence
// matches. Values are read in blocks, the last one overlapping the one
// before, so that short values need no byte loop.
inline size_t CopyUntilEscape8(const char* value, size_t length, char* o) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), apos = _mm_set1_epi8('\''),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  // Gives one bit per byte of v, bit 0 for the first, set where the byte is one of the five
  // characters; counting trailing zeros then yields the offset of the first hit.
  auto hits = [&](__m128i v) {
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, apos), _mm_cmpeq_epi8(v, lt)),
                                            _mm_cmpeq_epi8(v, gt)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  if (length >= 16) {
    size_t done = 0;
    for (; done + 16 <= length; done += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + done));
      // The whole block is stored before the test. With a hit at offset 5, the eleven bytes from
      // there on are scratch for the caller to overwrite.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + done), v);
      unsigned mask = hits(v);
      if (mask) return done + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (done == length) return length;
    // The last sixteen bytes; those before `done` are known to be plain.
    const size_t last = length - 16;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + last), v);
    // The shift drops the overlap. With length 20, done is 16 and last is 4, so shifting by 12
    // leaves the bits of bytes 16 to 19, and bit 0 stands for byte 16.
    unsigned mask = hits(v) >> (done - last);
    return mask ? done + static_cast<size_t>(__builtin_ctz(mask)) : length;
  }
  // Shorter values: the first and the last eight (or four) bytes, looked at
  // together; the bytes of the second block that overlap the first are plain
  // when the first has no hit.
  if (length >= 8) {
    uint64_t a, b;
    std::memcpy(&a, value, 8);
    std::memcpy(&b, value + length - 8, 8);
    std::memcpy(o, &a, 8);
    std::memcpy(o + length - 8, &b, 8);
    // a fills the low eight lanes and b the high eight, so bits 0 to 7 belong to the first block.
    // With length 10, a first hit in bit 14 becomes bit 6 after the shift and gives 10 - 8 + 6 =
    // 8.
    unsigned mask = hits(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a)));
    if (mask & 0xFF) return static_cast<size_t>(__builtin_ctz(mask));
    mask >>= 8;
    return mask ? length - 8 + static_cast<size_t>(__builtin_ctz(mask)) : length;
  }
  if (length >= 4) {
    uint32_t a, b;
    std::memcpy(&a, value, 4);
    std::memcpy(&b, value + length - 4, 4);
    std::memcpy(o, &a, 4);
    std::memcpy(o + length - 4, &b, 4);
    // The upper eight lanes are zero and match none of the five characters, so the mask has four
    // bits for each block and nothing above them.
    unsigned mask = hits(_mm_set_epi64x(0, static_cast<long long>(a | static_cast<uint64_t>(b) << 32)));
    if (mask & 0xF) return static_cast<size_t>(__builtin_ctz(mask));
    mask = mask >> 4 & 0xF;
    return mask ? length - 4 + static_cast<size_t>(__builtin_ctz(mask)) : length;
  }
#endif
  size_t done = 0;
  while (done < length && !NeedsEscape8(value[done])) {
    o[done] = value[done];
    ++done;
  }
  return done;
}

bool SameBytes(const char* a, size_t aLength, const char* b, size_t bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// CSequentialReadStream
// ---------------------------------------------------------------------------
CSequentialReadStream::CSequentialReadStream(IPrintReadStream* stream) : stream_(stream) {}

HRESULT CSequentialReadStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_ISequentialStream) return E_NOINTERFACE;
  *out = static_cast<ISequentialStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CSequentialReadStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CSequentialReadStream::Release() {
  LONG n = InterlockedDecrement(&refs_);
  // n keeps the new count because the object's own counter is gone after the delete.
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// Passes the read on to the wrapped stream. A caller may leave out the count; ReadBytes is still
// given somewhere to put it.
HRESULT CSequentialReadStream::Read(void* buffer, ULONG cb, ULONG* read) {
  if (!stream_) return E_POINTER;
  ULONG ignored = 0;
  return stream_->ReadBytes(buffer, cb, read ? read : &ignored);
}

HRESULT CSequentialReadStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// CPageMarkupRewriter
// ---------------------------------------------------------------------------
CPageMarkupRewriter::CPageMarkupRewriter(IPrintWriteStream* sink) : printSink_(sink) {
  // One constructor sets printSink_, the other sequentialSink_. Refusing null here lets WriteBytes
  // use the second whenever the first is null.
  if (!sink) Raise(E_POINTER);
}

CPageMarkupRewriter::CPageMarkupRewriter(ISequentialStream* sink) : sequentialSink_(sink) {
  if (!sink) Raise(E_POINTER);
}

CPageMarkupRewriter::~CPageMarkupRewriter() {
  // The last chance for pending markup. The result is lost here, so a caller that must know about
  // a failed write has to call Flush itself beforehand.
  Flush();
  std::free(bytes_);
}

HRESULT CPageMarkupRewriter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISAXContentHandler) {
    *out = static_cast<ISAXContentHandler*>(this);
  } else if (iid == IID_ISAXUtf8ContentHandler && utf8Copies_) {
    *out = static_cast<ISAXUtf8ContentHandler*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CPageMarkupRewriter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CPageMarkupRewriter::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CPageMarkupRewriter::putDocumentLocator(ISAXLocator* locator) {
  // The old locator is dropped even when the new one is null. Tag positions serve the raw copy
  // alone, so without raw_ no locator is kept.
  tags_.Release();
  if (locator && raw_) tags_.QueryFrom(locator);
  return S_OK;
}
HRESULT CPageMarkupRewriter::startDocument() { return S_OK; }
HRESULT CPageMarkupRewriter::endDocument() { return S_OK; }
HRESULT CPageMarkupRewriter::startPrefixMapping(const WCHAR*, int, const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::endPrefixMapping(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                          int qNameLength, ISAXAttributes* attributes) {
  // StartElementUtf8 has already counted an element that it handed on with S_FALSE; the flag keeps
  // it from being counted twice.
  if (startCounted_) {
    startCounted_ = false;
  } else {
    ++depth_;
  }
  if (copyRaw_) return S_OK;  // content, copied as it stands
  return OnStartElement(qName, Count(qNameLength), attributes);
}
HRESULT CPageMarkupRewriter::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                                        int qNameLength) {
  // Inside the copy an end event changes just the depth. At depth 1 the root itself ends, and the
  // copy is finished first so that the content precedes whatever OnEndElement writes.
  if (copyRaw_ && depth_ > 1) {
    --depth_;  // content, copied as it stands
    return S_OK;
  }
  HRESULT hr = copyRaw_ ? EndContentCopy() : S_OK;
  if (SUCCEEDED(hr)) hr = OnEndElement(qName, Count(qNameLength));
  // Lowered after OnEndElement, which therefore sees the depth its start event saw; OutputName
  // relies on this to rename both tags.
  if (depth_ > 0) --depth_;
  return hr;
}
HRESULT CPageMarkupRewriter::OnStartElement(const WCHAR*, size_t, ISAXAttributes*) { return S_OK; }
bool CPageMarkupRewriter::IsPageElement(const WCHAR* qName, size_t qNameLength) const {
  static constexpr WCHAR kFixedPage[] = u"FixedPage";
  return IsRootElement() && qName && SameName(qName, qNameLength, kFixedPage, sizeof kFixedPage / sizeof(WCHAR) - 1);
}
HRESULT CPageMarkupRewriter::OnEndElement(const WCHAR*, size_t) { return S_OK; }
HRESULT CPageMarkupRewriter::characters(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::ignorableWhitespace(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::processingInstruction(const WCHAR*, int, const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::skippedEntity(const WCHAR*, int) { return S_OK; }

HRESULT CPageMarkupRewriter::AppendMarkup(const WCHAR* text, size_t length) {
  if (eventInUse_) {
    // Called from an in-place event's build: the text goes before that
    // event's partial text, as if it had been appended before the event.
    HRESULT hr = S_OK;
    // Counts what precedes the event: the bytes and the earlier text. Once these are flushed, the
    // partial text begins at index 0.
    if (bytesUsed_ + eventStart_ >= kFlushThreshold) {
      hr = FlushFirst(eventStart_);
      eventStart_ = 0;
    }
    // Takes the partial text off, appends the piece and puts the partial back. With AB before the
    // event and cd built so far, the piece P gives ABPcd, and eventStart_ goes from 2 to 3.
    HRESULT appended = CatchHresult([&] {
      std::u16string partial(pendingText.Get() + eventStart_, pendingText.Length() - eventStart_);
      std::u16string piece(text, length);
      pendingText.Erase(static_cast<ptrdiff_t>(eventStart_), static_cast<ptrdiff_t>(partial.size()));
      pendingText.Append(piece.data(), piece.size());
      pendingText.Append(partial.data(), partial.size());
      eventStart_ += piece.size();
    });
    return FAILED(appended) ? appended : hr;
  }
  HRESULT hr = S_OK;
  // Flushing comes before the append, so the buffer may pass the threshold by one piece. A failed
  // flush does not stop the append; its error is returned afterwards.
  if (PendingLength() >= kFlushThreshold) hr = Flush();
  HRESULT appended = CatchHresult([&] {
    // Room for a whole flush at once: the text does not move as it grows.
    if (!pendingText.HasStorage()) pendingText.Reserve(kFlushThreshold);
    pendingText.Append(text, length);
  });
  return FAILED(appended) ? appended : hr;
}

// Ends an event built in place from eventStart_ on. On failure the partial text is cut off and
// what came before it stays. On success the earlier output is flushed once it has reached the
// threshold, while the event's own text stays pending.
HRESULT CPageMarkupRewriter::FinishEvent(HRESULT hr) {
  const size_t start = eventStart_;
  eventStart_ = 0;
  if (FAILED(hr)) {
    if (pendingText.Length() > start) {
      pendingText.Erase(static_cast<ptrdiff_t>(start), static_cast<ptrdiff_t>(pendingText.Length() - start));
    }
    return hr;
  }
  if (bytesUsed_ + start < kFlushThreshold) return hr;
  HRESULT flushed = FlushFirst(start);
  return FAILED(flushed) ? flushed : hr;
}

HRESULT CPageMarkupRewriter::Flush() {
  HRESULT hr = FlushFirst(pendingText.Length());
  eventStart_ = 0;
  return hr;
}

// Writes the byte buffer, then the first count units of the text. Both are discarded even when
// converting or writing fails, so a later flush does not repeat them, and the first error is
// returned.
HRESULT CPageMarkupRewriter::FlushFirst(size_t count) {
  // The bytes copied in UTF-8 come before all of pendingText.
  HRESULT hr = S_OK;
  if (bytesUsed_ > 0) {
    hr = WriteBytes(bytes_, bytesUsed_);
    bytesUsed_ = 0;
  }
  if (count == 0) return hr;
  const char* bytes = nullptr;
  size_t written = 0;
  HRESULT converted = converter_.Convert(pendingText.Get(), count, &bytes, &written);
  if (SUCCEEDED(hr)) hr = FAILED(converted) ? converted : WriteBytes(bytes, written);
  if (count == pendingText.Length()) {
    pendingText.Clear();
  } else {
    pendingText.Erase(0, static_cast<ptrdiff_t>(count));
  }
  return hr;
}

HRESULT CPageMarkupRewriter::WriteThrough(const char* bytes, size_t count) {
  // The bytes bypass the buffers, so what is pending must go out first or the output would be out
  // of order.
  HRESULT hr = Flush();
  if (FAILED(hr)) return hr;
  return WriteBytes(bytes, count);
}

// Writes every byte: a sink may accept fewer bytes than offered per call.
HRESULT CPageMarkupRewriter::WriteBytes(const char* bytes, size_t count) {
  while (count > 0) {
    // ULONG is 32 bits here, unlike the C library's unsigned long.
    constexpr size_t kMaxChunk = std::numeric_limits<ULONG>::max();
    ULONG chunk = static_cast<ULONG>(count > kMaxChunk ? kMaxChunk : count);
    ULONG written = 0;
    HRESULT hr = printSink_ ? printSink_->WriteBytes(bytes, chunk, &written)
                            : sequentialSink_->Write(bytes, chunk, &written);
    if (FAILED(hr)) return hr;
    // Success with zero bytes would loop forever, and a count above the chunk could make count
    // wrap around; both end as a write fault.
    if (written == 0 || written > chunk) return STG_E_WRITEFAULT;
    bytes += written;
    count -= written;
  }
  return S_OK;
}

const WCHAR* CPageMarkupRewriter::OutputName(const WCHAR* qName, size_t* length) const {
  // On return *length is the length of the output name. Depth 2 limits the renaming to a direct
  // child of the root, so a block of the same name deeper down keeps its name.
  if (renameResources_ && depth_ == 2 && SameName(qName, *length, kFixedPageResources, kFixedPageResourcesLength)) {
    *length = kCanvasResourcesLength;
    return kCanvasResources;
  }
  return qName;
}

// A start tag stays without its closing bracket until it is known what follows, so that an element
// with no content can end in the short form. Code that writes inside an element must call this
// first.
void CPageMarkupRewriter::CloseOpenTag(CWideBuffer& out) {
  if (tagOpen_) out.Append(u'>');
  tagOpen_ = false;
}

void CPageMarkupRewriter::WriteStartTagName(CWideBuffer& out, const WCHAR* qName, size_t qNameLength) {
  CloseOpenTag(out);
  const WCHAR* name = OutputName(qName, &qNameLength);
  out.Append(u'<');
  out.Append(name, qNameLength);
  // Stores the name as written, after renaming, because WriteEndTag compares it with an end name
  // that has gone through OutputName too.
  currentElement_.Assign(name, qNameLength);
  currentIsUtf8_ = false;
  tagOpen_ = true;
}

void CPageMarkupRewriter::WriteStartTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength,
                                        ISAXAttributes* attributes) {
  WriteStartTagName(out, qName, qNameLength);
  ForEachAttribute(attributes, [&](const WCHAR* name, size_t nameLength, const WCHAR* value, size_t valueLength) {
    std::string absolute;
    // References are resolved by the helper that the UTF-8 path uses, which costs two conversions
    // per attribute; with no folder set this is skipped.
    if (!referenceFolder_.empty() &&
        AbsoluteReference(xps_utf::Utf16ToUtf8(std::u16string_view(name, nameLength)),
                          xps_utf::Utf16ToUtf8(std::u16string_view(value, valueLength)), &absolute)) {
      const std::u16string wide = xps_utf::Utf8ToUtf16(absolute);
      WriteAttribute(out, name, nameLength, wide.data(), wide.size());
      return;
    }
    WriteAttribute(out, name, nameLength, value, valueLength);
  });
}

void CPageMarkupRewriter::ResolveReferencesAgainst(const std::string& partName) {
  // Keeps the folder with its closing slash: the part /Documents/1/Page.fpage gives /Documents/1/.
  // A part name that does not begin with a slash clears the folder, which switches the resolving
  // off.
  const size_t slash = partName.rfind('/');
  referenceFolder_ = slash == std::string::npos ? std::string() : partName.substr(0, slash + 1);
  if (referenceFolder_.empty() || referenceFolder_[0] != '/') referenceFolder_.clear();
}

// Turns a relative reference into an absolute part name and returns true, or returns false when
// the attribute is to stay as it is. With the folder /a/b/, an ImageSource of ../img/1.png drops b
// and becomes /a/img/1.png.
bool CPageMarkupRewriter::AbsoluteReference(std::string_view name, std::string_view value,
                                            std::string* out) const {
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  // Where in the value the reference lies: all of it, or a ContextColor's
  // profile (the word after "ContextColor ").
  std::string_view prefix;
  constexpr std::string_view kContextColor = "ContextColor ";
  if (value.substr(0, kContextColor.size()) == kContextColor) {
    prefix = kContextColor;
  } else if (name != "FontUri" && name != "ImageSource" && name != "Source") {
    return false;
  }
  std::string_view reference = value.substr(prefix.size());
  // The profile of a ContextColor ends at the first space, and what follows is put back unchanged.
  // A plain reference is taken whole, spaces included.
  const size_t space = prefix.empty() ? std::string_view::npos : reference.find(' ');
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : reference.substr(space);
  reference = reference.substr(0, space);
  // Absolute names, markup extensions ({StaticResource ...}) and URIs with
  // a scheme stay.
  if (reference.empty() || reference[0] == '/' || reference[0] == '{') return false;
  // A colon marks a scheme when it comes before the first slash, question mark or hash, so a/b:c
  // still counts as a relative path.
  const size_t schemeEnd = reference.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && reference[schemeEnd] == ':') return false;
  const size_t pathEnd = reference.find_first_of("?#");
  const std::string_view path = reference.substr(0, pathEnd);
  const std::string_view suffix = pathEnd == std::string_view::npos ? std::string_view() : reference.substr(pathEnd);
  std::vector<std::string_view> segments;
  // Adds the segments of one path, resolving dots. When last is set, a path ending in a slash, a
  // dot or two dots leaves an empty segment, which becomes the closing slash. Two dots with
  // nothing left to remove fail the whole call, and the attribute keeps its value.
  auto add = [&segments](std::string_view all, bool last) {
    size_t start = 0;
    for (;;) {
      const size_t slash = all.find('/', start);
      const std::string_view segment = all.substr(start, slash == std::string_view::npos ? slash : slash - start);
      const bool final = last && slash == std::string_view::npos;
      if (segment == "..") {
        if (segments.empty()) return false;
        segments.pop_back();
        if (final) segments.emplace_back();
      } else if (segment == ".") {
        if (final) segments.emplace_back();
      } else if (!segment.empty() || final) {
        segments.push_back(segment);
      }
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  };
  const std::string_view folder(referenceFolder_);
  // The folder goes in without its outer slashes. For a folder of just one slash, 1 - 2 wraps to a
  // huge count, which substr cuts down to the empty rest.
  if (!add(folder.substr(1, folder.size() - 2), false) || !add(path, true)) return false;
  out->assign(value.substr(0, prefix.size()));
  for (const std::string_view& segment : segments) {
    out->push_back('/');
    out->append(segment);
  }
  out->append(suffix);
  out->append(rest);
  return true;
}

void CPageMarkupRewriter::WriteAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength,
                                         const WCHAR* value, size_t valueLength) {
  AppendAttribute(out, name, nameLength, value, valueLength);
}

void CPageMarkupRewriter::WriteEndTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength) {
  const WCHAR* name = OutputName(qName, &qNameLength);
  // An open tag with the same written name means that nothing came between, so the short form will
  // do. A tag started in UTF-8 did not record its name in currentElement_ and gets a full end tag
  // here.
  if (tagOpen_ && !currentIsUtf8_ && SameName(name, qNameLength, currentElement_.Get(), currentElement_.Length())) {
    out.Append(u"/>", 2);
  } else {
    CloseOpenTag(out);
    out.Append(u"</", 2);
    out.Append(name, qNameLength);
    out.Append(u'>');
  }
  tagOpen_ = false;
}

HRESULT CPageMarkupRewriter::CopyStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) {
  return RunEvent([&](CWideBuffer& out) { WriteStartTag(out, qName, qNameLength, attributes); });
}

HRESULT CPageMarkupRewriter::CopyEndElement(const WCHAR* qName, size_t qNameLength) {
  return RunEvent([&](CWideBuffer& out) { WriteEndTag(out, qName, qNameLength); });
}

// ---------------------------------------------------------------------------
// Elements copied in UTF-8
// ---------------------------------------------------------------------------
void CPageMarkupRewriter::CopyElementsInUtf8Except(std::initializer_list<const char*> names) {
  utf8Excepted_.assign(names.begin(), names.end());
  exceptedLengths_ = 0;
  // Bit n stands for excepted names of length n, and bit 63 for longer ones too: lengths 6 and 17
  // set bits 6 and 17. A clear bit can rule a name out without comparing strings.
  for (const std::string& name : utf8Excepted_) exceptedLengths_ |= uint64_t{1} << std::min<size_t>(name.size(), 63);
  // Must be set before the parser asks for the UTF-8 interface, since QueryInterface refuses it
  // until then.
  utf8Copies_ = true;
}

void CPageMarkupRewriter::GrowBytes(size_t n) {
  // Room for a whole flush at once from the start: the bytes do not move as
  // they grow.
  size_t capacity = bytesCapacity_ ? bytesCapacity_ : kFlushThreshold + 0x10000;
  while (capacity - bytesUsed_ < n) {
    if (capacity > SIZE_MAX / 2) Raise(E_OUTOFMEMORY);
    capacity *= 2;
  }
  // realloc may move the block, so earlier pointers into bytes_ are invalid after this call. On
  // failure the old block stays intact and owned by bytes_.
  char* grown = static_cast<char*>(std::realloc(bytes_, capacity));
  if (!grown) Raise(E_OUTOFMEMORY);
  bytes_ = grown;
  bytesCapacity_ = capacity;
}

// Converts the waiting UTF-16 text and appends it to the byte buffer. Text left in place would
// come out after the elements that follow it, because bytes are written first. The text is dropped
// even if the conversion fails.
HRESULT CPageMarkupRewriter::MoveTextToBytes() {
  const char* bytes = nullptr;
  size_t count = 0;
  HRESULT hr = converter_.Convert(pendingText.Get(), pendingText.Length(), &bytes, &count);
  pendingText.Clear();
  if (FAILED(hr)) return hr;
  return CatchHresult([&] {
    std::memcpy(ByteRoom(count), bytes, count);
    bytesUsed_ += count;
  });
}

bool CPageMarkupRewriter::ExceptedByName(const SaxUtf8Name& name, size_t length) const {
  for (const std::string& excepted : utf8Excepted_) {
    // length covers the qualified name, prefix and colon included. Equal sizes keep the
    // comparisons below inside the excepted string: x:Key has 1 + 1 + 3 = 5 bytes.
    if (excepted.size() != length) continue;
    if (!name.prefix) {
      if (std::memcmp(excepted.data(), name.local, length) == 0) return true;
    } else if (std::memcmp(excepted.data(), name.prefix, name.prefixLength) == 0 &&
               excepted[name.prefixLength] == ':' &&
               std::memcmp(excepted.data() + name.prefixLength + 1, name.local, name.localLength) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

inline bool IsFixedPageResources(const SaxUtf8Name& name) {
  return !name.prefix && SameBytes(name.local, name.localLength, kFixedPageResources8, sizeof kFixedPageResources8 - 1);
}

// "prefix:local" at o; returns the end.
inline char* PutQName(char* o, const SaxUtf8Name& name) {
  if (name.prefix) {
    CopySmall(o, name.prefix, name.prefixLength);
    o += name.prefixLength;
    *o++ = ':';
  }
  CopySmall(o, name.local, name.localLength);
  return o + name.localLength;
}

}  // namespace

bool CPageMarkupRewriter::Renamed(const SaxUtf8Name& name) const {
  return renameResources_ && depth_ == 2 && IsFixedPageResources(name);
}

char* CPageMarkupRewriter::PutOutputName(char* o, const SaxUtf8Name& name, bool renamed) {
  if (renamed) {
    std::memcpy(o, kCanvasResources8, sizeof kCanvasResources8 - 1);
    return o + sizeof kCanvasResources8 - 1;
  }
  return PutQName(o, name);
}

size_t CPageMarkupRewriter::OutputNameLength(const SaxUtf8Name& name, bool renamed) {
  return renamed ? sizeof kCanvasResources8 - 1 : QNameLength(name);
}

// One element copied in UTF-8, with AppendMarkup's rule for the flush: what
// is pending is written first once it reached the threshold. A failed
// event's partial markup is dropped.
template <class Build>
HRESULT CPageMarkupRewriter::RunUtf8Event(Build&& build) {
  HRESULT hr = S_OK;
  // Flush empties both buffers, so text has to be moved just when no flush takes place. Either way
  // pendingText is empty before build adds bytes.
  if (PendingLength() >= kFlushThreshold) {
    hr = Flush();
  } else if (!pendingText.IsEmpty()) {
    HRESULT moved = MoveTextToBytes();
    if (FAILED(moved)) return moved;
  }
  const size_t start = bytesUsed_;
  HRESULT built = CatchHresult([&] { build(); });
  if (FAILED(built)) {
    bytesUsed_ = start;
    return built;
  }
  return hr;
}

HRESULT CPageMarkupRewriter::StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes,
                                              size_t count) {
  // Every element is counted here, those handed on to startElement too.
  ++depth_;
  if (copyRaw_) {
    // Content, copied as it stands: only the page's own resource block is
    // renamed.
    if (!Renamed(name)) return S_OK;
    uint64_t begin, end;
    HRESULT hr = TagBytes(&begin, &end);
    if (FAILED(hr)) return hr;
    // Remembered so that the end event can recognise an empty block, whose end reports this same
    // position.
    resourcesBegin_ = begin;
    return RenameRawTag(begin + 1);  // "<" and the name
  }
  if (Excepted(name)) {
    startCounted_ = true;
    return S_FALSE;
  }
  return RunUtf8Event([&] { WriteStartTagUtf8(name, attributes, count); });
}

HRESULT CPageMarkupRewriter::EndElementUtf8(const SaxUtf8Name& name) {
  if (copyRaw_) {
    // The root's end goes to endElement, which ends the copy.
    if (depth_ <= 1) return S_FALSE;
    // Asked before the depth falls: the block is renamed at depth 2 and would not be recognised at
    // 1.
    const bool renamed = Renamed(name);
    --depth_;
    if (!renamed) return S_OK;
    uint64_t begin, end;
    HRESULT hr = TagBytes(&begin, &end);
    if (FAILED(hr)) return hr;
    // An empty resource block ended with its start tag, renamed already.
    if (begin == resourcesBegin_) return S_OK;
    return RenameRawTag(begin + 2);  // "</" and the name
  }
  // endElement counts the elements handed on to it.
  if (Excepted(name)) return S_FALSE;
  const size_t depth = depth_;
  const HRESULT hr = RunUtf8Event([&] { WriteEndTagUtf8(name, depth); });
  // Lowered even if the event failed, so that the count keeps in step with the parser.
  if (depth_ > 0) --depth_;
  return hr;
}

void CPageMarkupRewriter::WriteStartTagUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes,
                                            size_t count) {
  const bool renamed = Renamed(name);
  // Two bytes besides the name: the bracket that may still be due for the previous tag, and the
  // one that opens this tag.
  char* o = ByteRoom(OutputNameLength(name, renamed) + 2);
  if (tagOpen_) *o++ = '>';
  *o++ = '<';
  o = PutOutputName(o, name, renamed);
  currentIsUtf8_ = true;
  tagOpen_ = true;
  openDepth_ = depth_;
  // The bytes are written through o; bytesUsed_ follows when the storage
  // grows, and at the end.
  std::string absolute;
  for (size_t i = 0; i < count; ++i) {
    SaxUtf8Attribute a = attributes[i];
    if (!a.name.local || !a.value) continue;
    if (!referenceFolder_.empty() &&
        AbsoluteReference(std::string_view(a.name.local, a.name.localLength), std::string_view(a.value, a.valueLength),
                          &absolute)) {
      a.value = absolute.data();
      a.valueLength = absolute.size();
    }
    // Room for the attribute as it stands; a value with bytes to escape
    // grows it further.
    const size_t need = QNameLength(a.name) + a.valueLength + 4;
    if (static_cast<size_t>(bytes_ + bytesCapacity_ - o) < need) {
      // GrowBytes measures free room from bytesUsed_, so it must be current before the call. The
      // block may move, which is why o is taken anew.
      bytesUsed_ = static_cast<size_t>(o - bytes_);
      o = ByteRoom(need);
    }
    *o++ = ' ';
    o = PutQName(o, a.name);
    *o++ = '=';
    *o++ = '"';
    size_t done = CopyUntilEscape8(a.value, a.valueLength, o);
    o += done;
    if (done < a.valueLength) {
      // The escaped rest is appended at bytesUsed_, so the position in o is stored first.
      // Afterwards o is fetched again with room for the closing quote, since the entities may have
      // used up what was reserved.
      bytesUsed_ = static_cast<size_t>(o - bytes_);
      AppendEscapedUtf8(a.value + done, a.valueLength - done);
      o = ByteRoom(1);
    }
    *o++ = '"';
  }
  bytesUsed_ = static_cast<size_t>(o - bytes_);
}

// value[0..length) starts with a byte that needs escaping.
void CPageMarkupRewriter::AppendEscapedUtf8(const char* value, size_t length) {
  // Measures first, so that the loop below needs one reservation. For an ampersand, a letter, a
  // less-than sign and a letter, growth is 4 + 3 = 7 and room for 11 bytes is taken.
  size_t growth = 0;
  for (size_t i = 0; i < length; ++i) {
    if (NeedsEscape8(value[i])) {
      size_t entityLength;
      EntityOf8(value[i], &entityLength);
      growth += entityLength - 1;
    }
  }
  char* o = ByteRoom(length + growth);
  size_t i = 0;
  while (i < length) {
    size_t entityLength;
    // value[i] needs escaping on each pass: the first byte by the precondition, later ones because
    // CopyUntilEscape8 stopped there.
    const char* entity = EntityOf8(value[i], &entityLength);
    std::memcpy(o, entity, entityLength);
    o += entityLength;
    ++i;
    // This may write up to length - i bytes, more than it returns. The reservation covers that,
    // since an entity is longer than its character.
    size_t done = CopyUntilEscape8(value + i, length - i, o);
    o += done;
    i += done;
  }
  bytesUsed_ = static_cast<size_t>(o - bytes_);
}

// An element ends at the depth its start tag was written at only when that
// tag is still open: no element came between, and it closes as "/>".
void CPageMarkupRewriter::WriteEndTagUtf8(const SaxUtf8Name& name, size_t depth) {
  if (tagOpen_ && currentIsUtf8_ && openDepth_ == depth) {
    char* o = ByteRoom(2);
    o[0] = '/';
    o[1] = '>';
    bytesUsed_ += 2;
    tagOpen_ = false;
    return;
  }
  const bool renamed = Renamed(name);
  char* o = ByteRoom(OutputNameLength(name, renamed) + 4);
  if (tagOpen_) *o++ = '>';
  *o++ = '<';
  *o++ = '/';
  o = PutOutputName(o, name, renamed);
  *o++ = '>';
  bytesUsed_ = static_cast<size_t>(o - bytes_);
  tagOpen_ = false;
}

// ---------------------------------------------------------------------------
// Content copied as it stands
// ---------------------------------------------------------------------------
HRESULT CPageMarkupRewriter::TagBytes(uint64_t* begin, uint64_t* end) {
  // Once copying, every tag the copy depends on must be known.
  return tags_ && tags_->GetTagBytes(begin, end) == S_OK ? S_OK : E_UNEXPECTED;
}

// Advances the second stream to offset, counted in bytes from its start, and writes the bytes
// passed over or drops them. The stream is read forwards, so an offset behind rawAt_ is an error.
HRESULT CPageMarkupRewriter::MoveRawTo(uint64_t offset, bool write) {
  if (offset < rawAt_) return E_UNEXPECTED;
  constexpr size_t kPiece = 64 * 1024;
  if (!rawBuffer_) {
    rawBuffer_.reset(new (std::nothrow) char[kPiece]);
    if (!rawBuffer_) return E_OUTOFMEMORY;
  }
  while (rawAt_ < offset) {
    // Does not ask beyond offset: a distance of 150000 bytes takes full reads of 65536 and 65536,
    // then one of 18928.
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(kPiece, offset - rawAt_));
    ULONG got = 0;
    HRESULT hr = raw_->ReadBytes(rawBuffer_.get(), want, &got);
    if (FAILED(hr)) return hr;
    // The second stream holds what the parser read: it cannot end sooner.
    if (got == 0 || got > want) return E_UNEXPECTED;
    if (write) {
      hr = WriteThrough(rawBuffer_.get(), got);
      if (FAILED(hr)) return hr;
    }
    rawAt_ += got;
  }
  return S_OK;
}

// Copies up to the name, writes the new name and skips the old one. The stream then stands right
// behind the name, and the rest of the tag goes out with the next copy.
HRESULT CPageMarkupRewriter::RenameRawTag(uint64_t nameAt) {
  HRESULT hr = MoveRawTo(nameAt, true);
  if (SUCCEEDED(hr)) hr = WriteThrough(kCanvasResources8, sizeof kCanvasResources8 - 1);
  if (SUCCEEDED(hr)) hr = MoveRawTo(nameAt + sizeof kFixedPageResources8 - 1, false);
  return hr;
}

HRESULT CPageMarkupRewriter::BeginContentCopy() {
  // S_FALSE means that no copy was begun and elements go on being handled one by one. The copy can
  // start at the root alone, and needs the second stream, tag positions and the UTF-8 handler.
  if (copyRaw_ || !raw_ || !tags_ || !utf8Copies_ || !IsRootElement()) return S_FALSE;
  uint64_t begin, end;
  if (tags_->GetTagBytes(&begin, &end) != S_OK) return S_FALSE;
  if (tagOpen_) {
    // The root's start tag must be complete in the output before raw content follows it.
    HRESULT hr = RunEvent([&](CWideBuffer& out) { CloseOpenTag(out); });
    if (FAILED(hr)) return hr;
  }
  // Skips the source up to the end of the root's start tag, so that the copy begins with the
  // content.
  HRESULT hr = MoveRawTo(end, false);
  if (FAILED(hr)) return hr;
  rootBegin_ = begin;
  copyRaw_ = true;
  // Only the names of the elements inside matter now.
  tags_->SetUtf8AttributesWanted(false);
  return S_OK;
}

HRESULT CPageMarkupRewriter::EndContentCopy() {
  // The content goes out up to the root's end tag (an empty root has none).
  uint64_t begin, end;
  HRESULT hr = TagBytes(&begin, &end);
  if (SUCCEEDED(hr) && begin != rootBegin_) hr = MoveRawTo(begin, true);
  // Cleared even on failure, so that later events take the ordinary path.
  copyRaw_ = false;
  if (tags_) tags_->SetUtf8AttributesWanted(true);
  return hr;
}

// Opens another stream on the page for the raw copy. The result is null when there is no page, its
// compression cannot be read, the part is compressed, or the stream cannot be opened.
CComPtr<IPrintReadStream> ContentCopyStream(IFixedPage* page) {
  CComPtr<IPrintReadStream> raw;
  EXpsCompressionOptions compression = Compression_Normal;
  if (page && SUCCEEDED(page->GetPartCompression(&compression)) && compression == Compression_NotCompressed &&
      FAILED(page->GetStream(&raw)))
    raw.Release();
  return raw;
}

// ---------------------------------------------------------------------------
// Parse driver
// ---------------------------------------------------------------------------
HRESULT ParseSaxStream(IPrintReadStream* stream, ISAXContentHandler* handler) {
  if (!stream || !handler) return E_POINTER;
  CComPtr<ISAXXMLReader> reader;
  HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  hr = reader->putContentHandler(handler);
  if (FAILED(hr)) return hr;
  CComPtr<ISequentialStream> adapter;
  adapter.Attach(new (std::nothrow) CSequentialReadStream(stream));
  if (!adapter) return E_OUTOFMEMORY;
  // The reader takes its source as a variant holding an IUnknown and asks that object for a stream
  // interface, which the adapter's QueryInterface answers.
  CComVariant input(static_cast<IUnknown*>(adapter.Get()));
  hr = reader->parse(input);
  // Detaches the handler whether or not the parse succeeded, so that the reader keeps no pointer
  // to it.
  reader->putContentHandler(nullptr);
  return hr;
}

HRESULT ParseMarkupStream(IPrintReadStream* stream, CPageMarkupRewriter* rewriter) {
  if (!stream || !rewriter) return E_POINTER;
  const HRESULT hr = ParseSaxStream(stream, rewriter);
  if (FAILED(hr)) return hr;
  // A finished parse can leave markup in the buffers. Flushing here returns its write errors,
  // which the destructor cannot do.
  return rewriter->Flush();
}

HRESULT ParsePageMarkup(IPartBase* page, CPageMarkupRewriter* rewriter) {
  if (!page || !rewriter) return E_POINTER;
  CComPtr<IPrintReadStream> stream;
  HRESULT hr = page->GetStream(&stream);
  if (FAILED(hr)) return hr;
  if (!stream) return E_POINTER;
  return ParseMarkupStream(stream, rewriter);
}

// Accepts positive finite numbers. The copy into text bounds the conversion to length characters,
// whatever follows them in value. number is written even when the result is false, so a caller
// must test the result before using it.
bool ReadPageDimension(const WCHAR* value, size_t length, float* number) {
  CWideBuffer text;
  text.Assign(value, length);
  *number = TextToFloat(text.Get());
  // Zero, negative numbers and NaN fail the first test, and infinity fails the second.
  return *number > 0 && std::isfinite(*number);
}

void AppendXmlDeclaration(CWideBuffer& out) { out.Append(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"); }
