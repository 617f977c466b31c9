/*
 * Stores part content in chunks, in memory or in a spill file, and reads it back. Bytes go from
 * Append into a pending chunk, through Seal to one of the two places, and Finish or FinishDeflated
 * turns the result into an immutable PartContent. ContentReader fetches them again through
 * ReadStored, inflating where needed and comparing size and CRC-32 at the end of the deflate
 * stream. The ContentStore underneath is shared: its memory counters are atomic, a mutex guards
 * the layout of the spill file, and file data moves at explicit offsets outside that mutex.
 * Destroying a PartContent returns its chunks to the store.
 */
#include "host/pipeline/part_content.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace xpshost {

// ---------------------------------------------------------------------------
// ContentStore
// ---------------------------------------------------------------------------
ContentStore::ContentStore(size_t memoryBudget) : budget_(memoryBudget) {}

// The file lost its name when it was created, so closing the descriptor is what frees its disk
// space. fd_ is still -1 if nothing was spilled.
ContentStore::~ContentStore() {
  if (fd_ >= 0) close(fd_);
}

uint64_t ContentStore::bytesSpilled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spilled_;
}

// Returning false is no error; it tells Seal to spill. With a budget of 100000, a first chunk of
// 65536 fits, a second would make 131072 and is refused, and a short one of 4464 still fits
// afterwards. A failed exchange reloads now and repeats the budget check, so two threads cannot
// both take the last room.
bool ContentStore::ReserveMemory(size_t bytes) {
  size_t now = inMemory_.load();
  do {
    if (now + bytes > budget_) return false;
  } while (!inMemory_.compare_exchange_weak(now, now + bytes));
  size_t peak = peak_.load();
  // A failed exchange reloads peak, so the loop ends either when this value is stored or when
  // another thread has recorded one at least as high.
  while (now + bytes > peak && !peak_.compare_exchange_weak(peak, now + bytes)) {
  }
  return true;
}

void ContentStore::ReleaseMemory(size_t bytes) { inMemory_.fetch_sub(bytes); }

HRESULT ContentStore::Spill(const void* data, size_t bytes, uint64_t* offset) {
  {
    // The lock covers only the choice of a place. Writers get separate ranges and pwrite uses no
    // shared file position, so the slow writing runs unlocked. The scope must also end before
    // DiscardSpilled is called below, because that takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
      const char* dir = std::getenv("TMPDIR");
      std::string path = std::string(dir && *dir ? dir : "/tmp") + "/xpsprint-spill-XXXXXX";
      // mkostemp replaces the X characters in path itself, so the unlink below removes the file
      // that was really created.
      fd_ = mkostemp(&path[0], O_CLOEXEC);
      if (fd_ < 0) return STG_E_WRITEFAULT;
      unlink(path.c_str());
    }
    // A piece of 4464 bytes still takes a whole slot of 65536, which is what lets any freed slot
    // serve any later small piece.
    if (bytes <= kChunkBytes && !freeSlots_.empty()) {
      *offset = freeSlots_.back();
      freeSlots_.pop_back();
    } else {
      *offset = end_;
      end_ += bytes <= kChunkBytes ? kChunkBytes : bytes;
    }
    spilled_ += bytes;
  }
  const char* p = static_cast<const char*>(data);
  uint64_t at = *offset;
  size_t left = bytes;
  while (left > 0) {
    ssize_t n = pwrite(fd_, p, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error code is chosen before DiscardSpilled runs, since calls made there can change
      // errno.
      HRESULT hr = errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      DiscardSpilled(*offset, bytes);
      return hr;
    }
    p += n;
    at += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return S_OK;
}

// Needs no lock, because an offset is known only once Spill has returned it. A read may deliver
// less than asked, so the loop goes on; end of file counts as a failure, since the caller asks for
// bytes that were written.
HRESULT ContentStore::ReadSpilled(uint64_t offset, void* data, size_t bytes) const {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    ssize_t n = pread(fd_, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return STG_E_READFAULT;
    p += n;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<size_t>(n);
  }
  return S_OK;
}

void ContentStore::DiscardSpilled(uint64_t offset, size_t bytes) {
  if (fd_ < 0) return;
  // The same size test as in Spill decides whether the range was a slot, so bytes must be the
  // length that was spilled. Larger ranges do not go on the free list; the hole punched below
  // returns their blocks, while KEEP_SIZE leaves the file length alone.
  if (bytes <= kChunkBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      freeSlots_.push_back(offset);
      return;
    } catch (const std::bad_alloc&) {
      // The slot is not reused; its disk space is given back below.
    }
  }
  (void)fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(bytes));
}

// ---------------------------------------------------------------------------
// PartContent
// ---------------------------------------------------------------------------
PartContent::~PartContent() {
  // c.length is the amount that Seal reserved or spilled, so the store's accounts come out even.
  // The last reference may be dropped on any thread, and both store calls allow for that.
  for (Chunk& c : chunks_) {
    if (c.memory)
      store_->ReleaseMemory(c.length);
    else
      store_->DiscardSpilled(c.fileOffset, c.length);
  }
}

HRESULT PartContent::ReadStored(uint64_t offset, void* data, size_t bytes, size_t* got) const {
  return ReadStored(offset, data, bytes, got, nullptr);
}

// The chunk is found by division, which works because every chunk but the last is exactly
// kChunkBytes long: Append seals only full ones and Complete seals the rest. Offset 70000 gives
// index 1 and position 4464 within it. A read across several chunks takes one round of the loop
// for each.
HRESULT PartContent::ReadStored(uint64_t offset, void* data, size_t bytes, size_t* got, ChunkCache* cache) const {
  *got = 0;
  char* out = static_cast<char*>(data);
  while (bytes > 0 && offset < stored_) {
    size_t index = static_cast<size_t>(offset / ContentStore::kChunkBytes);
    const Chunk& c = chunks_[index];
    size_t within = static_cast<size_t>(offset % ContentStore::kChunkBytes);
    size_t n = std::min<size_t>(bytes, c.length - within);
    if (c.memory) {
      std::memcpy(out, c.memory.get() + within, n);
    } else if (cache && (cache->index == index || n < c.length - within)) {
      // Reached when the chunk is already cached or the read stops short of its end, as 4096 bytes
      // from its start do. An uncached read that runs to the chunk's end goes straight to the file
      // below, as it leaves nothing there for the next one.
      if (cache->index != index) {
        if (!cache->bytes) {
          cache->bytes.reset(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
          if (!cache->bytes) return E_OUTOFMEMORY;
        }
        // The buffer is about to be overwritten, so it is first marked as holding nothing. After a
        // failed read the old index would otherwise still be matched against changed bytes.
        cache->index = SIZE_MAX;
        HRESULT hr = store_->ReadSpilled(c.fileOffset, cache->bytes.get(), c.length);
        if (FAILED(hr)) return hr;
        cache->index = index;
      }
      std::memcpy(out, cache->bytes.get() + within, n);
    } else {
      HRESULT hr = store_->ReadSpilled(c.fileOffset + within, out, n);
      if (FAILED(hr)) return hr;
    }
    out += n;
    *got += n;
    offset += n;
    bytes -= n;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// ContentBuilder
// ---------------------------------------------------------------------------
ContentBuilder::ContentBuilder(std::shared_ptr<ContentStore> store) : store_(std::move(store)) {}
ContentBuilder::~ContentBuilder() = default;

// The chunk being filled becomes the content's next chunk: kept as it is
// when the budget allows, else written to the spill file (and its storage
// filled again).
HRESULT ContentBuilder::Seal() {
  // Content of exactly 131072 bytes has been sealed twice by Append, so the call from Complete
  // finds nothing pending and adds no third chunk.
  if (pendingLength_ == 0) return S_OK;
  if (!content_) {
    content_.reset(new (std::nothrow) PartContent());
    if (!content_) return E_OUTOFMEMORY;
    content_->store_ = store_;
  }
  PartContent::Chunk chunk;
  chunk.length = static_cast<uint32_t>(pendingLength_);
  const bool inMemory = store_->ReserveMemory(chunk.length);
  if (inMemory) {
    // A full chunk hands over its buffer without a copy, and Append allocates a new one when more
    // bytes come. A spilled chunk leaves the buffer in place to be filled again.
    if (pendingLength_ == ContentStore::kChunkBytes) {
      chunk.memory = std::move(pending_);
    } else {
      // A last, short chunk: kept at its own size.
      chunk.memory.reset(new (std::nothrow) uint8_t[chunk.length]);
      if (!chunk.memory) {
        store_->ReleaseMemory(chunk.length);
        return E_OUTOFMEMORY;
      }
      std::memcpy(chunk.memory.get(), pending_.get(), chunk.length);
    }
  } else {
    HRESULT hr = store_->Spill(pending_.get(), chunk.length, &chunk.fileOffset);
    if (FAILED(hr)) return hr;
  }
  try {
    content_->chunks_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    if (inMemory) store_->ReleaseMemory(chunk.length);
    return E_OUTOFMEMORY;
  }
  pendingLength_ = 0;
  return S_OK;
}

HRESULT ContentBuilder::Append(const void* data, size_t bytes) {
  if (!data && bytes) return E_POINTER;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The checksum covers the bytes as appended. Finish records it, while FinishDeflated records the
  // caller's value, because there the appended bytes are the compressed form.
  crc_ = libdeflate_crc32(crc_, p, bytes);
  size_ += bytes;
  while (bytes > 0) {
    if (!pending_) {
      // Bytes go straight into the storage of the chunk they will be.
      pending_.reset(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
      if (!pending_) return E_OUTOFMEMORY;
    }
    size_t room = ContentStore::kChunkBytes - pendingLength_;
    size_t n = std::min(room, bytes);
    std::memcpy(pending_.get() + pendingLength_, p, n);
    pendingLength_ += n;
    p += n;
    bytes -= n;
    if (pendingLength_ == ContentStore::kChunkBytes) {
      HRESULT hr = Seal();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT ContentBuilder::Complete(ContentEncoding encoding, uint64_t plainSize, uint32_t crc,
                                 ContentPtr* out) {
  HRESULT hr = Seal();
  if (FAILED(hr)) return hr;
  // Empty content has no chunks, so Seal created no object; one is made here so that *out is not
  // null.
  if (!content_) {
    content_.reset(new (std::nothrow) PartContent());
    if (!content_) return E_OUTOFMEMORY;
    content_->store_ = store_;
  }
  content_->encoding_ = encoding;
  content_->stored_ = size_;
  content_->size_ = plainSize;
  content_->crc_ = crc;
  out->reset(content_.release());
  size_ = 0;
  crc_ = 0;
  pending_.reset();
  pendingLength_ = 0;
  return S_OK;
}

HRESULT ContentBuilder::Finish(ContentPtr* out) {
  return Complete(ContentEncoding::Plain, size_, crc_, out);
}

HRESULT ContentBuilder::FinishDeflated(uint64_t plainSize, uint32_t crc, ContentPtr* out) {
  return Complete(ContentEncoding::Deflated, plainSize, crc, out);
}

// ---------------------------------------------------------------------------
// ContentReader
// ---------------------------------------------------------------------------
ContentReader::ContentReader(ContentPtr content) : content_(std::move(content)) {}

ContentReader::~ContentReader() {
  if (inflating_) inflateEnd(&zs_);
}

HRESULT ContentReader::RestartInflate() {
  if (!input_) {
    input_.reset(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
    if (!input_) return E_OUTOFMEMORY;
  }
  // A reset keeps the memory zlib already allocated. The first time, negative window bits select
  // raw deflate data without a zlib header or trailer.
  if (inflating_) {
    if (inflateReset(&zs_) != Z_OK) return E_FAIL;
  } else {
    zs_ = z_stream{};
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
    inflating_ = true;
  }
  zs_.next_in = input_.get();
  // With no input available, the next Inflate call fetches stored bytes from storedPos_, which is
  // 0 again.
  zs_.avail_in = 0;
  storedPos_ = 0;
  runningCrc_ = 0;
  streamEnd_ = false;
  position_ = 0;
  return S_OK;
}

HRESULT ContentReader::Bad(std::string why) {
  fault_ = std::move(why);
  return E_BAD_CONTENT;
}

HRESULT ContentReader::Inflate(void* data, size_t bytes, size_t* got) {
  *got = 0;
  if (!inflating_) {
    HRESULT hr = RestartInflate();
    if (FAILED(hr)) return hr;
  }
  uint8_t* out = static_cast<uint8_t*>(data);
  while (*got < bytes && !streamEnd_) {
    if (zs_.avail_in == 0) {
      size_t n = 0;
      HRESULT hr = content_->ReadStored(storedPos_, input_.get(), ContentStore::kChunkBytes, &n);
      if (FAILED(hr)) return hr;
      if (n == 0) return Bad("damaged data: the deflate stream ends before its last block");
      storedPos_ += n;
      zs_.next_in = input_.get();
      zs_.avail_in = static_cast<uInt>(n);
    }
    // zlib counts output space in a uInt, so a larger request is served in pieces of at most 1
    // GiB.
    size_t want = std::min<size_t>(bytes - *got, 1u << 30);
    zs_.next_out = out + *got;
    zs_.avail_out = static_cast<uInt>(want);
    int rc = inflate(&zs_, Z_NO_FLUSH);
    size_t produced = want - zs_.avail_out;
    // Has to come before *got moves on, as out + *got is still the start of the new bytes.
    runningCrc_ = libdeflate_crc32(runningCrc_, out + *got, produced);
    *got += produced;
    position_ += produced;
    if (rc == Z_STREAM_END) {
      streamEnd_ = true;
      // Size and CRC-32 are compared only here, so a reader that stops before the end of the
      // stream has not had its data checked.
      if (position_ != content_->size())
        return Bad("damaged data or a false size: it inflates to " + std::to_string(position_) +
                   " bytes, not the " + std::to_string(content_->size()) + " recorded");
      if (runningCrc_ != content_->crc32()) return Bad("damaged data: its CRC-32 is not the one recorded");
    } else if (rc == Z_BUF_ERROR && produced == 0 && zs_.avail_in != 0) {
      return Bad("damaged data: the deflate stream cannot be inflated");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (rc == Z_MEM_ERROR) return E_OUTOFMEMORY;
      return Bad(std::string("damaged data: the deflate stream cannot be inflated (") +
                 (zs_.msg ? std::string(zs_.msg) : "zlib error " + std::to_string(rc)) + ")");
    }
    if (position_ > content_->size())
      return Bad("damaged data or a false size: it inflates to more than the " +
                 std::to_string(content_->size()) + " bytes recorded");
  }
  return S_OK;
}

HRESULT ContentReader::Read(void* data, size_t bytes, size_t* got) {
  *got = 0;
  if (!data && bytes) return E_POINTER;
  if (content_->encoding() == ContentEncoding::Deflated) {
    // A caller that reads exactly the recorded size may stop just before the stream's end mark.
    // Asking for one more byte makes Inflate reach the mark and run its checks, or shows that
    // there is more data than recorded.
    if (position_ >= content_->size() && !streamEnd_ && inflating_) {
      // Reached the recorded size: the stream must end here.
      uint8_t probe;
      size_t extra = 0;
      HRESULT hr = Inflate(&probe, 1, &extra);
      if (FAILED(hr)) return hr;
      if (extra)
        return Bad("damaged data or a false size: it inflates to more than the " +
                   std::to_string(content_->size()) + " bytes recorded");
      return S_OK;
    }
    return Inflate(data, bytes, got);
  }
  HRESULT hr = content_->ReadStored(position_, data, bytes, got, &cache_);
  position_ += *got;
  return hr;
}

HRESULT ContentReader::Seek(uint64_t position) {
  if (content_->encoding() == ContentEncoding::Plain) {
    position_ = position;
    return S_OK;
  }
  // A deflate stream can only be read forwards, so a move back starts again at 0. From position
  // 50000, a seek to 60000 inflates and drops 10000 bytes, while a seek to 40000 drops 40000.
  if (!inflating_ || position < position_) {
    HRESULT hr = RestartInflate();
    if (FAILED(hr)) return hr;
  }
  uint8_t scratch[16384];
  while (position_ < position && !streamEnd_) {
    size_t n = 0;
    HRESULT hr = Inflate(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, position - position_)), &n);
    if (FAILED(hr)) return hr;
    if (n == 0) break;
  }
  // Beyond the end the position is kept as asked. The stream has ended by then, so reads there
  // give nothing, and a later seek to a smaller position restarts.
  if (position_ < position) position_ = position;
  return S_OK;
}

HRESULT MakeContent(const std::shared_ptr<ContentStore>& store, const void* bytes, size_t size,
                    ContentPtr* out) {
  ContentBuilder b(store);
  HRESULT hr = b.Append(bytes, size);
  if (FAILED(hr)) return hr;
  return b.Finish(out);
}

HRESULT ReadWholeContent(const ContentPtr& content, uint64_t maxBytes, std::string* out) {
  out->clear();
  // The recorded size is tested before the string is resized, so an oversized part costs no
  // allocation.
  if (content->size() > maxBytes) return E_PART_TOO_LARGE;
  try {
    out->resize(static_cast<size_t>(content->size()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ContentReader reader(content);
  size_t got = 0;
  HRESULT hr = reader.Read(&(*out)[0], out->size(), &got);
  if (FAILED(hr)) return hr;
  if (got != out->size()) return E_BAD_CONTENT;
  // Reading on to the end checks the deflate stream's size and CRC-32.
  char probe;
  hr = reader.Read(&probe, 1, &got);
  if (FAILED(hr)) return hr;
  return got ? E_BAD_CONTENT : S_OK;
}

}  // namespace xpshost
