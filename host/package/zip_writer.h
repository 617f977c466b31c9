// Writes a zip archive front to back, one item at a time, so that memory does
// not grow with the archive: the central directory is written to the job's
// spill file as items are added and copied to the end of the archive by
// Finish. Zip64 records are written where sizes, offsets or the number of
// items need them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/pipeline/part_content.h"

struct libdeflate_compressor;

namespace xpshost {

class ZipWriter {
 public:
  // fd: a seekable file open for writing, positioned at 0; borrowed.
  // store: where the central directory waits until Finish.
  ZipWriter(int fd, std::shared_ptr<ContentStore> store);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the item `name` (a zip item name, no leading slash) holding the
  // content. level: 0 stores the content, 1 to 9 deflate it at that level
  // (content of up to kWholeDeflateBytes with libdeflate in one piece, larger
  // content with zlib as it is read).
  // Deflated content is copied as it is (its deflate stream, unchecked: see
  // ContentChecker) unless level is 0; plain content is deflated or stored.
  // Fails with E_BAD_CONTENT (contentFault() says why) for deflated content
  // inflated here that fails its checks, the content's read failure, or
  // STG_E_WRITEFAULT / STG_E_MEDIUMFULL, E_JOB_CANCELLED after Cancel.
  HRESULT AddItem(const std::string& name, const ContentPtr& content, int level);

  // Why the last AddItem gave E_BAD_CONTENT.
  const std::string& contentFault() const { return contentFault_; }

  // Writes the central directory. The writer takes no items afterwards.
  HRESULT Finish();

  // Stops the writing (thread-safe; from any thread): the item or directory
  // being written fails with E_JOB_CANCELLED at its next piece, and so does
  // every later call. What was written stays in the file.
  void Cancel() { cancelled_.store(true); }

  uint64_t bytesWritten() const { return offset_ + buffered_.size(); }

  // Plain content up to this size is deflated whole by libdeflate, which
  // packs page markup at level 1 as tightly as zlib's stream at level 3 in
  // half the time; the buffers it needs (the content and its deflate
  // stream) are kept for the next item.
  static constexpr size_t kWholeDeflateBytes = 8 << 20;

 private:
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc;
    uint64_t compressedSize;
    uint64_t size;
    uint64_t offset;
  };
  HRESULT Put(const void* data, size_t size);
  HRESULT Flush();
  // Adds the item's central directory record; full blocks go to the spill file.
  HRESULT AddCentralRecord(const Entry& e);
  HRESULT SpillCentral();
  HRESULT WriteLocalHeader(const Entry& e, bool zip64);
  HRESULT CopyStored(const ContentPtr& content, uint64_t* copied);
  HRESULT CopyPlain(const ContentPtr& content, uint64_t* copied);
  // Deflates the content as it is read (zlib), for content of any size.
  HRESULT Deflate(const ContentPtr& content, int level, uint64_t* compressed);
  // Deflates the whole content (at most kWholeDeflateBytes) into
  // wholeOut_[0..*compressed) with libdeflate.
  HRESULT DeflateWhole(const ContentPtr& content, int level, size_t* compressed);
  // Reads the next piece of the content itself; *got = 0 at the end.
  HRESULT ReadContent(ContentReader* reader, uint8_t* buffer, size_t* got);

  struct Block {
    uint64_t offset;
    size_t size;
  };
  int fd_;
  std::shared_ptr<ContentStore> store_;
  uint64_t offset_ = 0;  // bytes already in the file
  std::vector<uint8_t> buffered_;  // at most kFlushAt bytes
  std::vector<uint8_t> central_;   // records not spilled yet
  std::vector<Block> spilled_;     // spilled records, in order
  uint64_t count_ = 0;             // items added
  bool finished_ = false;
  std::atomic<bool> cancelled_{false};
  std::string contentFault_;
  // libdeflate compressors by level (made when first used), and the buffers
  // of DeflateWhole.
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressors_[10];
  std::unique_ptr<uint8_t[]> wholeIn_, wholeOut_;
};

}  // namespace xpshost
