/*
 * Turns the SAX events of a page or resource dictionary into calls on the converter library. The
 * constructor loads the library and resolves its exports, and Feed then parses a stream with the
 * feeder itself as the handler. UTF-16 and UTF-8 events are both brought to zero-terminated 8-bit
 * names and meet in StartNamed, Attribute and EndNamed. Those share two pieces of state:
 * justStarted_, which selects the kind of end call, and the pending dictionary source, which
 * EndNamed follows by running a second feeder on the same converter context.
 */
#include "filters/rip/converter_feeder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "filters/rip/resource_callbacks.h"
#include "framework/page_markup_rewriter.h"
#include "framework/xd_exception.h"
#include "platform/system/spooler.h"
#include "platform/text/utf_convert.h"

using xps_utf::Utf16ToUtf8;
using xps_utf::Utf8ToUtf16;

namespace {

constexpr size_t kMaxPath = 260;

// UTF-8 (the 8-bit text of this system) of a UTF-16 text.
void ToNarrow(const WCHAR* text, size_t length, std::string* out) {
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four of the six
  // set aside for it. The second resize cuts the text to the length actually written.
  out->resize(length * 3);
  out->resize(Utf16ToUtf8(text, length, &(*out)[0]));
}

// Comparisons with a literal, the length first (most names differ in it).
template <size_t N>
bool Is(const CZText& text, const char (&literal)[N]) {
  // N counts the literal's terminating zero, so "Source" has N 7 and six bytes are compared.
  return text.size() == N - 1 && std::memcmp(text.c_str(), literal, N - 1) == 0;
}

template <size_t N>
bool EndsWith(const CZText& text, const char (&tail)[N]) {
  // The length test comes first because the subtraction would otherwise point before the start of
  // a shorter text. A prefixed name matches by its tail as well.
  return text.size() >= N - 1 && std::memcmp(text.c_str() + text.size() - (N - 1), tail, N - 1) == 0;
}

// A name without a prefix is its local name, which the reader hands over
// zero-terminated: it is used where it stands.
void SetName(const SaxUtf8Name& name, CZText* out) {
  if (!name.prefix) {
    out->Refer(name.local, name.localLength);
    return;
  }
  // Room adds space for the terminating zero itself: prefix x and local name Key ask for five
  // bytes.
  char* p = out->Room(name.prefixLength + 1 + name.localLength);
  std::memcpy(p, name.prefix, name.prefixLength);
  p[name.prefixLength] = ':';
  std::memcpy(p + name.prefixLength + 1, name.local, name.localLength);
}

}  // namespace

// Drops the old contents, as Room's callers write the whole text anew; text passed to Set must
// therefore not lie in this buffer. The n + 1 leaves space for the terminator: from 256 bytes, a
// text of 256 grows the buffer to 512 and one of 1000 to 1001. The new block is allocated before
// the old one is released, so a failed allocation leaves the object unchanged.
void CZText::Grow(size_t n) {
  size_t capacity = std::max(2 * capacity_, n + 1);
  std::unique_ptr<char[]> data(new char[capacity]);
  data_ = std::move(data);
  capacity_ = capacity;
}

HMODULE LoadMakerModule(const WCHAR* name) {
  // The spooler call counts its buffer in bytes, hence a byte array sized for kMaxPath wide
  // characters.
  BYTE folder[kMaxPath * sizeof(WCHAR)] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, folder, sizeof folder, &needed)) return nullptr;
  std::u16string path(reinterpret_cast<const WCHAR*>(folder));
  path += kMakerSubfolder;
  // This changes the DLL search path of the whole process, and it stays changed after the return.
  // It lets the module, and the libraries it depends on, be found in the maker's folder.
  if (!SetDllDirectoryW(path.c_str())) return nullptr;
  return LoadLibraryW(name);
}

CConverterFeeder::CConverterFeeder(bool pageMode, IFixedPage* page, const PageDeviceParams& device,
                                   void* printerControl, void* converterContext,
                                   const std::u16string& printerName, ULONG jobId, const std::atomic<LONG>* stop)
    : page_(page),
      pageMode_(pageMode),
      device_(device),
      printerControl_(printerControl),
      converterContext_(converterContext),
      jobId_(jobId),
      stop_(stop) {
  converterModule_ = LoadMakerModule(kConverterModuleName);
  if (converterModule_) {
    startElem_ = reinterpret_cast<PFN_XPSStartElem>(GetProcAddress(converterModule_, "XPSStartElem"));
    readAtt_ = reinterpret_cast<PFN_XPSReadAtt>(GetProcAddress(converterModule_, "XPSReadAtt"));
    endElem_ = reinterpret_cast<PFN_XPSEndElem>(GetProcAddress(converterModule_, "XPSEndElem"));
    endCurElem_ = reinterpret_cast<PFN_XPSEndCurElem>(GetProcAddress(converterModule_, "XPSEndCurElem"));
    setConvResApi_ = reinterpret_cast<PFN_XpsSetConvResAPI>(GetProcAddress(converterModule_, "XpsSetConvResAPI"));
    setPageDevice_ = reinterpret_cast<PFN_XpsSetPageDevice>(GetProcAddress(converterModule_, "XpsSetPageDevice"));
  }
  // One missing export is enough to make the feeder unusable; Feed then returns E_FAIL before any
  // of these pointers is called.
  ready_ = startElem_ && readAtt_ && endElem_ && endCurElem_ && setConvResApi_ && setPageDevice_;
  if (pageMode_ && !printerName.empty()) {
    // OpenPrinterW takes a non-const name, so it gets a copy, cut to 255 characters.
    std::u16string name = printerName.substr(0, 255);
    // Failing to open the printer does not fail the feeder: JobDeleted answers false without a
    // handle, and the page is converted without that check.
    if (!OpenPrinterW(&name[0], &printer_, nullptr)) printer_ = nullptr;
  }
}

CConverterFeeder::~CConverterFeeder() {
  if (converterModule_) FreeLibrary(converterModule_);
  if (printer_) ClosePrinter(printer_);
}

HRESULT CConverterFeeder::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Both base interfaces derive from IUnknown, so the identity pointer has to come from one fixed
  // base, the same at each query.
  if (iid == IID_IUnknown || iid == IID_ISAXContentHandler) {
    *out = static_cast<ISAXContentHandler*>(this);
  } else if (iid == IID_ISAXUtf8ContentHandler) {
    *out = static_cast<ISAXUtf8ContentHandler*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CConverterFeeder::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CConverterFeeder::Release() {
  // The count is kept in a local because the member is gone once the object has deleted itself.
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CConverterFeeder::Feed(IPrintReadStream* stream) {
  if (!stream) return E_POINTER;
  if (!ready_) return E_FAIL;
  return ParseSaxStream(stream, static_cast<ISAXContentHandler*>(this));
}

HRESULT CConverterFeeder::startDocument() {
  // A dictionary is fed into the context of a page already under way, whose callbacks and device
  // values were announced by the page's own feeder.
  if (!pageMode_) return S_OK;
  setConvResApi_(converterContext_, page_, reinterpret_cast<void*>(&GetXPSFontData),
                 reinterpret_cast<void*>(&GetXPSICCData), reinterpret_cast<void*>(&GetXPSImageData), nullptr, nullptr);
  const PageDeviceParams& d = device_;
  setPageDevice_(converterContext_, 1, 1, d.width, d.height, 0, 0, d.width, d.height, d.resolutionX, d.resolutionY,
                 d.rotationCode, 0, 4, 100, d.height, d.height, d.planeKind, d.planes, d.bitsPerPixel);
  return S_OK;
}

[[gnu::always_inline]] inline HRESULT CConverterFeeder::StartNamed(const CZText& name) {
  // The converter reports a refusal as 0; the E_FAIL made from it goes back to the parser as the
  // handler's result.
  if (startElem_(name.c_str(), converterContext_) == 0) return E_FAIL;
  justStarted_ = true;
  return S_OK;
}

[[gnu::always_inline]] inline HRESULT CConverterFeeder::Attribute(const CZText& element, const CZText& name,
                                                                const char* value, size_t valueLength) {
  int32_t accepted;
  if (Is(name, "UnicodeString")) {
    // The glyph text reaches the converter as UTF-16, unchanged.
    wide_.resize(valueLength);
    // UTF-16 never needs more units than UTF-8 has bytes (a four-byte sequence becomes two units),
    // so valueLength units are enough before the text is cut to its real length.
    wide_.resize(Utf8ToUtf16(value, valueLength, &wide_[0]));
    accepted = readAtt_(name.c_str(), wide_.c_str(), converterContext_);
  } else {
    value_.Set(value, valueLength);
    accepted = readAtt_(name.c_str(), value_.c_str(), converterContext_);
  }
  if (accepted == 0) return E_FAIL;
  // The reference is only noted here. Following it now would send the dictionary's elements to the
  // converter while this element is still receiving attributes, so EndNamed does it. The source is
  // copied because it is needed after this event.
  if (Is(name, "Source") && Is(element, "ResourceDictionary")) {
    dictionaryPending_ = true;
    dictionarySource_.assign(value, valueLength);
  }
  return S_OK;
}

HRESULT CConverterFeeder::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength,
                                       ISAXAttributes* attributes) {
  if (!qName || !attributes) return E_POINTER;
  if (qNameLength < 1) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    ToNarrow(qName, static_cast<size_t>(qNameLength), &narrow_);
    // A copy is needed: narrow_ is overwritten by each attribute name below, while Attribute still
    // compares against the element name.
    name_.Set(narrow_.data(), narrow_.size());
    HRESULT hr = StartNamed(name_);
    if (FAILED(hr)) return hr;
    int count = 0;
    hr = attributes->getLength(&count);
    if (FAILED(hr)) return hr;
    std::string utf8Value;
    for (int i = count - 1; i >= 0; --i) {
      const WCHAR* attributeName = nullptr;
      const WCHAR* value = nullptr;
      int nameLength = 0, valueLength = 0;
      hr = attributes->getQName(i, &attributeName, &nameLength);
      if (FAILED(hr) || FAILED(attributes->getValue(i, &value, &valueLength))) continue;
      ToNarrow(attributeName, static_cast<size_t>(nameLength), &narrow_);
      attributeName_.Set(narrow_.data(), narrow_.size());
      ToNarrow(value, static_cast<size_t>(valueLength), &utf8Value);
      HRESULT r = Attribute(name_, attributeName_, utf8Value.data(), utf8Value.size());
      if (FAILED(r)) return r;
    }
    return hr;
  });
}

HRESULT CConverterFeeder::StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes,
                                           size_t count) {
  return CatchHresult([&]() -> HRESULT {
    // An unprefixed name stays in the parser's memory, so name_ is used within this event and set
    // again by the next one.
    SetName(name, &name_);
    if (name_.size() == 0) return E_INVALIDARG;
    HRESULT hr = StartNamed(name_);
    if (FAILED(hr)) return hr;
    // Attributes go to the converter from the last written to the first.
    for (size_t i = count; i-- > 0;) {
      SetName(attributes[i].name, &attributeName_);
      hr = Attribute(name_, attributeName_, attributes[i].value, attributes[i].valueLength);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT CConverterFeeder::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength) {
  if (!qName) return E_POINTER;
  return CatchHresult([&] {
    ToNarrow(qName, static_cast<size_t>(qNameLength), &narrow_);
    name_.Set(narrow_.data(), narrow_.size());
    return EndNamed(name_);
  });
}

HRESULT CConverterFeeder::EndElementUtf8(const SaxUtf8Name& name) {
  return CatchHresult([&] {
    SetName(name, &name_);
    return EndNamed(name_);
  });
}

// For an element A holding an empty B, the end of B follows its start directly and goes to
// endCurElem_; that clears justStarted_, so the end of A goes to endElem_ by name. The converter
// hears of the end before the cancellation tests, and a cancellation takes precedence over a
// refusal.
[[gnu::always_inline]] inline HRESULT CConverterFeeder::EndNamed(const CZText& name) {
  // An end right after a start (no child element between) is the end of the
  // element started last: the parser matches end tags to start tags.
  const int32_t result = justStarted_ ? endCurElem_(converterContext_) : endElem_(name.c_str(), converterContext_);
  // A job being deleted stops the page at the end of an image brush (the
  // expensive elements).
  if (EndsWith(name, "ImageBrush") && JobDeleted()) return E_PRINT_CANCELLED;
  // Relaxed order is enough because the flag stands alone: no other data is read on the strength
  // of it.
  if (stop_ && stop_->load(std::memory_order_relaxed)) return E_PRINT_CANCELLED;
  if (result == 0) {
    justStarted_ = false;
    return E_FAIL;
  }
  // The converter has already been told that the referring element ended, so the dictionary's
  // elements follow it and are not nested in it. The pending mark is cleared first, so one
  // reference is followed once.
  if (dictionaryPending_ && Is(name, "ResourceDictionary")) {
    dictionaryPending_ = false;
    HRESULT hr = FollowDictionary();
    if (hr == E_INVALIDARG || hr == E_POINTER) return hr;
    // A dictionary that cannot be read leaves its references unresolved;
    // a converter refusal or a cancellation fails the page.
    if (hr == E_FAIL || hr == E_PRINT_CANCELLED) return hr;
  }
  justStarted_ = false;
  return S_OK;
}

bool CConverterFeeder::JobDeleted() {
  if (!printer_) return false;
  DWORD needed = 0;
  // Called without a buffer just to learn the size, so its failure is expected and the result is
  // not looked at.
  GetJobW(printer_, jobId_, 1, nullptr, 0, &needed);
  // A job that can no longer be queried leaves needed at 0, which counts as not deleted.
  if (needed < sizeof(JOB_INFO_1W)) return false;
  // The size reported covers the structure and the strings stored behind it, so it is larger than
  // JOB_INFO_1W alone.
  std::vector<BYTE> buffer(needed, 0);
  if (!GetJobW(printer_, jobId_, 1, buffer.data(), needed, &needed)) return false;
  const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  return (job->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
}

HRESULT CConverterFeeder::FollowDictionary() {
  if (dictionarySource_.empty()) return E_INVALIDARG;
  if (!page_) return E_POINTER;
  std::u16string source = Utf8ToUtf16(dictionarySource_);
  CComPtr<IUnknown> part;
  HRESULT hr = page_->GetPagePart(source.c_str(), &part);
  if (FAILED(hr)) return hr;
  CComPtr<IPartResourceDictionary> dictionary;
  // Fails if the part named by the source is not a resource dictionary; EndNamed decides which of
  // these errors fail the page.
  hr = dictionary.QueryFrom(part);
  if (FAILED(hr)) return hr;
  CComPtr<IPrintReadStream> stream;
  hr = dictionary->GetStream(&stream);
  if (FAILED(hr)) return hr;
  CComPtr<CConverterFeeder> feeder;
  // The new feeder starts with a count of 1, which Attach takes over without adding another; the
  // smart pointer's release then deletes it on return.
  feeder.Attach(new (std::nothrow)
                    CConverterFeeder(false, page_, PageDeviceParams(), printerControl_, converterContext_, u"", 0, stop_));
  if (!feeder) return E_OUTOFMEMORY;
  // Runs the whole nested parse before returning, so its converter calls come between the
  // referring element's end and this feeder's next event. The nested feeder has its own names and
  // justStarted_, which leaves the state here untouched.
  return feeder->Feed(stream);
}
