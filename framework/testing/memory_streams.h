// In-memory part content streams: a reader over a fixed copy of some bytes and
// a writer that hands its bytes over when it is closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

// Reads `bytes` (shared, never changed). Seek accepts STREAM_SEEK_SET, _CUR and
// _END; a position before the start gives STG_E_SEEKERROR, one past the end
// reads 0 bytes.
class CMemoryReadStream final : public CTestObject<IPrintReadStream> {
 public:
  explicit CMemoryReadStream(std::shared_ptr<const std::string> bytes);
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override;

 private:
  std::shared_ptr<const std::string> bytes_;
  ULONGLONG position_ = 0;
};

// Collects written bytes; Close passes them to `commit` once. WriteBytes and
// Close after Close give E_UNEXPECTED.
class CMemoryWriteStream final : public CTestObject<IPrintWriteStream> {
 public:
  explicit CMemoryWriteStream(std::function<void(std::string)> commit);
  HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) override;
  HRESULT Close() override;

  bool Closed() const { return closed_; }
  // Sizes of the WriteBytes calls, in order.
  const std::vector<ULONG>& WriteSizes() const { return writeSizes_; }
  // What was written so far (committed or not).
  const std::string& Written() const { return bytes_; }
  // Makes the next WriteBytes fail with `hr` (once).
  void FailNextWrite(HRESULT hr) { failNextWrite_ = hr; }
  // Makes Close fail with `hr`: the stream is closed, nothing is committed.
  void FailClose(HRESULT hr) { failClose_ = hr; }

 private:
  std::function<void(std::string)> commit_;
  std::string bytes_;
  std::vector<ULONG> writeSizes_;
  bool closed_ = false;
  HRESULT failNextWrite_ = S_OK;
  HRESULT failClose_ = S_OK;
};

// Hands out a new reader over the same bytes on each GetStream (the user's
// default PrintTicket in the property bag is one).
class CMemoryReadStreamFactory final : public CTestObject<IPrintReadStreamFactory> {
 public:
  explicit CMemoryReadStreamFactory(std::string bytes)
      : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  HRESULT GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = MakeObject<CMemoryReadStream>(bytes_).Detach();
    ++streams_;
    return S_OK;
  }
  int StreamsHandedOut() const { return streams_; }

 private:
  std::shared_ptr<const std::string> bytes_;
  int streams_ = 0;
};

// Whole content of a read stream from its current position; empty on failure.
std::string ReadAll(IPrintReadStream* stream);

}  // namespace pipeline_doubles
