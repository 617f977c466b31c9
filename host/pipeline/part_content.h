// Part content with a memory budget: content is held in chunks of at most
// 64 KiB; a chunk stays in memory while the job's budget allows and goes to
// the job's spill file (an unlinked temporary file) beyond it, so memory stays
// bounded whatever the size of the job. Content is immutable once built and
// shared between threads by reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/com/com.h"

namespace xpshost {

// The job's content storage. Thread-safe.
class ContentStore {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;

  // memoryBudget: bytes of content held in memory at most, over all parts.
  // The spill file goes into $TMPDIR (else /tmp) when first needed.
  explicit ContentStore(size_t memoryBudget);
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  size_t memoryBudget() const { return budget_; }
  // Bytes of content in memory now, and at most so far.
  size_t memoryInUse() const { return inMemory_.load(); }
  size_t peakMemory() const { return peak_.load(); }
  // Bytes written to the spill file so far.
  uint64_t bytesSpilled() const;

  // Chunk storage, used by PartContent and ContentBuilder.
  bool ReserveMemory(size_t bytes);
  void ReleaseMemory(size_t bytes);
  // Writes to the spill file; *offset receives where. Pieces of at most
  // kChunkBytes take a slot of that size, reusing the slot of a discarded one
  // when there is one; larger pieces go at the end. STG_E_MEDIUMFULL when the
  // disk is full, STG_E_WRITEFAULT on other failures.
  HRESULT Spill(const void* data, size_t bytes, uint64_t* offset);
  HRESULT ReadSpilled(uint64_t offset, void* data, size_t bytes) const;
  // Frees what Spill(…, bytes, &offset) took: a slot for the next piece, or
  // (for a larger piece) its disk space, given back to the file system.
  void DiscardSpilled(uint64_t offset, size_t bytes);

 private:
  const size_t budget_;
  std::atomic<size_t> inMemory_{0};
  std::atomic<size_t> peak_{0};
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint64_t end_ = 0;      // size of the spill file
  uint64_t spilled_ = 0;  // bytes given to Spill so far
  // Slots of discarded pieces. Reusing them keeps the file as large as the
  // most content spilled at once, and spares a hole punched per chunk.
  std::vector<uint64_t> freeSlots_;
};

enum class ContentEncoding {
  Plain,     // the bytes are the content
  Deflated,  // the bytes are a raw deflate stream of the content
};

// Immutable content of one part.
class PartContent {
 public:
  ~PartContent();
  PartContent(const PartContent&) = delete;
  PartContent& operator=(const PartContent&) = delete;

  ContentEncoding encoding() const { return encoding_; }
  // Size of the content itself, in bytes.
  uint64_t size() const { return size_; }
  // Size of the bytes held (the deflate stream's size for deflated content).
  uint64_t storedSize() const { return stored_; }
  // CRC-32 of the content itself.
  uint32_t crc32() const { return crc_; }

  // Copies up to `bytes` held bytes from `offset` into `data`; *got < bytes
  // only at the end.
  HRESULT ReadStored(uint64_t offset, void* data, size_t bytes, size_t* got) const;

  // A reader's copy of one spilled chunk, so that many short reads of it
  // (a parser takes a few KiB at a time) cost one read of the spill file.
  struct ChunkCache {
    std::unique_ptr<uint8_t[]> bytes;  // kChunkBytes, made when first needed
    size_t index = SIZE_MAX;           // the chunk held (SIZE_MAX: none)
  };
  // ReadStored, reading a spilled chunk whole into `cache` when the read
  // takes only part of it.
  HRESULT ReadStored(uint64_t offset, void* data, size_t bytes, size_t* got, ChunkCache* cache) const;

 private:
  friend class ContentBuilder;
  struct Chunk {
    std::unique_ptr<uint8_t[]> memory;  // null when spilled
    uint64_t fileOffset = 0;
    uint32_t length = 0;
  };
  PartContent() = default;

  std::shared_ptr<ContentStore> store_;
  std::vector<Chunk> chunks_;
  ContentEncoding encoding_ = ContentEncoding::Plain;
  uint64_t size_ = 0;
  uint64_t stored_ = 0;
  uint32_t crc_ = 0;
};

using ContentPtr = std::shared_ptr<const PartContent>;

// Builds one content chunk by chunk. Not thread-safe (one writer).
class ContentBuilder {
 public:
  explicit ContentBuilder(std::shared_ptr<ContentStore> store);
  ~ContentBuilder();
  ContentBuilder(const ContentBuilder&) = delete;
  ContentBuilder& operator=(const ContentBuilder&) = delete;

  HRESULT Append(const void* data, size_t bytes);
  // Bytes appended so far.
  uint64_t size() const { return size_; }
  // The appended bytes as plain content. The builder is empty afterwards.
  HRESULT Finish(ContentPtr* out);
  // The appended bytes as a raw deflate stream of `plainSize` bytes with the
  // CRC-32 `crc` (both checked when the content is read to its end).
  HRESULT FinishDeflated(uint64_t plainSize, uint32_t crc, ContentPtr* out);

 private:
  HRESULT Seal();
  HRESULT Complete(ContentEncoding encoding, uint64_t plainSize, uint32_t crc, ContentPtr* out);

  std::shared_ptr<ContentStore> store_;
  std::unique_ptr<PartContent> content_;
  std::unique_ptr<uint8_t[]> pending_;  // the chunk being filled (kChunkBytes), or null
  size_t pendingLength_ = 0;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
};

// Reads the content itself (inflating deflated content) from position 0.
class ContentReader {
 public:
  explicit ContentReader(ContentPtr content);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // Reads up to `bytes`; *got < bytes only at the end. Deflated content that
  // is corrupt, truncated, or whose size or CRC-32 differ from what was
  // recorded gives E_BAD_CONTENT, and fault() says which in words.
  HRESULT Read(void* data, size_t bytes, size_t* got);
  // Why the last read gave E_BAD_CONTENT ("" before any such read).
  const std::string& fault() const { return fault_; }
  // Moves to `position` (beyond the end reads nothing).
  HRESULT Seek(uint64_t position);
  uint64_t position() const { return position_; }
  uint64_t size() const { return content_->size(); }

 private:
  HRESULT Inflate(void* data, size_t bytes, size_t* got);
  HRESULT RestartInflate();
  HRESULT Bad(std::string why);

  ContentPtr content_;
  PartContent::ChunkCache cache_;  // plain content only
  uint64_t position_ = 0;
  // Deflated content only.
  bool inflating_ = false;
  bool streamEnd_ = false;
  z_stream zs_{};
  uint64_t storedPos_ = 0;
  uint32_t runningCrc_ = 0;
  std::unique_ptr<uint8_t[]> input_;
  std::string fault_;
};


// Content made of `bytes` (plain).
HRESULT MakeContent(const std::shared_ptr<ContentStore>& store, const void* bytes, size_t size,
                    ContentPtr* out);
// HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE): a part larger than a limit.
constexpr HRESULT E_PART_TOO_LARGE = HRESULT_FROM_WIN32(223);
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA): content that fails its checks.
constexpr HRESULT E_BAD_CONTENT = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// HRESULT_FROM_WIN32(ERROR_CANCELLED): what the work of a job (queue
// operations, the writing and checking of parts) returns once the job is
// cancelled or shut down.
constexpr HRESULT E_JOB_CANCELLED = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// The whole content (plain) in *out; E_PART_TOO_LARGE above `maxBytes`.
HRESULT ReadWholeContent(const ContentPtr& content, uint64_t maxBytes, std::string* out);

}  // namespace xpshost
