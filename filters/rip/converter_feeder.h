// CConverterFeeder: the SAX content handler that hands one FixedPage (page
// mode) or one remote resource dictionary (dictionary mode) to the converter
// library, one call per element start, attribute and element end. In page
// mode it first announces the page's resource callbacks and device values.
// It follows ResourceDictionary Source references into their parts (fed
// right after the referring element), and stops the page when the spooler
// job is being deleted. The converter library is loaded for each feeder.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "filters/rip/maker_libraries.h"
#include "filters/rip/page_device.h"
#include "platform/pipeline/pipeline.h"
#include "platform/system/modules.h"
#include "platform/xml/msxml.h"
#include "platform/xml/sax_utf8.h"

constexpr DWORD ERROR_PRINT_CANCELLED = 63;
constexpr HRESULT E_PRINT_CANCELLED = HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);

// A zero-terminated 8-bit text in a buffer kept between events (the
// converter takes names and values zero-terminated).
class CZText {
 public:
  const char* c_str() const { return text_; }
  size_t size() const { return size_; }
  // Room for `n` bytes, which become the text (terminated already).
  char* Room(size_t n) {
    if (n >= capacity_) Grow(n);
    size_ = n;
    data_[n] = 0;
    text_ = data_.get();
    return data_.get();
  }
  void Set(const char* text, size_t n) { std::memcpy(Room(n), text, n); }
  // The text is `n` bytes at `text`, zero-terminated already, which stay in
  // place while it is used: nothing is copied.
  void Refer(const char* text, size_t n) {
    text_ = text;
    size_ = n;
  }

 private:
  [[gnu::noinline]] void Grow(size_t n);
  std::unique_ptr<char[]> data_{new char[256]};
  const char* text_ = data_.get();
  size_t capacity_ = 256;
  size_t size_ = 0;
};

class CConverterFeeder final : public ISAXContentHandler, public ISAXUtf8ContentHandler {
 public:
  // Page mode: `device` is the page's; `printerName` opens the spooler
  // printer for the cancellation check when not empty. Dictionary mode: no
  // device, no printer. `page` is held; the handles are borrowed. Reference
  // count 1. Check Ready() before parsing: false when the converter library
  // or one of its exports is missing.
  // `stop` (optional, borrowed): the filter's shutdown flag, read at every
  // element end, so that a job shut down stops even a long page.
  CConverterFeeder(bool pageMode, IFixedPage* page, const PageDeviceParams& device, void* printerControl,
                   void* converterContext, const std::u16string& printerName, ULONG jobId,
                   const std::atomic<LONG>* stop = nullptr);
  CConverterFeeder(const CConverterFeeder&) = delete;
  CConverterFeeder& operator=(const CConverterFeeder&) = delete;

  bool Ready() const { return ready_; }

  // Parses `stream` into the converter: S_OK, the first handler failure
  // (E_FAIL for a refusal, E_PRINT_CANCELLED), or the parser's.
  HRESULT Feed(IPrintReadStream* stream);

  // IUnknown: IUnknown, ISAXContentHandler and ISAXUtf8ContentHandler.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ISAXContentHandler.
  HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT startDocument() override;
  HRESULT endDocument() override { return S_OK; }
  HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                       int localNameLength, const WCHAR* qName, int qNameLength,
                       ISAXAttributes* attributes) override;
  HRESULT endElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                     int localNameLength, const WCHAR* qName, int qNameLength) override;
  HRESULT characters(const WCHAR*, int) override { return S_OK; }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }

  // ISAXUtf8ContentHandler: the same events in the parser's UTF-8 (the
  // 8-bit text of this system), without a round trip through UTF-16.
  HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count) override;
  HRESULT EndElementUtf8(const SaxUtf8Name& name) override;

 private:
  ~CConverterFeeder();
  // The element logic on 8-bit names (zero-terminated).
  HRESULT StartNamed(const CZText& name);
  HRESULT Attribute(const CZText& element, const CZText& name, const char* value, size_t valueLength);
  HRESULT EndNamed(const CZText& name);
  bool JobDeleted();
  HRESULT FollowDictionary();

  std::atomic<LONG> refs_{1};
  CComPtr<IFixedPage> page_;
  HMODULE converterModule_ = nullptr;
  PFN_XPSStartElem startElem_ = nullptr;
  PFN_XPSReadAtt readAtt_ = nullptr;
  PFN_XPSEndElem endElem_ = nullptr;
  PFN_XPSEndCurElem endCurElem_ = nullptr;
  PFN_XpsSetConvResAPI setConvResApi_ = nullptr;
  PFN_XpsSetPageDevice setPageDevice_ = nullptr;
  bool ready_ = false;
  bool justStarted_ = false;
  std::string dictionarySource_;
  bool dictionaryPending_ = false;
  bool pageMode_;
  PageDeviceParams device_;
  void* printerControl_;
  void* converterContext_;
  HANDLE printer_ = nullptr;
  ULONG jobId_;
  const std::atomic<LONG>* stop_;
  // Scratch texts reused between events.
  CZText name_, attributeName_, value_;
  std::string narrow_;  // names and values of the UTF-16 events
  std::u16string wide_;
};

// Loads a module of the maker's from the driver folder's "3" subfolder.
HMODULE LoadMakerModule(const WCHAR* name);
