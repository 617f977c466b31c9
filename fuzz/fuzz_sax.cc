// The SAX reader on any bytes as a document read from a stream (in one piece
// or in small pieces), with a handler that reads every event: names, values,
// each attribute by index, by qualified name and by namespace and local name.
// Inputs of even and odd size alternate the ordinary handler and the one that
// takes elements in UTF-8. A successful parse whose ends do not match its
// starts, or a text that is not zero-terminated, is a fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/xml/msxml.h"
#include "platform/xml/sax_utf8.h"
#include "platform/xml/xml_test_doubles.h"

namespace {

volatile unsigned gSink;

void Use(const WCHAR* s, int n) {
  if (n < 0) std::abort();
  if (!s) {
    if (n != 0) std::abort();
    return;
  }
  unsigned sum = 0;
  for (int i = 0; i < n; ++i) sum += s[i];
  if (s[n] != 0) std::abort();
  gSink = sum;
}

void UseUtf8(const char* s, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(s[i]);
  gSink = sum;
}

class Consumer : public xmltest::QuietContentHandler {
 public:
  std::vector<std::u16string> open;
  bool mismatched = false;

  HRESULT startPrefixMapping(const WCHAR* p, int pn, const WCHAR* u, int un) override {
    Use(p, pn);
    Use(u, un);
    return S_OK;
  }
  HRESULT endPrefixMapping(const WCHAR* p, int pn) override {
    Use(p, pn);
    return S_OK;
  }
  HRESULT startElement(const WCHAR* ns, int nn, const WCHAR* local, int ln, const WCHAR* qname, int qn,
                       ISAXAttributes* attributes) override {
    Use(ns, nn);
    Use(local, ln);
    Use(qname, qn);
    open.emplace_back(qname, static_cast<size_t>(qn));
    int count = 0;
    if (FAILED(attributes->getLength(&count)) || count < 0) std::abort();
    for (int i = 0; i < count; ++i) {
      const WCHAR *u, *l, *q, *v, *t;
      int un, lnn, qnn, vn, tn;
      if (FAILED(attributes->getName(i, &u, &un, &l, &lnn, &q, &qnn))) std::abort();
      Use(u, un);
      Use(l, lnn);
      Use(q, qnn);
      if (FAILED(attributes->getValue(i, &v, &vn))) std::abort();
      Use(v, vn);
      if (SUCCEEDED(attributes->getType(i, &t, &tn))) Use(t, tn);
      int byQName = -1, byName = -1;
      attributes->getIndexFromQName(q, qnn, &byQName);
      attributes->getIndexFromName(u, un, l, lnn, &byName);
      if (byQName < 0 || byQName > i) std::abort();  // the first of that name, at the latest this one
      const WCHAR* value;
      int valueLength;
      if (SUCCEEDED(attributes->getValueFromQName(q, qnn, &value, &valueLength))) Use(value, valueLength);
      if (SUCCEEDED(attributes->getValueFromName(u, un, l, lnn, &value, &valueLength))) Use(value, valueLength);
    }
    const WCHAR* v;
    int vn;
    attributes->getValue(count, &v, &vn);  // one past the end: must fail, not read
    return S_OK;
  }
  HRESULT endElement(const WCHAR* ns, int nn, const WCHAR* local, int ln, const WCHAR* qname, int qn) override {
    Use(ns, nn);
    Use(local, ln);
    Use(qname, qn);
    if (open.empty() || open.back() != std::u16string(qname, static_cast<size_t>(qn))) mismatched = true;
    if (!open.empty()) open.pop_back();
    return S_OK;
  }
  HRESULT characters(const WCHAR* chars, int n) override {
    Use(chars, n);
    return S_OK;
  }
  HRESULT ignorableWhitespace(const WCHAR* chars, int n) override {
    Use(chars, n);
    return S_OK;
  }
  HRESULT processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override {
    Use(t, tn);
    Use(d, dn);
    return S_OK;
  }
  HRESULT skippedEntity(const WCHAR* name, int n) override {
    Use(name, n);
    return S_OK;
  }
};

// Takes elements in UTF-8, and asks for the ordinary event for every third.
class Utf8Consumer final : public Consumer, public ISAXUtf8ContentHandler {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_ISAXUtf8ContentHandler) {
      *out = static_cast<ISAXUtf8ContentHandler*>(this);
      return S_OK;
    }
    return Consumer::QueryInterface(iid, out);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count) override {
    UseName(name);
    for (size_t i = 0; i < count; ++i) {
      UseName(attributes[i].name);
      UseUtf8(attributes[i].value, attributes[i].valueLength);
    }
    if (++elements_ % 3 == 0) return S_FALSE;
    utf8Open_.emplace_back(Key(name));
    return S_OK;
  }
  HRESULT EndElementUtf8(const SaxUtf8Name& name) override {
    UseName(name);
    if (utf8Open_.empty() || utf8Open_.back() != Key(name)) return S_FALSE;  // opened as UTF-16
    utf8Open_.pop_back();
    return S_OK;
  }

 private:
  static void UseName(const SaxUtf8Name& n) {
    if (n.prefix) UseUtf8(n.prefix, n.prefixLength);
    UseUtf8(n.local, n.localLength);
  }
  static std::string Key(const SaxUtf8Name& n) {
    std::string k = n.prefix ? std::string(n.prefix, n.prefixLength) + ":" : std::string();
    return k + std::string(n.local, n.localLength);
  }
  size_t elements_ = 0;
  std::vector<std::string> utf8Open_;
};

// A stream over the input that gives at most `piece` bytes a read.
class PieceStream final : public xmltest::ReadStream {
 public:
  PieceStream(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    size_t n = std::min({static_cast<size_t>(cb), piece_, size_ - offset_});
    if (n) std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    *read = static_cast<ULONG>(n);
    return n ? S_OK : S_FALSE;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t offset_ = 0;
};

class Errors final : public xmltest::Unowned<ISAXErrorHandler> {
 public:
  HRESULT error(ISAXLocator* locator, const WCHAR* message, HRESULT) override { return Report(locator, message); }
  HRESULT fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT) override {
    return Report(locator, message);
  }
  HRESULT ignorableWarning(ISAXLocator* locator, const WCHAR* message, HRESULT) override {
    return Report(locator, message);
  }

 private:
  static HRESULT Report(ISAXLocator* locator, const WCHAR* message) {
    if (message) Use(message, static_cast<int>(std::char_traits<char16_t>::length(message)));
    int line = 0, column = 0;
    if (locator) {
      locator->getLineNumber(&line);
      locator->getColumnNumber(&column);
    }
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The handlers and the stream outlive the reader, which holds them.
  PieceStream stream(data, size, size % 3 == 0 ? 5 : 1 << 20);
  Consumer plain;
  Utf8Consumer utf8;
  Consumer* handler = size % 2 ? static_cast<Consumer*>(&utf8) : &plain;
  Errors errors;
  CComPtr<ISAXXMLReader> reader;
  if (FAILED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ISAXXMLReader),
                              reinterpret_cast<void**>(&reader))))
    std::abort();
  reader->putContentHandler(handler);
  reader->putErrorHandler(&errors);
  HRESULT hr = reader->parse(CComVariant(static_cast<IUnknown*>(&stream)));
  if (hr == S_OK && (handler->mismatched || !handler->open.empty())) std::abort();
  reader->putContentHandler(nullptr);
  return 0;
}
