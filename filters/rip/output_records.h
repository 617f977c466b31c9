// The output records the printer-control library sends back through the
// write callback, put together across calls: print data goes to the
// pipeline's printer stream, file names of spool files (the second sides of
// a manual duplex job) go to the job's file list, the converter's notes about
// a page to whoever reports them; other records are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"

class COutputRecordReader {
 public:
  // Where the records go. `printData` returns the writer's HRESULT;
  // `fileName` receives the name of a file-name record (up to its first NUL,
  // at most 259 characters), once the whole record has arrived.
  // `note` (may be null) receives the text of a page note or page failure
  // record (at most 4096 bytes of it), once the whole record has arrived.
  using PrintDataSink = std::function<HRESULT(const BYTE* data, ULONG size)>;
  using FileNameSink = std::function<void(const std::u16string& name)>;
  using NoteSink = std::function<void(bool failure, const std::string& text)>;
  COutputRecordReader(PrintDataSink printData, FileNameSink fileName, NoteSink note = nullptr)
      : printData_(std::move(printData)), fileName_(std::move(fileName)), note_(std::move(note)) {}

  // Takes the next `size` bytes of the record stream. A header cut between
  // calls is kept until the rest arrives. Returns the result of the last
  // print-data write of the call (S_OK when there was none); a failed write
  // does not stop the call's bytes from being consumed.
  HRESULT Consume(const BYTE* data, size_t size);
  // Whether the stream ended between records; false when a header or a
  // payload is still incomplete (a record running past the end of the job).
  bool Complete() const { return headerBytes_ == 0 && remaining_ == 0; }
  // Print data bytes handed to the sink so far.
  uint64_t printBytes() const { return printBytes_; }

 private:
  void EndFileName();
  void EndNote();

  PrintDataSink printData_;
  FileNameSink fileName_;
  NoteSink note_;
  BYTE header_[8] = {};
  size_t headerBytes_ = 0;  // of a header still incomplete
  uint8_t type_ = 0;
  uint32_t remaining_ = 0;  // payload bytes still to come
  std::vector<BYTE> name_;  // payload of the file-name or note record being read (capped)
  uint64_t printBytes_ = 0;
};
