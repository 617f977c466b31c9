// Helpers shared by the fuzz targets: inputs as files, streams and text.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"

namespace fuzzing {

// The input as a file that lives in memory, for code that opens a path
// (libzip, libcups): /proc/self/fd/N, removed with the object.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

inline CComPtr<IStream> StreamOf(const void* data, size_t size) {
  CComPtr<IStream> s;
  if (FAILED(CreateStreamOnBytes(data, size, &s))) std::abort();
  return s;
}

inline CComPtr<IStream> EmptyStream() {
  CComPtr<IStream> s;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) std::abort();
  return s;
}

// Text of ASCII or UTF-8 source literals as UTF-16 (ASCII only).
inline std::u16string U16(const char* ascii) {
  std::u16string out;
  for (; *ascii; ++ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
  return out;
}

// Reads a stream to its end; the number of bytes.
inline uint64_t Drain(IPrintReadStream* stream) {
  uint64_t total = 0;
  char buffer[16384];
  ULONG got = 0;
  while (SUCCEEDED(stream->ReadBytes(buffer, sizeof buffer, &got)) && got > 0) total += got;
  return total;
}

inline uint64_t Drain(ISequentialStream* stream) {
  uint64_t total = 0;
  char buffer[16384];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) total += got;
  return total;
}

// Rewinds a stream to its start.
inline void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

}  // namespace fuzzing
