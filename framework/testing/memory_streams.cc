/*
 * Implements the reader and writer behind the in-memory parts. The reader moves a position over
 * shared bytes; the writer gathers bytes and passes them to its commit callback on a successful
 * Close. ReadAll drains a reader in blocks.
 */
#include "framework/testing/memory_streams.h"

#include <algorithm>

namespace pipeline_doubles {

// A null pointer becomes an empty string, so the other methods can use bytes_ unchecked.
CMemoryReadStream::CMemoryReadStream(std::shared_ptr<const std::string> bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::string>()) {}

HRESULT CMemoryReadStream::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  LONGLONG base = 0;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_->size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // Returns before position_ changes, so a refused seek leaves the stream where it was.
  if (offset < 0 && base + offset < 0) return STG_E_SEEKERROR;
  position_ = static_cast<ULONGLONG>(base + offset);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT CMemoryReadStream::ReadBytes(void* buffer, ULONG cb, ULONG* read) {
  if (read) *read = 0;
  if (!buffer && cb > 0) return E_POINTER;
  ULONGLONG size = bytes_->size();
  // Testing for the end first keeps the unsigned subtraction from wrapping, as it would for
  // position 15 in 10 bytes.
  ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
  if (n > 0) std::memcpy(buffer, bytes_->data() + position_, n);
  position_ += n;
  if (read) *read = n;
  return S_OK;
}

CMemoryWriteStream::CMemoryWriteStream(std::function<void(std::string)> commit)
    : commit_(std::move(commit)) {}

HRESULT CMemoryWriteStream::WriteBytes(const void* buffer, ULONG cb, ULONG* written) {
  if (written) *written = 0;
  if (closed_) return E_UNEXPECTED;
  if (!buffer && cb > 0) return E_POINTER;
  if (FAILED(failNextWrite_)) {
    HRESULT hr = failNextWrite_;
    failNextWrite_ = S_OK;
    return hr;
  }
  bytes_.append(static_cast<const char*>(buffer), cb);
  writeSizes_.push_back(cb);
  if (written) *written = cb;
  return S_OK;
}

HRESULT CMemoryWriteStream::Close() {
  if (closed_) return E_UNEXPECTED;
  // Set before the injected failure is checked, so a failed Close cannot be retried.
  closed_ = true;
  if (FAILED(failClose_)) return failClose_;
  if (commit_) commit_(bytes_);
  return S_OK;
}

std::string ReadAll(IPrintReadStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[4096];
  for (;;) {
    ULONG n = 0;
    // A failure midway discards the blocks already read.
    if (FAILED(stream->ReadBytes(buffer, sizeof buffer, &n))) return {};
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

}  // namespace pipeline_doubles
