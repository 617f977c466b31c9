#include "framework/page_markup_rewriter.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr WCHAR kFixedPageResources[] = u"FixedPage.Resources";
constexpr WCHAR kCanvasResources[] = u"Canvas.Resources";
constexpr size_t kFixedPageResourcesLength = sizeof kFixedPageResources / sizeof(WCHAR) - 1;
constexpr size_t kCanvasResourcesLength = sizeof kCanvasResources / sizeof(WCHAR) - 1;

bool SameName(const WCHAR* a, size_t aLength, const WCHAR* b, size_t bLength) {
  return aLength == bLength && std::memcmp(a, b, aLength * sizeof(WCHAR)) == 0;
}

size_t Count(int length) { return length > 0 ? static_cast<size_t>(length) : 0; }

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
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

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
  if (!sink) Raise(E_POINTER);
}

CPageMarkupRewriter::CPageMarkupRewriter(ISequentialStream* sink) : sequentialSink_(sink) {
  if (!sink) Raise(E_POINTER);
}

CPageMarkupRewriter::~CPageMarkupRewriter() { Flush(); }

HRESULT CPageMarkupRewriter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_ISAXContentHandler) return E_NOINTERFACE;
  *out = static_cast<ISAXContentHandler*>(this);
  AddRef();
  return S_OK;
}

ULONG CPageMarkupRewriter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CPageMarkupRewriter::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CPageMarkupRewriter::putDocumentLocator(ISAXLocator*) { return S_OK; }
HRESULT CPageMarkupRewriter::startDocument() { return S_OK; }
HRESULT CPageMarkupRewriter::endDocument() { return S_OK; }
HRESULT CPageMarkupRewriter::startPrefixMapping(const WCHAR*, int, const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::endPrefixMapping(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int,
                                          ISAXAttributes*) {
  return S_OK;
}
HRESULT CPageMarkupRewriter::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  return S_OK;
}
HRESULT CPageMarkupRewriter::characters(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::ignorableWhitespace(const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::processingInstruction(const WCHAR*, int, const WCHAR*, int) { return S_OK; }
HRESULT CPageMarkupRewriter::skippedEntity(const WCHAR*, int) { return S_OK; }

HRESULT CPageMarkupRewriter::AppendMarkup(const WCHAR* text, size_t length) {
  if (eventInUse_) {
    // Called from an in-place event's build: the text goes before that
    // event's partial text, as if it had been appended before the event.
    HRESULT hr = S_OK;
    if (eventStart_ >= kFlushThreshold) {
      hr = FlushFirst(eventStart_);
      eventStart_ = 0;
    }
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
  if (pendingText.Length() >= kFlushThreshold) hr = Flush();
  HRESULT appended = CatchHresult([&] {
    // Room for a whole flush at once: the text does not move as it grows.
    if (!pendingText.HasStorage()) pendingText.Reserve(kFlushThreshold);
    pendingText.Append(text, length);
  });
  return FAILED(appended) ? appended : hr;
}

HRESULT CPageMarkupRewriter::FinishEvent(HRESULT hr) {
  const size_t start = eventStart_;
  eventStart_ = 0;
  if (FAILED(hr)) {
    if (pendingText.Length() > start) {
      pendingText.Erase(static_cast<ptrdiff_t>(start), static_cast<ptrdiff_t>(pendingText.Length() - start));
    }
    return hr;
  }
  if (start < kFlushThreshold) return hr;
  HRESULT flushed = FlushFirst(start);
  return FAILED(flushed) ? flushed : hr;
}

HRESULT CPageMarkupRewriter::Flush() {
  HRESULT hr = FlushFirst(pendingText.Length());
  eventStart_ = 0;
  return hr;
}

HRESULT CPageMarkupRewriter::FlushFirst(size_t count) {
  if (count == 0) return S_OK;
  const char* bytes = nullptr;
  size_t written = 0;
  HRESULT hr = converter_.Convert(pendingText.Get(), count, &bytes, &written);
  if (SUCCEEDED(hr)) hr = WriteBytes(bytes, written);
  if (count == pendingText.Length()) {
    pendingText.Clear();
  } else {
    pendingText.Erase(0, static_cast<ptrdiff_t>(count));
  }
  return hr;
}

// Writes every byte: a sink may accept fewer bytes than offered per call.
HRESULT CPageMarkupRewriter::WriteBytes(const char* bytes, size_t count) {
  while (count > 0) {
    ULONG chunk = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    ULONG written = 0;
    HRESULT hr = printSink_ ? printSink_->WriteBytes(bytes, chunk, &written)
                            : sequentialSink_->Write(bytes, chunk, &written);
    if (FAILED(hr)) return hr;
    if (written == 0 || written > chunk) return STG_E_WRITEFAULT;
    bytes += written;
    count -= written;
  }
  return S_OK;
}

const WCHAR* CPageMarkupRewriter::OutputName(const WCHAR* qName, size_t* length) const {
  if (renameResources_ && SameName(qName, *length, kFixedPageResources, kFixedPageResourcesLength)) {
    *length = kCanvasResourcesLength;
    return kCanvasResources;
  }
  return qName;
}

void CPageMarkupRewriter::CloseOpenTag(CWideBuffer& out) {
  if (tagOpen_) out.Append(u'>');
  tagOpen_ = false;
}

void CPageMarkupRewriter::WriteStartTagName(CWideBuffer& out, const WCHAR* qName, size_t qNameLength) {
  CloseOpenTag(out);
  const WCHAR* name = OutputName(qName, &qNameLength);
  out.Append(u'<');
  out.Append(name, qNameLength);
  currentElement_.Assign(name, qNameLength);
  tagOpen_ = true;
}

void CPageMarkupRewriter::WriteStartTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength,
                                        ISAXAttributes* attributes) {
  WriteStartTagName(out, qName, qNameLength);
  int n = 0;
  if (!attributes || FAILED(attributes->getLength(&n))) return;
  for (int i = 0; i < n; ++i) {
    const WCHAR *name = nullptr, *value = nullptr;
    int nameLength = 0, valueLength = 0;
    if (FAILED(attributes->getQName(i, &name, &nameLength)) || !name) continue;
    if (FAILED(attributes->getValue(i, &value, &valueLength)) || !value) continue;
    WriteAttribute(out, name, Count(nameLength), value, Count(valueLength));
  }
}

void CPageMarkupRewriter::WriteAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength,
                                         const WCHAR* value, size_t valueLength) {
  AppendAttribute(out, name, nameLength, value, valueLength);
}

void CPageMarkupRewriter::WriteEndTag(CWideBuffer& out, const WCHAR* qName, size_t qNameLength) {
  const WCHAR* name = OutputName(qName, &qNameLength);
  if (tagOpen_ && SameName(name, qNameLength, currentElement_.Get(), currentElement_.Length())) {
    out.Append(u"/>", 2);
  } else {
    CloseOpenTag(out);
    out.Append(u"</", 2);
    out.Append(name, qNameLength);
    out.Append(u'>');
  }
  tagOpen_ = false;
}

HRESULT CPageMarkupRewriter::CopyStartElement(const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) {
  return RunEvent([&](CWideBuffer& out) { WriteStartTag(out, qName, Count(qNameLength), attributes); });
}

HRESULT CPageMarkupRewriter::CopyEndElement(const WCHAR* qName, int qNameLength) {
  return RunEvent([&](CWideBuffer& out) { WriteEndTag(out, qName, Count(qNameLength)); });
}

// ---------------------------------------------------------------------------
// Parse driver
// ---------------------------------------------------------------------------
HRESULT ParseMarkupStream(IPrintReadStream* stream, CPageMarkupRewriter* rewriter) {
  if (!stream || !rewriter) return E_POINTER;
  CComPtr<ISAXXMLReader> reader;
  HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  hr = reader->putContentHandler(rewriter);
  if (FAILED(hr)) return hr;
  CComPtr<ISequentialStream> adapter;
  adapter.Attach(new (std::nothrow) CSequentialReadStream(stream));
  if (!adapter) return E_OUTOFMEMORY;
  CComVariant input(static_cast<IUnknown*>(adapter.Get()));
  hr = reader->parse(input);
  reader->putContentHandler(nullptr);
  if (FAILED(hr)) return hr;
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
