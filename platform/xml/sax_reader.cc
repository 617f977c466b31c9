#include "platform/xml/sax_reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/xml/sax_utf8.h"
#include "platform/xml/xml_parser.h"
#include "platform/xml/xml_utf.h"

namespace xmlimpl {
namespace {

const WCHAR kEmpty[] = u"";
const WCHAR kCdata[] = u"CDATA";
constexpr int kCdataLength = 5;
constexpr size_t kUriCacheSize = 32;

inline size_t Len(const xmlChar* s) { return s ? std::strlen(reinterpret_cast<const char*>(s)) : 0; }
inline const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// One reported attribute; the texts point into the reader's event arena.
struct AttrRecord {
  const WCHAR* uri;
  int uriLength;
  const WCHAR* local;
  int localLength;
  const WCHAR* qname;
  int qnameLength;
  const WCHAR* value;
  int valueLength;
};

bool SameText(const WCHAR* a, int aLength, const WCHAR* b, int bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength * sizeof(WCHAR)) == 0);
}

// Tells, for a start tag holding both namespace declarations and other
// attributes, the order they were written in: true marks a declaration.
// libxml2 hands the two kinds over separately; the raw tag is still in the
// input buffer (it ends at the parser's position and starts at the last '<',
// which cannot occur inside a tag). Returns false when the tag cannot be read
// back consistently, and the caller falls back to declarations first.
bool ReadAttributeOrder(xmlParserCtxtPtr ctxt, int namespaces, int attributes, std::vector<bool>* order) {
  order->clear();
  if (!ctxt->input || !ctxt->input->base || !ctxt->input->cur) return false;
  const char* base = Chars(ctxt->input->base);
  const char* end = Chars(ctxt->input->cur);
  const char* p = end;
  while (p > base && *p != '<') --p;
  if (*p != '<') return false;
  ++p;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (p < end && !isSpace(*p)) ++p;  // element name
  int seenNs = 0, seenAttr = 0;
  while (p < end) {
    while (p < end && isSpace(*p)) ++p;
    if (p >= end || *p == '/' || *p == '>') break;
    const char* name = p;
    while (p < end && *p != '=' && !isSpace(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    bool isDecl = (nameLength == 5 && std::memcmp(name, "xmlns", 5) == 0) ||
                  (nameLength > 6 && std::memcmp(name, "xmlns:", 6) == 0);
    while (p < end && *p != '\'' && *p != '"') ++p;
    if (p >= end) return false;
    char quote = *p++;
    while (p < end && *p != quote) ++p;
    if (p >= end) return false;
    ++p;
    order->push_back(isDecl);
    (isDecl ? seenNs : seenAttr)++;
  }
  return seenNs == namespaces && seenAttr == attributes;
}

class CSaxReader;

// The attributes of the start tag being reported; lives inside the reader.
class CSaxAttributes final : public ISAXAttributes {
 public:
  explicit CSaxAttributes(IUnknown* owner) : owner_(owner) {}
  std::vector<AttrRecord> records;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISAXAttributes) return E_NOINTERFACE;
    *out = static_cast<ISAXAttributes*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  HRESULT getLength(int* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int>(records.size());
    return S_OK;
  }
  HRESULT getURI(int index, const WCHAR** uri, int* uriLength) override {
    const AttrRecord* r = At(index);
    if (!uri || !uriLength) return E_POINTER;
    if (!r) return E_INVALIDARG;
    *uri = r->uri;
    *uriLength = r->uriLength;
    return S_OK;
  }
  HRESULT getLocalName(int index, const WCHAR** local, int* localLength) override {
    const AttrRecord* r = At(index);
    if (!local || !localLength) return E_POINTER;
    if (!r) return E_INVALIDARG;
    *local = r->local;
    *localLength = r->localLength;
    return S_OK;
  }
  HRESULT getQName(int index, const WCHAR** qname, int* qnameLength) override {
    const AttrRecord* r = At(index);
    if (!qname || !qnameLength) return E_POINTER;
    if (!r) return E_INVALIDARG;
    *qname = r->qname;
    *qnameLength = r->qnameLength;
    return S_OK;
  }
  HRESULT getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** local, int* localLength,
                  const WCHAR** qname, int* qnameLength) override {
    const AttrRecord* r = At(index);
    if (!uri || !uriLength || !local || !localLength || !qname || !qnameLength) return E_POINTER;
    if (!r) return E_INVALIDARG;
    *uri = r->uri;
    *uriLength = r->uriLength;
    *local = r->local;
    *localLength = r->localLength;
    *qname = r->qname;
    *qnameLength = r->qnameLength;
    return S_OK;
  }
  HRESULT getIndexFromName(const WCHAR* uri, int uriLength, const WCHAR* local, int localLength,
                           int* index) override {
    if (!index || (!uri && uriLength) || !local) return E_POINTER;
    for (size_t i = 0; i < records.size(); ++i) {
      const AttrRecord& r = records[i];
      if (SameText(r.uri, r.uriLength, uri, uriLength) && SameText(r.local, r.localLength, local, localLength)) {
        *index = static_cast<int>(i);
        return S_OK;
      }
    }
    *index = -1;
    return E_INVALIDARG;
  }
  HRESULT getIndexFromQName(const WCHAR* qname, int qnameLength, int* index) override {
    if (!index || !qname) return E_POINTER;
    for (size_t i = 0; i < records.size(); ++i) {
      if (SameText(records[i].qname, records[i].qnameLength, qname, qnameLength)) {
        *index = static_cast<int>(i);
        return S_OK;
      }
    }
    *index = -1;
    return E_INVALIDARG;
  }
  HRESULT getType(int index, const WCHAR** type, int* typeLength) override {
    if (!type || !typeLength) return E_POINTER;
    if (!At(index)) return E_INVALIDARG;
    return Cdata(type, typeLength);
  }
  HRESULT getTypeFromName(const WCHAR* uri, int uriLength, const WCHAR* local, int localLength,
                          const WCHAR** type, int* typeLength) override {
    int index;
    HRESULT hr = getIndexFromName(uri, uriLength, local, localLength, &index);
    if (FAILED(hr)) return hr;
    return getType(index, type, typeLength);
  }
  HRESULT getTypeFromQName(const WCHAR* qname, int qnameLength, const WCHAR** type, int* typeLength) override {
    int index;
    HRESULT hr = getIndexFromQName(qname, qnameLength, &index);
    if (FAILED(hr)) return hr;
    return getType(index, type, typeLength);
  }
  HRESULT getValue(int index, const WCHAR** value, int* valueLength) override {
    const AttrRecord* r = At(index);
    if (!value || !valueLength) return E_POINTER;
    if (!r) return E_INVALIDARG;
    *value = r->value;
    *valueLength = r->valueLength;
    return S_OK;
  }
  HRESULT getValueFromName(const WCHAR* uri, int uriLength, const WCHAR* local, int localLength,
                           const WCHAR** value, int* valueLength) override {
    int index;
    HRESULT hr = getIndexFromName(uri, uriLength, local, localLength, &index);
    if (FAILED(hr)) return hr;
    return getValue(index, value, valueLength);
  }
  HRESULT getValueFromQName(const WCHAR* qname, int qnameLength, const WCHAR** value,
                            int* valueLength) override {
    int index;
    HRESULT hr = getIndexFromQName(qname, qnameLength, &index);
    if (FAILED(hr)) return hr;
    return getValue(index, value, valueLength);
  }

 private:
  const AttrRecord* At(int index) const {
    return index >= 0 && static_cast<size_t>(index) < records.size() ? &records[index] : nullptr;
  }
  static HRESULT Cdata(const WCHAR** type, int* typeLength) {
    *type = kCdata;
    *typeLength = kCdataLength;
    return S_OK;
  }
  IUnknown* owner_;  // borrowed: the reader that contains this object
};

// Position of the running parse; lives inside the reader.
class CSaxLocator final : public ISAXLocator, public ISAXTagBytes {
 public:
  explicit CSaxLocator(IUnknown* owner) : owner_(owner) {}
  xmlParserCtxtPtr ctxt = nullptr;  // borrowed during a parse
  int faultLine = 0, faultColumn = 0;
  // The element event under way, set by the reader around the handler call.
  enum class Event { kNone, kStart, kEnd };
  Event event = Event::kNone;
  bool utf8AttributesWanted = true;
  void SetUtf8AttributesWanted(bool wanted) override { utf8AttributesWanted = wanted; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ISAXLocator) {
      *out = static_cast<ISAXLocator*>(this);
    } else if (iid == IID_ISAXTagBytes) {
      *out = static_cast<ISAXTagBytes*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // libxml2 reports a start tag with its position at the tag's '>' (or the
  // "/>" of an empty tag), an end with its position just after the '>'. The
  // tag is in the input buffer whole (libxml2 drops consumed input only
  // between tags), and it begins at the last '<' before the position: a
  // '<' cannot stand inside a tag.
  HRESULT GetTagBytes(uint64_t* begin, uint64_t* end) override {
    if (!begin || !end) return E_POINTER;
    if (!ctxt || event == Event::kNone || ctxt->inputNr != 1 || !ctxt->input || !ctxt->input->buf ||
        ctxt->input->buf->encoder || ctxt->charset != XML_CHAR_ENCODING_UTF8 || !ctxt->input->base ||
        !ctxt->input->cur || !ctxt->input->end || ctxt->input->cur > ctxt->input->end)
      return S_FALSE;
    const xmlChar* base = ctxt->input->base;
    const xmlChar* cur = ctxt->input->cur;
    const xmlChar* stop;
    if (event == Event::kStart) {
      if (cur < ctxt->input->end && cur[0] == '>')
        stop = cur + 1;
      else if (ctxt->input->end - cur >= 2 && cur[0] == '/' && cur[1] == '>')
        stop = cur + 2;
      else
        return S_FALSE;
    } else {
      if (cur == base || cur[-1] != '>') return S_FALSE;
      stop = cur;
    }
    const xmlChar* p = stop - 1;
    while (p > base && *p != '<') --p;
    if (*p != '<') return S_FALSE;
    const uint64_t consumed = ctxt->input->consumed;
    *begin = consumed + static_cast<uint64_t>(p - base);
    *end = consumed + static_cast<uint64_t>(stop - base);
    return S_OK;
  }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  HRESULT getColumnNumber(int* column) override {
    if (!column) return E_POINTER;
    *column = ctxt ? xmlSAX2GetColumnNumber(ctxt) : faultColumn;
    return S_OK;
  }
  HRESULT getLineNumber(int* line) override {
    if (!line) return E_POINTER;
    *line = ctxt ? xmlSAX2GetLineNumber(ctxt) : faultLine;
    return S_OK;
  }
  HRESULT getPublicId(const WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = kEmpty;
    return S_OK;
  }
  HRESULT getSystemId(const WCHAR** id) override { return getPublicId(id); }

 private:
  IUnknown* owner_;
};

class CSaxReader final : public ISAXXMLReader, private CRefCounted {
 public:
  CSaxReader() : attributes_(this), locator_(this) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISAXXMLReader) return E_NOINTERFACE;
    *out = static_cast<ISAXXMLReader*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  HRESULT getFeature(const WCHAR* name, VARIANT_BOOL* value) override {
    if (!name || !value) return E_POINTER;
    std::u16string key(name);
    for (const auto& f : features_) {
      if (f.first == key) {
        *value = f.second;
        return S_OK;
      }
    }
    *value = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT putFeature(const WCHAR* name, VARIANT_BOOL value) override {
    if (!name) return E_POINTER;
    try {
      std::u16string key(name);
      for (auto& f : features_) {
        if (f.first == key) {
          f.second = value;
          return S_OK;
        }
      }
      features_.emplace_back(std::move(key), value);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT getProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    return E_INVALIDARG;
  }
  HRESULT putProperty(const WCHAR* name, VARIANT) override {
    if (!name) return E_POINTER;
    return E_INVALIDARG;
  }
  HRESULT getContentHandler(ISAXContentHandler** handler) override { return content_.CopyTo(handler); }
  HRESULT putContentHandler(ISAXContentHandler* handler) override {
    content_ = handler;
    return S_OK;
  }
  HRESULT getErrorHandler(ISAXErrorHandler** handler) override { return error_.CopyTo(handler); }
  HRESULT putErrorHandler(ISAXErrorHandler* handler) override {
    error_ = handler;
    return S_OK;
  }
  HRESULT parseURL(const WCHAR*) override { return E_NOTIMPL; }

  HRESULT parse(VARIANT input) override {
    if (parsing_) return E_UNEXPECTED;
    try {
      if (input.vt == VT_BSTR) {
        std::string text = BstrToUtf8(input.bstrVal);
        return Run(MemorySource(text.data(), text.size()), XML_PARSE_IGNORE_ENC);
      }
      if (input.vt == VT_UNKNOWN) {
        if (!input.punkVal) return E_INVALIDARG;
        CComPtr<ISequentialStream> stream;
        if (FAILED(stream.QueryFrom(input.punkVal))) {
          CComPtr<IStream> full;
          if (FAILED(full.QueryFrom(input.punkVal))) return E_INVALIDARG;
          stream = full.Get();
        }
        return Run(StreamSource(stream), 0);
      }
      return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CSaxReader() = default;
  friend class CRefCounted;

  // Runs one parse; the handlers are held for its duration.
  HRESULT Run(const ChunkSource& source, int extraOptions) {
    CComPtr<ISAXContentHandler> content = content_;
    CComPtr<ISAXErrorHandler> errors = error_;
    active_ = content;
    // A handler that takes elements in UTF-8 drops everything else: those
    // events are not even made.
    utf8_.Release();
    if (content) utf8_.QueryFrom(content.Get());
    parsing_ = true;
    uriCache_.clear();
    lastUri_ = nullptr;
    locator_.utf8AttributesWanted = true;
    for (NameSlot& slot : names_) slot.key = nullptr;
    for (LengthSlot& slot : lengths_) slot.key = nullptr;
    for (QNameSlot& slot : qnames_) {
      slot.local = nullptr;
      slot.prefix = nullptr;
    }
    prefixPool_.clear();
    prefixes_.clear();
    nsCounts_.clear();
    ParseState state;
    state.owner = this;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.setDocumentLocator = OnSetLocator;
    sax.startDocument = OnStartDocument;
    sax.endDocument = OnEndDocument;
    sax.startElementNs = OnStartElement;
    sax.endElementNs = OnEndElement;
    if (!utf8_) {
      sax.characters = OnCharacters;
      sax.ignorableWhitespace = OnCharacters;
      sax.cdataBlock = OnCharacters;
      sax.processingInstruction = OnProcessingInstruction;
    }
    InstallSafetyHooks(&sax);
    state.startCountsNamespaces = true;  // OnStartElement asks first
    // Entity references are resolved in what handlers get. Only the predefined
    // entities and character references exist: a DTD never gets read.
    HRESULT hr = RunParse(&sax, kBaseParseOptions | extraOptions, &state, source, nullptr);
    locator_.ctxt = nullptr;
    if (FAILED(hr) && FAILED(state.fault.code) && hr == state.fault.code && errors) {
      locator_.faultLine = state.fault.line;
      locator_.faultColumn = state.fault.column;
      std::u16string message = Utf8ToU16(state.fault.reason.c_str());
      try {
        errors->fatalError(&locator_, message.c_str(), hr);
      } catch (...) {
      }
    }
    active_.Release();
    utf8_.Release();
    parsing_ = false;
    return hr;
  }

  static CSaxReader* Self(void* ctx) { return static_cast<CSaxReader*>(StateOf(ctx)->owner); }

  // Runs a handler call; a failure or an exception stops the parse.
  template <class Call>
  static void Deliver(void* ctx, Call&& call) {
    CSaxReader* self = Self(ctx);
    // Nothing is delivered once the parse failed (libxml2 may still end the document).
    if (!self->active_ || FAILED(StateOf(ctx)->fault.code)) return;
    HRESULT hr;
    try {
      hr = call(self, self->active_.Get());
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
      self->active_.Release();
      self->utf8_.Release();
      StopParse(ctx, hr);
    }
  }

  static void OnSetLocator(void* ctx, xmlSAXLocatorPtr) {
    Deliver(ctx, [ctx](CSaxReader* self, ISAXContentHandler* h) {
      self->locator_.ctxt = static_cast<xmlParserCtxtPtr>(ctx);
      return h->putDocumentLocator(&self->locator_);
    });
  }
  static void OnStartDocument(void* ctx) {
    Deliver(ctx, [](CSaxReader*, ISAXContentHandler* h) { return h->startDocument(); });
  }
  static void OnEndDocument(void* ctx) {
    Deliver(ctx, [](CSaxReader*, ISAXContentHandler* h) { return h->endDocument(); });
  }

  // The texts of one event go into one arena. While it fills, texts are known
  // by offset (the arena may grow); pointers are taken once all are in.
  void Begin() {
    arenaUsed_ = 0;
    // clear() walks the deque's nodes even when it is empty, and nearly every
    // event has no overflow to drop.
    if (overflowUsed_) {
      overflowUris_.clear();
      overflowNames_.clear();
      overflowUsed_ = false;
    }
  }
  size_t Grow(size_t units) {
    size_t need = arenaUsed_ + units;
    if (arena_.size() < need) arena_.resize(std::max(need, arena_.size() * 2));
    return arenaUsed_;
  }
  const WCHAR* At(size_t offset) const { return arena_.data() + offset; }
  // UTF-8 text plus a terminator; returns its offset.
  size_t Put(const char* text, size_t length, int* units) {
    size_t start = Grow(length + 1);
    WCHAR* out = arena_.data() + start;
    size_t n = Utf8ToUtf16(text, length, out);
    out[n] = 0;
    arenaUsed_ = start + n + 1;
    *units = static_cast<int>(n);
    return start;
  }
  // The UTF-16 of a name from libxml2's dictionary, which stays in place for
  // the whole parse: element and attribute names repeat on nearly every
  // event, so each is measured and converted once. Valid until the next call.
  struct NameText {
    const WCHAR* text;
    size_t units;
  };
  NameText Name(const xmlChar* name) {
    NameSlot& slot = names_[(reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15u) >> (64 - kNameSlotBits)];
    if (slot.key != name) {
      size_t bytes = Len(name);
      slot.text.resize(bytes);
      slot.text.resize(Utf8ToUtf16(Chars(name), bytes, &slot.text[0]));
      slot.key = name;
    }
    return NameText{slot.text.data(), slot.text.size()};
  }
  // Qualified names of the running parse, by their dictionary names' addresses.
  struct QNameSlot {
    const xmlChar* local = nullptr;
    const xmlChar* prefix = nullptr;
    int localBegin = 0;
    std::u16string text;
  };
  static constexpr int kQNameSlotBits = 8;
  static constexpr size_t kMaxTabledQName = 256;
  // A qualified name for one event; its text stays in place during the event.
  struct QNameRef {
    const WCHAR* text;
    int units;
    int localBegin;
  };
  // "prefix:local" (or "local"). The pair of dictionary names repeats on
  // nearly every event: its text is made once per parse and stays in place.
  QNameRef PutQName(const xmlChar* prefix, const xmlChar* local) {
    uintptr_t key = reinterpret_cast<uintptr_t>(local) * 0x9E3779B97F4A7C15u ^ reinterpret_cast<uintptr_t>(prefix);
    QNameSlot& slot = qnames_[(key * 0x9E3779B97F4A7C15u) >> (64 - kQNameSlotBits)];
    if (slot.local == local && slot.prefix == prefix) {
      return QNameRef{slot.text.c_str(), static_cast<int>(slot.text.size()), slot.localBegin};
    }
    return NewQName(&slot, prefix, local);
  }
  // A pair not in its slot. A slot taken by another pair is never reused
  // during the parse (texts handed out stay valid): that pair, and overlong
  // names, are kept for the event only.
  [[gnu::noinline]] QNameRef NewQName(QNameSlot* slot, const xmlChar* prefix, const xmlChar* local) {
    std::u16string text;
    size_t localBegin = 0;
    if (prefix) {
      NameText prefixText = Name(prefix);
      text.assign(prefixText.text, prefixText.units);
      text.push_back(u':');
      localBegin = text.size();
    }
    NameText localText = Name(local);
    text.append(localText.text, localText.units);
    const std::u16string* kept;
    if (!slot->local && text.size() <= kMaxTabledQName) {
      slot->text = std::move(text);
      slot->local = local;
      slot->prefix = prefix;
      slot->localBegin = static_cast<int>(localBegin);
      kept = &slot->text;
    } else {
      overflowUsed_ = true;
      overflowNames_.push_back(std::move(text));
      kept = &overflowNames_.back();
    }
    return QNameRef{kept->c_str(), static_cast<int>(kept->size()), static_cast<int>(localBegin)};
  }
  // Namespace URIs repeat on nearly every element: they come from libxml2's
  // dictionary, so their address identifies them during one parse. The
  // returned text stays put during the event.
  const WCHAR* Uri(const xmlChar* uri, int* units) {
    if (!uri || !*uri) {
      *units = 0;
      return kEmpty;
    }
    if (uri == lastUri_) {
      *units = lastUriUnits_;
      return lastUriText_;
    }
    return FindUri(uri, units);
  }
  // A URI other than the last one found.
  [[gnu::noinline]] const WCHAR* FindUri(const xmlChar* uri, int* units) {
    for (const auto& entry : uriCache_) {
      if (entry.first == uri) {
        lastUri_ = uri;
        lastUriText_ = entry.second->c_str();
        lastUriUnits_ = static_cast<int>(entry.second->size());
        *units = static_cast<int>(entry.second->size());
        return entry.second->c_str();
      }
    }
    std::u16string text = Utf8ToU16(Chars(uri), Len(uri));
    *units = static_cast<int>(text.size());
    if (uriCache_.size() < kUriCacheSize) {
      uriCache_.emplace_back(uri, std::make_unique<std::u16string>(std::move(text)));
      lastUri_ = uri;
      lastUriText_ = uriCache_.back().second->c_str();
      lastUriUnits_ = *units;
      return lastUriText_;
    }
    overflowUsed_ = true;
    overflowUris_.push_back(std::move(text));
    return overflowUris_.back().c_str();
  }

  static AttrRecord Record(const WCHAR* uri, int uriLength, const QNameRef& q, const WCHAR* value,
                           int valueLength) {
    return AttrRecord{uri, uriLength, q.text + q.localBegin, q.units - q.localBegin, q.text, q.units, value,
                      valueLength};
  }

  static void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int,
                             const xmlChar** attributes) {
    if (!NamespacesInScopeAllowed(ctx)) return;
    Deliver(ctx, [&](CSaxReader* self, ISAXContentHandler* h) {
      self->locator_.event = CSaxLocator::Event::kStart;
      HRESULT hr = self->StartElement(static_cast<xmlParserCtxtPtr>(ctx), h, localname, prefix, uri, nbNamespaces,
                                      namespaces, nbAttributes, attributes);
      self->locator_.event = CSaxLocator::Event::kNone;
      return hr;
    });
  }

  HRESULT StartElement(xmlParserCtxtPtr ctxt, ISAXContentHandler* h, const xmlChar* localname,
                       const xmlChar* prefix, const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                       int nbAttributes, const xmlChar** attributes) {
    // The depth libxml2 allows a built tree holds for streamed pages too.
    if (nsCounts_.size() >= xmlParserMaxDepth) {
      FailParse(ctxt, XML_E_LIMIT, "elements are nested too deeply");
      return S_OK;
    }
    if (utf8_) {
      // No prefix mappings are reported: nothing to end with the element.
      nsCounts_.push_back(0);
      HRESULT hr = StartElementUtf8(ctxt, localname, prefix, nbNamespaces, namespaces, nbAttributes, attributes);
      if (hr != S_FALSE) return hr;
    }
    Begin();
    // The arena holds only the values of this event: with room for all of
    // them first, their texts stay in place as they are added.
    size_t room = 0;
    for (int i = 0; i < nbNamespaces; ++i) room += Len(namespaces[2 * i + 1]) + 1;
    for (int i = 0; i < nbAttributes; ++i) room += static_cast<size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]) + 1;
    Grow(room);
    decls_.clear();
    // Declarations: prefix mappings first, kept for endPrefixMapping.
    const bool mappings = !utf8_;
    if (mappings) nsCounts_.push_back(nbNamespaces);
    for (int i = 0; i < nbNamespaces; ++i) {
      static const xmlChar kXmlns[] = "xmlns";
      const xmlChar* declPrefix = namespaces[2 * i];
      const xmlChar* declUri = namespaces[2 * i + 1];
      QNameRef q = declPrefix ? PutQName(kXmlns, declPrefix) : PutQName(nullptr, kXmlns);
      int valueUnits;
      const WCHAR* value = At(Put(Chars(declUri), Len(declUri), &valueUnits));
      decls_.push_back(Record(kEmpty, 0, q, value, valueUnits));
      if (!mappings) continue;
      int prefixUnits = declPrefix ? q.units - q.localBegin : 0;
      size_t poolOffset = prefixPool_.size();
      const WCHAR* prefixText = declPrefix ? q.text + q.localBegin : kEmpty;
      prefixPool_.insert(prefixPool_.end(), prefixText, prefixText + prefixUnits);
      prefixPool_.push_back(0);
      prefixes_.emplace_back(poolOffset, prefixUnits);
      HRESULT hr = h->startPrefixMapping(prefixText, prefixUnits, value, valueUnits);
      if (FAILED(hr)) return hr;
    }
    std::vector<AttrRecord>& out = attributes_.records;
    // Without declarations the attributes are the records; else they wait
    // to be put in the order they were written in.
    std::vector<AttrRecord>& attrs = nbNamespaces > 0 ? attrs_ : out;
    attrs.resize(static_cast<size_t>(nbAttributes));
    for (int i = 0; i < nbAttributes; ++i) {
      const xmlChar** a = attributes + 5 * i;
      int uriUnits, valueUnits;
      const WCHAR* attrUri = Uri(a[2], &uriUnits);
      QNameRef q = PutQName(a[1], a[0]);
      const WCHAR* value = At(Put(Chars(a[3]), static_cast<size_t>(a[4] - a[3]), &valueUnits));
      attrs[i] = Record(attrUri, uriUnits, q, value, valueUnits);
    }
    int uriUnits;
    const WCHAR* elementUri = Uri(uri, &uriUnits);
    QNameRef qname = PutQName(prefix, localname);

    if (nbNamespaces > 0) {
      out.resize(decls_.size() + attrs_.size());
      size_t k = 0;
      if (nbAttributes > 0 && ReadAttributeOrder(ctxt, nbNamespaces, nbAttributes, &order_)) {
        size_t nextDecl = 0, nextAttr = 0;
        for (bool isDecl : order_) out[k++] = isDecl ? decls_[nextDecl++] : attrs_[nextAttr++];
      } else {
        for (const AttrRecord& d : decls_) out[k++] = d;
        for (const AttrRecord& a : attrs_) out[k++] = a;
      }
    }
    return h->startElement(elementUri, uriUnits, qname.text + qname.localBegin, qname.units - qname.localBegin,
                           qname.text, qname.units, &attributes_);
  }

  // The length of a name from libxml2's dictionary (in place for the whole
  // parse), measured once.
  size_t NameLength(const xmlChar* name) {
    LengthSlot& slot = lengths_[(reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15u) >> (64 - kLengthSlotBits)];
    if (slot.key != name) {
      slot.key = name;
      slot.length = Len(name);
    }
    return slot.length;
  }
  SaxUtf8Name Utf8Name(const xmlChar* prefix, const xmlChar* local) {
    return SaxUtf8Name{Chars(prefix), prefix ? NameLength(prefix) : 0, Chars(local), NameLength(local)};
  }

  // The start tag in UTF-8 as libxml2 reports it, declarations and other
  // attributes in the order written.
  HRESULT StartElementUtf8(xmlParserCtxtPtr ctxt, const xmlChar* localname, const xmlChar* prefix, int nbNamespaces,
                           const xmlChar** namespaces, int nbAttributes, const xmlChar** attributes) {
    if (!locator_.utf8AttributesWanted) return utf8_->StartElementUtf8(Utf8Name(prefix, localname), nullptr, 0);
    static const char kXmlns[] = "xmlns";
    const size_t count = static_cast<size_t>(nbNamespaces + nbAttributes);
    if (count > utf8AttrsCapacity_) GrowUtf8Attrs(count);
    SaxUtf8Attribute* const first = utf8Attrs_.get();
    SaxUtf8Attribute* out = first;
    auto decl = [&](int i) {
      const xmlChar* declPrefix = namespaces[2 * i];
      const xmlChar* declUri = namespaces[2 * i + 1];
      SaxUtf8Name name = declPrefix ? SaxUtf8Name{kXmlns, 5, Chars(declPrefix), NameLength(declPrefix)}
                                    : SaxUtf8Name{nullptr, 0, kXmlns, 5};
      return SaxUtf8Attribute{name, declUri ? Chars(declUri) : "", Len(declUri)};
    };
    auto attr = [&](int i) {
      const xmlChar** a = attributes + 5 * i;
      return SaxUtf8Attribute{Utf8Name(a[1], a[0]), Chars(a[3]), static_cast<size_t>(a[4] - a[3])};
    };
    if (nbNamespaces > 0 && nbAttributes > 0 && ReadAttributeOrder(ctxt, nbNamespaces, nbAttributes, &order_)) {
      int nextDecl = 0, nextAttr = 0;
      for (bool isDecl : order_) *out++ = isDecl ? decl(nextDecl++) : attr(nextAttr++);
    } else {
      for (int i = 0; i < nbNamespaces; ++i) *out++ = decl(i);
      for (int i = 0; i < nbAttributes; ++i) *out++ = attr(i);
    }
    return utf8_->StartElementUtf8(Utf8Name(prefix, localname), first, count);
  }
  // Room for the attributes of a start tag, in place until a larger one.
  [[gnu::noinline]] void GrowUtf8Attrs(size_t count) {
    utf8Attrs_.reset(new SaxUtf8Attribute[count]);
    utf8AttrsCapacity_ = count;
  }

  static void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    Deliver(ctx, [&](CSaxReader* self, ISAXContentHandler* h) {
      self->locator_.event = CSaxLocator::Event::kEnd;
      HRESULT hr = self->EndElement(h, localname, prefix, uri);
      self->locator_.event = CSaxLocator::Event::kNone;
      return hr;
    });
  }

  HRESULT EndElement(ISAXContentHandler* h, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    if (utf8_) {
      HRESULT hr = utf8_->EndElementUtf8(Utf8Name(prefix, localname));
      if (hr == S_FALSE) hr = EndElementUtf16(h, localname, prefix, uri);
      if (!nsCounts_.empty()) nsCounts_.pop_back();
      return hr;
    }
    return EndElementUtf16(h, localname, prefix, uri);
  }

  HRESULT EndElementUtf16(ISAXContentHandler* h, const xmlChar* localname, const xmlChar* prefix,
                          const xmlChar* uri) {
    Begin();
    int uriUnits;
    const WCHAR* elementUri = Uri(uri, &uriUnits);
    QNameRef qname = PutQName(prefix, localname);
    HRESULT hr = h->endElement(elementUri, uriUnits, qname.text + qname.localBegin, qname.units - qname.localBegin,
                               qname.text, qname.units);
    if (FAILED(hr) || utf8_ || nsCounts_.empty()) return hr;
    int count = nsCounts_.back();
    nsCounts_.pop_back();
    for (int i = 0; i < count; ++i) {
      std::pair<size_t, int> p = prefixes_.back();
      if (SUCCEEDED(hr)) hr = h->endPrefixMapping(prefixPool_.data() + p.first, p.second);
      prefixes_.pop_back();
      prefixPool_.resize(p.first);
    }
    return hr;
  }

  static void OnCharacters(void* ctx, const xmlChar* text, int length) {
    Deliver(ctx, [&](CSaxReader* self, ISAXContentHandler* h) {
      self->Begin();
      int units;
      size_t chars = self->Put(Chars(text), static_cast<size_t>(length), &units);
      return h->characters(self->At(chars), units);
    });
  }

  static void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Deliver(ctx, [&](CSaxReader* self, ISAXContentHandler* h) {
      self->Begin();
      int targetUnits, dataUnits;
      size_t t = self->Put(Chars(target), Len(target), &targetUnits);
      size_t d = self->Put(Chars(data), Len(data), &dataUnits);
      return h->processingInstruction(self->At(t), targetUnits, self->At(d), dataUnits);
    });
  }

  CComPtr<ISAXContentHandler> content_;
  CComPtr<ISAXErrorHandler> error_;
  CComPtr<ISAXContentHandler> active_;  // the handler of the running parse; null once it failed
  CComPtr<ISAXUtf8ContentHandler> utf8_;  // active_ taking elements in UTF-8, else null
  std::unique_ptr<SaxUtf8Attribute[]> utf8Attrs_;  // the attributes of the start tag in UTF-8
  size_t utf8AttrsCapacity_ = 0;
  std::vector<std::pair<std::u16string, VARIANT_BOOL>> features_;
  CSaxAttributes attributes_;
  CSaxLocator locator_;
  bool parsing_ = false;

  std::vector<WCHAR> arena_;
  size_t arenaUsed_ = 0;
  std::vector<AttrRecord> decls_, attrs_;
  std::vector<bool> order_;
  std::deque<std::u16string> overflowUris_;
  std::deque<std::u16string> overflowNames_;  // qualified names kept for one event
  bool overflowUsed_ = false;                  // either overflow holds texts
  std::vector<std::pair<const xmlChar*, std::unique_ptr<std::u16string>>> uriCache_;
  const xmlChar* lastUri_ = nullptr;  // the URI found last, its text and length
  const WCHAR* lastUriText_ = nullptr;
  int lastUriUnits_ = 0;
  // Qualified names of the running parse, by their dictionary names' addresses.
  QNameSlot qnames_[size_t{1} << kQNameSlotBits];
  // Names converted during the running parse, by their dictionary address.
  struct NameSlot {
    const xmlChar* key = nullptr;
    std::u16string text;
  };
  static constexpr int kNameSlotBits = 7;
  static constexpr size_t kNameSlots = size_t{1} << kNameSlotBits;
  NameSlot names_[kNameSlots];
  // Lengths of names met during the running parse, by their dictionary address.
  struct LengthSlot {
    const xmlChar* key = nullptr;
    size_t length = 0;
  };
  static constexpr int kLengthSlotBits = 8;
  LengthSlot lengths_[size_t{1} << kLengthSlotBits];
  // Prefixes declared by the open elements, for endPrefixMapping.
  std::vector<WCHAR> prefixPool_;
  std::vector<std::pair<size_t, int>> prefixes_;
  std::vector<int> nsCounts_;
};

}  // namespace

HRESULT CreateSaxReader(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CSaxReader* reader = new (std::nothrow) CSaxReader();
  if (!reader) return E_OUTOFMEMORY;
  HRESULT hr = reader->QueryInterface(iid, out);
  reader->Release();
  return hr;
}

}  // namespace xmlimpl
