/*
 * Turns items into zip records and passes them through one buffer to a file descriptor. AddItem
 * picks a route for each item (copy its deflate stream, deflate it whole, deflate it as it is
 * read, or store it), writes a local header and the data, then adds a central directory record.
 * Those records gather in memory and move to the content store in blocks, which Finish copies back
 * in order before the end records. Recorded offsets come from bytesWritten(), so everything
 * written in sequence has to pass through Put.
 */
#include "host/package/zip_writer.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "host/job/output_file.h"

namespace xpshost {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
// In 32-bit and 16-bit fields these largest values mean that the real number stands in a zip64
// record. A value equal to the limit therefore needs zip64 too, hence the tests with >=.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
// All items carry the same time stamp (1980-01-01 00:00), so that a job
// written twice gives the same bytes.
constexpr uint16_t kDosTime = 0;
// Day in bits 0 to 4, month from bit 5, years since 1980 from bit 9: month 1, day 1 gives 0x0021.
constexpr uint16_t kDosDate = (1 << 5) | 1;
constexpr size_t kFlushAt = 1 << 20;

// Collects the fields of a record in little-endian order whatever the host's byte order, as the
// bytes are split off by shifts: U32(0x04034b50) appends 50 4b 03 04.
class Bytes {
 public:
  void U16(uint16_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  const std::vector<uint8_t>& data() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Both the local and the central header take their flags from here, so they agree. Bit 11 is set
// at the first byte outside ASCII; a plain ASCII name gets 0.
uint16_t NameFlags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return 1 << 11;  // UTF-8 name
  return 0;
}

}  // namespace

ZipWriter::ZipWriter(int fd, std::shared_ptr<ContentStore> store) : fd_(fd), store_(std::move(store)) {
  buffered_.reserve(kFlushAt);
}
// Nothing is flushed here and fd_ stays open: the archive is complete only once Finish has
// returned S_OK.
ZipWriter::~ZipWriter() = default;

void ZipWriter::CompressorDeleter::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

HRESULT ZipWriter::Flush() {
  HRESULT hr = WriteAll(fd_, buffered_.data(), buffered_.size());
  if (FAILED(hr)) return hr;
  offset_ += buffered_.size();
  buffered_.clear();
  return S_OK;
}

// The buffer never grows past kFlushAt: it is flushed before it would, and
// larger writes go to the file directly. Every piece of an item passes here
// (a deflate call's output for each 64 kB read, or a whole item deflated at
// once), so a cancel stops the item within one piece.
HRESULT ZipWriter::Put(const void* data, size_t size) {
  if (cancelled_.load()) return E_JOB_CANCELLED;
  // Flushing first also keeps the order when the new piece goes straight to the file. With
  // 1,048,000 bytes waiting, a piece of 1,000 would pass 1,048,576, so the waiting bytes are
  // written before it.
  if (buffered_.size() + size > kFlushAt) {
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
  }
  if (size >= kFlushAt) {
    HRESULT hr = WriteAll(fd_, data, size);
    if (SUCCEEDED(hr)) offset_ += size;
    return hr;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  buffered_.insert(buffered_.end(), p, p + size);
  return S_OK;
}

// AddItem's patch relies on this layout: 30 fixed bytes with the compressed size at byte 18, the
// name, then with zip64 a 20-byte extra field holding the plain size before the compressed one.
HRESULT ZipWriter::WriteLocalHeader(const Entry& e, bool zip64) {
  Bytes h;
  h.U32(kLocalSignature);
  h.U16(zip64 ? 45 : 20);
  h.U16(NameFlags(e.name));
  h.U16(e.method);
  h.U16(kDosTime);
  h.U16(kDosDate);
  h.U32(e.crc);
  h.U32(zip64 ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(e.compressedSize));
  h.U32(zip64 ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(e.size));
  h.U16(static_cast<uint16_t>(e.name.size()));
  h.U16(zip64 ? 20 : 0);
  h.Text(e.name);
  if (zip64) {
    h.U16(kZip64ExtraId);
    h.U16(16);
    h.U64(e.size);
    h.U64(e.compressedSize);
  }
  return Put(h.data().data(), h.data().size());
}

HRESULT ZipWriter::ReadContent(ContentReader* reader, uint8_t* buffer, size_t* got) {
  HRESULT hr = reader->Read(buffer, ContentStore::kChunkBytes, got);
  if (hr == E_BAD_CONTENT) contentFault_ = reader->fault();
  return hr;
}

// Copies the bytes as the store holds them, without inflating. *copied is both the next read
// position and the count that AddItem compares with the size in the header.
HRESULT ZipWriter::CopyStored(const ContentPtr& content, uint64_t* copied) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
  if (!buffer) return E_OUTOFMEMORY;
  *copied = 0;
  for (;;) {
    size_t got = 0;
    HRESULT hr = content->ReadStored(*copied, buffer.get(), ContentStore::kChunkBytes, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return S_OK;
    hr = Put(buffer.get(), got);
    if (FAILED(hr)) return hr;
    *copied += got;
  }
}

// Reads through ContentReader instead of ReadStored, so deflated content comes out inflated and
// can be stored at level 0.
HRESULT ZipWriter::CopyPlain(const ContentPtr& content, uint64_t* copied) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
  if (!buffer) return E_OUTOFMEMORY;
  ContentReader reader(content);
  *copied = 0;
  for (;;) {
    size_t got = 0;
    HRESULT hr = ReadContent(&reader, buffer.get(), &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return S_OK;
    hr = Put(buffer.get(), got);
    if (FAILED(hr)) return hr;
    *copied += got;
  }
}

HRESULT ZipWriter::Deflate(const ContentPtr& content, int level, uint64_t* compressed) {
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
  if (!in || !out) return E_OUTOFMEMORY;
  z_stream z{};
  // Negative window bits make zlib write a bare deflate stream, without the zlib header and
  // checksum, as a zip item needs.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return E_OUTOFMEMORY;
  ContentReader reader(content);
  HRESULT hr = S_OK;
  *compressed = 0;
  bool end = false;
  while (SUCCEEDED(hr) && !end) {
    size_t got = 0;
    hr = ReadContent(&reader, in.get(), &got);
    if (FAILED(hr)) break;
    // A read shorter than a chunk counts as the end. Content that is an exact multiple of the
    // chunk size gets one more round with 0 bytes, which passes Z_FINISH and closes the stream.
    end = got < ContentStore::kChunkBytes;
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(got);
    // A full output buffer means zlib may hold more output for the same input, so it is called
    // again until some room is left.
    do {
      z.next_out = out.get();
      z.avail_out = ContentStore::kChunkBytes;
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      size_t n = ContentStore::kChunkBytes - z.avail_out;
      hr = Put(out.get(), n);
      *compressed += n;
    } while (SUCCEEDED(hr) && z.avail_out == 0);
  }
  deflateEnd(&z);
  return hr;
}

HRESULT ZipWriter::DeflateWhole(const ContentPtr& content, int level, size_t* compressed) {
  *compressed = 0;
  const size_t size = static_cast<size_t>(content->size());
  // The level is an array index here; AddItem has limited it to 1 to 9 by now, within the ten
  // slots.
  std::unique_ptr<libdeflate_compressor, CompressorDeleter>& compressor = compressors_[level];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  if (!compressor) return E_OUTOFMEMORY;
  // Both buffers are made once, for the largest content (the output's for
  // every level): their memory becomes resident only as far as the largest
  // item fills it, and is not given back and taken again item after item.
  const size_t bound = libdeflate_deflate_compress_bound(nullptr, kWholeDeflateBytes);
  if (!wholeIn_) wholeIn_.reset(new (std::nothrow) uint8_t[kWholeDeflateBytes]);
  if (!wholeOut_) wholeOut_.reset(new (std::nothrow) uint8_t[bound]);
  if (!wholeIn_ || !wholeOut_) return E_OUTOFMEMORY;
  ContentReader reader(content);
  size_t got = 0;
  HRESULT hr = reader.Read(wholeIn_.get(), size, &got);
  if (hr == E_BAD_CONTENT) contentFault_ = reader.fault();
  if (FAILED(hr)) return hr;
  if (got != size) {
    contentFault_ = "its content is not the size recorded";
    return E_BAD_CONTENT;
  }
  // The bound leaves room for any content: 0 cannot come back.
  *compressed = libdeflate_deflate_compress(compressor.get(), wholeIn_.get(), size, wholeOut_.get(), bound);
  return *compressed > 0 ? S_OK : E_FAIL;
}

HRESULT ZipWriter::AddItem(const std::string& name, const ContentPtr& content, int level) {
  if (finished_ || !content) return E_UNEXPECTED;
  if (level < 0 || level > 9) return E_INVALIDARG;
  contentFault_.clear();
  if (name.size() > kMax16) return E_INVALIDARG;
  Entry e;
  e.name = name;
  e.crc = content->crc32();
  e.size = content->size();
  e.offset = bytesWritten();
  bool deflated = content->encoding() == ContentEncoding::Deflated;
  bool copyStream = deflated && level > 0;
  e.method = level > 0 ? 8 : 0;
  // The compressed size is known before writing except when deflating here;
  // the local header is then patched once the item is written.
  uint64_t bound = e.size;
  if (copyStream) {
    e.compressedSize = content->storedSize();
    bound = e.compressedSize;
  } else if (level > 0) {
    e.compressedSize = 0;
    // Deflate can enlarge data that does not compress, so zip64 is chosen with a margin. An item
    // of 4,294,000,000 bytes fits 32 bits, but its bound of 4,298,359,536 does not, so it gets the
    // zip64 field.
    bound = e.size + e.size / 1000 + 64 * 1024;
  } else {
    e.compressedSize = e.size;
  }
  // Content small enough is deflated before its header is written, which
  // then states the compressed size.
  const bool whole = level > 0 && !copyStream && e.size <= kWholeDeflateBytes;
  if (whole) {
    size_t compressed = 0;
    HRESULT hr = DeflateWhole(content, level, &compressed);
    if (FAILED(hr)) return hr;
    e.compressedSize = compressed;
    hr = WriteLocalHeader(e, false);
    if (SUCCEEDED(hr)) hr = Put(wholeOut_.get(), compressed);
    if (FAILED(hr)) return hr;
    return AddCentralRecord(e);
  }
  // This has to be settled before the header is written: the extra field lies ahead of the data
  // and cannot be put in later.
  bool zip64 = e.size >= kMax32 || bound >= kMax32;
  HRESULT hr = WriteLocalHeader(e, zip64);
  if (FAILED(hr)) return hr;
  uint64_t written = 0;
  if (copyStream)
    hr = CopyStored(content, &written);
  else if (level > 0)
    hr = Deflate(content, level, &written);
  else
    hr = CopyPlain(content, &written);
  if (FAILED(hr)) return hr;
  if (level > 0 && !copyStream) {
    e.compressedSize = written;
    // The header may still be in the buffer. Without this flush a later one would write the old
    // header over the patch.
    hr = Flush();
    if (FAILED(hr)) return hr;
    Bytes patch;
    off_t at;
    if (zip64) {
      patch.U64(e.compressedSize);
      // Past the fixed bytes, the name, the extra field's id and length, and the plain size:
      // offset 0 and a 5-byte name give byte 47.
      at = static_cast<off_t>(e.offset + 30 + e.name.size() + 4 + 8);
    } else {
      patch.U32(static_cast<uint32_t>(e.compressedSize));
      at = static_cast<off_t>(e.offset + 18);
    }
    // pwrite leaves the file position alone, so the next Flush goes on at the end of the data.
    if (pwrite(fd_, patch.data().data(), patch.data().size(), at) !=
        static_cast<ssize_t>(patch.data().size()))
      return STG_E_WRITEFAULT;
  } else if (written != e.compressedSize) {
    contentFault_ = "its content is not the size recorded";
    return E_BAD_CONTENT;
  }
  return AddCentralRecord(e);
}

HRESULT ZipWriter::SpillCentral() {
  Block b{0, central_.size()};
  HRESULT hr = store_->Spill(central_.data(), central_.size(), &b.offset);
  if (FAILED(hr)) return hr;
  spilled_.push_back(b);
  central_.clear();
  return S_OK;
}

HRESULT ZipWriter::AddCentralRecord(const Entry& e) {
  Bytes extra;
  // Only values that do not fit go into the extra field, in the order the zip64 format fixes. A
  // 10-byte item at offset 5,000,000,000 gets just its offset: 8 bytes, or 12 with id and length.
  if (e.size >= kMax32) extra.U64(e.size);
  if (e.compressedSize >= kMax32) extra.U64(e.compressedSize);
  if (e.offset >= kMax32) extra.U64(e.offset);
  bool zip64 = !extra.data().empty();
  Bytes h;
  h.U32(kCentralSignature);
  h.U16((3 << 8) | 45);  // made by: Unix, 4.5
  h.U16(zip64 ? 45 : 20);
  h.U16(NameFlags(e.name));
  h.U16(e.method);
  h.U16(kDosTime);
  h.U16(kDosDate);
  h.U32(e.crc);
  h.U32(static_cast<uint32_t>(std::min(e.compressedSize, kMax32)));
  h.U32(static_cast<uint32_t>(std::min(e.size, kMax32)));
  h.U16(static_cast<uint16_t>(e.name.size()));
  h.U16(static_cast<uint16_t>(zip64 ? extra.data().size() + 4 : 0));
  h.U16(0);  // comment
  h.U16(0);  // disk
  h.U16(0);  // internal attributes
  h.U32(0100644u << 16);  // external attributes: a regular file, rw-r--r--
  h.U32(static_cast<uint32_t>(std::min(e.offset, kMax32)));
  h.Text(e.name);
  if (zip64) {
    h.U16(kZip64ExtraId);
    h.U16(static_cast<uint16_t>(extra.data().size()));
  }
  central_.insert(central_.end(), h.data().begin(), h.data().end());
  central_.insert(central_.end(), extra.data().begin(), extra.data().end());
  ++count_;
  return central_.size() >= ContentStore::kChunkBytes ? SpillCentral() : S_OK;
}

HRESULT ZipWriter::Finish() {
  if (finished_) return E_UNEXPECTED;
  // Set before any writing, so that a Finish that failed cannot run again and no item can follow
  // part of a directory.
  finished_ = true;
  uint64_t cdOffset = bytesWritten();
  std::vector<uint8_t> block;
  for (const Block& b : spilled_) {
    block.resize(b.size);
    HRESULT hr = store_->ReadSpilled(b.offset, block.data(), b.size);
    if (SUCCEEDED(hr)) hr = Put(block.data(), b.size);
    if (FAILED(hr)) return hr;
    store_->DiscardSpilled(b.offset, b.size);
  }
  spilled_.clear();
  HRESULT hr = Put(central_.data(), central_.size());
  if (FAILED(hr)) return hr;
  uint64_t cdSize = bytesWritten() - cdOffset;
  uint64_t count = count_;
  Bytes end;
  if (count >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32) {
    uint64_t end64Offset = bytesWritten();
    end.U32(kEnd64Signature);
    // The length of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    end.U64(44);
    end.U16((3 << 8) | 45);
    end.U16(45);
    end.U32(0);
    end.U32(0);
    end.U64(count);
    end.U64(count);
    end.U64(cdSize);
    end.U64(cdOffset);
    end.U32(kLocator64Signature);
    end.U32(0);
    end.U64(end64Offset);
    end.U32(1);
  }
  end.U32(kEndSignature);
  end.U16(0);
  end.U16(0);
  end.U16(static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  end.U16(static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  end.U32(static_cast<uint32_t>(std::min(cdSize, kMax32)));
  end.U32(static_cast<uint32_t>(std::min(cdOffset, kMax32)));
  end.U16(0);
  hr = Put(end.data().data(), end.data().size());
  if (FAILED(hr)) return hr;
  // Without this the last bytes, up to kFlushAt of them, would stay in memory.
  return Flush();
}

}  // namespace xpshost
