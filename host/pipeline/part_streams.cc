/*
 * Wraps stored content in reference-counted COM streams. A read stream keeps its own reader and
 * position over one piece of content. A write stream gathers bytes in a builder, and Close turns
 * them into content and passes it to the commit callback. The two factory functions are the way
 * in, since the classes are local to this code.
 */
#include "host/pipeline/part_streams.h"

#include <new>

namespace xpshost {
namespace {

class CPartReadStream final : public IPrintReadStream {
 public:
  explicit CPartReadStream(ContentPtr content) : reader_(std::move(content)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintReadStream) {
      *out = static_cast<IPrintReadStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  // From the end of 100 bytes, an offset of -10 gives position 90, while -101 gives
  // STG_E_SEEKERROR before the reader is moved.
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(reader_.position()); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(reader_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    if ((offset < 0 && base + offset < 0)) return STG_E_SEEKERROR;
    HRESULT hr = reader_.Seek(static_cast<uint64_t>(base + offset));
    if (FAILED(hr)) return hr;
    if (newPosition) *newPosition = reader_.position();
    return S_OK;
  }

  // The count is cleared first, so a refused call reports 0. A null buffer is accepted when cb is
  // 0, and reaching the end shows as a smaller count, not as a special result.
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && cb) return E_POINTER;
    size_t got = 0;
    HRESULT hr = reader_.Read(buffer, cb, &got);
    if (read) *read = static_cast<ULONG>(got);
    return hr;
  }

 private:
  CRefCounted refs_;
  ContentReader reader_;
};

class CPartWriteStream final : public IPrintWriteStream {
 public:
  CPartWriteStream(std::shared_ptr<ContentStore> store, IUnknown* owner, ContentCommit commit)
      : builder_(std::move(store)), owner_(owner), commit_(std::move(commit)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintWriteStream) {
      *out = static_cast<IPrintWriteStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  // Reports all of cb or nothing: when Append fails, the count stays 0.
  HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (closed_) return E_UNEXPECTED;
    if (!buffer && cb) return E_POINTER;
    HRESULT hr = builder_.Append(buffer, cb);
    if (SUCCEEDED(hr) && written) *written = cb;
    return hr;
  }

  HRESULT Close() override {
    if (closed_) return E_UNEXPECTED;
    // Set before the work starts, so a failed Finish or commit cannot be tried again and the
    // callback runs at most once.
    closed_ = true;
    ContentPtr content;
    HRESULT hr = builder_.Finish(&content);
    if (FAILED(hr)) return hr;
    return commit_(std::move(content));
  }

 private:
  CRefCounted refs_;
  ContentBuilder builder_;
  // Keeps the owner alive for as long as the callback may need it. Members are destroyed in
  // reverse order, so commit_ goes before this reference does.
  CComPtr<IUnknown> owner_;
  ContentCommit commit_;
  bool closed_ = false;
};

}  // namespace

HRESULT CreatePartReadStream(ContentPtr content, IPrintReadStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!content) return E_UNEXPECTED;
  // The nothrow form gives null when memory runs out, which becomes an HRESULT for the COM caller.
  auto* s = new (std::nothrow) CPartReadStream(std::move(content));
  if (!s) return E_OUTOFMEMORY;
  *out = s;
  return S_OK;
}

HRESULT CreatePartWriteStream(std::shared_ptr<ContentStore> store, IUnknown* owner,
                              ContentCommit commit, IPrintWriteStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* s = new (std::nothrow) CPartWriteStream(std::move(store), owner, std::move(commit));
  if (!s) return E_OUTOFMEMORY;
  *out = s;
  return S_OK;
}

}  // namespace xpshost
