// Stack-held COM doubles for driving the XML layer in tests and benchmarks:
// the reference counting and interface lookup, so each double only says what
// it does. No test framework is needed.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/xml/msxml.h"

namespace xmltest {

// An object of interface I owned by its scope: AddRef and Release count
// nothing, and it answers IUnknown and I.
template <class I>
class Unowned : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != __uuidof(I)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

// A stream a test only reads from: writes are E_NOTIMPL.
class ReadStream : public Unowned<ISequentialStream> {
 public:
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

// Gives its bytes in pieces of at most `piece` bytes, then S_FALSE with
// none. Counts the reads and the largest request; `onRead`, when set, runs
// before each read with the number of reads before it.
class PieceStream final : public ReadStream {
 public:
  PieceStream(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::function<void(int)> onRead;
  int reads = 0;
  size_t largestRequest = 0;
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    if (onRead) onRead(reads);
    ++reads;
    largestRequest = std::max<size_t>(largestRequest, cb);
    size_t n = std::min({static_cast<size_t>(cb), piece_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    *read = static_cast<ULONG>(n);
    return n ? S_OK : S_FALSE;
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t offset_ = 0;
};

// A content handler that accepts every event; a double overrides the events
// it looks at.
class QuietContentHandler : public Unowned<ISAXContentHandler> {
 public:
  HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT startDocument() override { return S_OK; }
  HRESULT endDocument() override { return S_OK; }
  HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    return S_OK;
  }
  HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT characters(const WCHAR*, int) override { return S_OK; }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
};

}  // namespace xmltest
