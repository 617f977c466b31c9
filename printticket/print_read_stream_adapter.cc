/*
 * Presents an IPrintReadStream through the IStream interface, so that code expecting a COM stream
 * can read it. The factory at the end makes the adapter and stamps its times before handing it
 * out; Read and Seek then forward to the wrapped stream, which holds the one read position. Stat
 * answers from the adapter's own times and from a size that it measures by moving that same
 * position, so Stat must not run alongside a Read or Seek.
 */
#include "printticket/print_read_stream_adapter.h"

#include <new>

namespace {

constexpr WCHAR kStreamName[] = u"PrintReadStream";

class CPrintReadStreamAdapter final : public IStream, private CRefCounted {
 public:
  explicit CPrintReadStreamAdapter(IPrintReadStream* stream) : stream_(stream) {}

  // Runs apart from the constructor because the clock call can fail and a constructor has no
  // HRESULT to return. One reading serves all three times, so they start out equal.
  HRESULT InitTimes() {
    HRESULT hr = CoFileTimeNow(&modified_);
    if (FAILED(hr)) return hr;
    created_ = modified_;
    accessed_ = modified_;
    return S_OK;
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // These forward to the private CRefCounted base, so the one count serves each interface that
  // QueryInterface hands out.
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // ISequentialStream
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    if (!buffer || !read) return E_POINTER;
    // The access time moves before the length is looked at, so a zero-byte read also counts as an
    // access.
    HRESULT hr = CoFileTimeNow(&accessed_);
    if (FAILED(hr)) return hr;
    if (cb == 0) {
      *read = 0;
      return S_OK;
    }
    return stream_->ReadBytes(buffer, cb, read);
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

  // IStream
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    ULONGLONG position = 0;
    HRESULT hr = stream_->Seek(move.QuadPart, origin, &position);
    // The new position is optional for the caller, so the wrapped stream writes to a local first
    // and a null newPosition is harmless.
    if (SUCCEEDED(hr) && newPosition) newPosition->QuadPart = position;
    return hr;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return E_POINTER;
    // Zero doubles as "unknown", so an empty stream is measured again on each call.
    if (size_ == 0) {
      HRESULT hr = MeasureSize();
      if (FAILED(hr)) return hr;
    }
    LPWSTR name = nullptr;
    if (flags != STATFLAG_NONAME) {
      // 15 letters and the terminator make 16 characters, a block of 32 bytes. It comes from
      // CoTaskMemAlloc because the caller of Stat frees the name with CoTaskMemFree.
      const size_t count = sizeof(kStreamName) / sizeof(WCHAR);  // with the terminator
      name = static_cast<LPWSTR>(CoTaskMemAlloc(count * sizeof(WCHAR)));
      if (!name) return E_OUTOFMEMORY;
      for (size_t i = 0; i < count; ++i) name[i] = kStreamName[i];
    }
    *stat = STATSTG{};
    stat->pwcsName = name;
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size_;
    stat->mtime = modified_;
    stat->ctime = created_;
    stat->atime = accessed_;
    stat->grfMode = STGM_SHARE_DENY_WRITE;
    stat->grfLocksSupported = LOCK_WRITE;
    stat->clsid = GUID_NULL;
    stat->grfStateBits = 0;
    return S_OK;
  }

 private:
  friend class CRefCounted;
  // Private, with the friend declaration above, so that the object ends through Release and not
  // through a direct delete.
  ~CPrintReadStreamAdapter() = default;

  // Size by seeking to the end and back; cached once known.
  HRESULT MeasureSize() {
    ULONGLONG current = 0;
    HRESULT hr = stream_->Seek(0, STREAM_SEEK_CUR, &current);
    if (FAILED(hr)) return hr;
    ULONGLONG end = 0;
    hr = stream_->Seek(0, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    ULONGLONG back = 0;
    hr = stream_->Seek(static_cast<LONGLONG>(current), STREAM_SEEK_SET, &back);
    if (FAILED(hr)) return hr;
    // Stored after the old position is restored, so a failed measurement is not cached.
    size_ = end;
    return S_OK;
  }

  CComPtr<IPrintReadStream> stream_;
  ULONGLONG size_ = 0;  // 0: not yet known
  FILETIME modified_{};
  FILETIME created_{};
  FILETIME accessed_{};
};

}  // namespace

HRESULT CreatePrintReadStreamAdapter(IPrintReadStream* stream, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  auto* adapter = new (std::nothrow) CPrintReadStreamAdapter(stream);
  if (!adapter) return E_OUTOFMEMORY;
  // The object goes out without a further AddRef: the reference it is born with becomes the
  // caller's, or is dropped by Release on failure.
  HRESULT hr = adapter->InitTimes();
  if (FAILED(hr)) {
    adapter->Release();
    return hr;
  }
  *out = adapter;
  return S_OK;
}
