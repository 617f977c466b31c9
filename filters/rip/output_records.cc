/*
 * Splits a byte stream into records of an 8-byte header and a payload, however the calls cut it.
 * Consume alternates between filling the header and counting off the payload length read from it.
 * Print data goes to its sink piece by piece as it arrives, while file names and notes gather in
 * one capped buffer, which EndFileName or EndNote empties once the payload is complete.
 */
#include "filters/rip/output_records.h"

#include <algorithm>
#include <cstring>

#include "filters/rip/maker_libraries.h"

namespace {

constexpr size_t kMaxFileNameChars = 259;
constexpr size_t kMaxNoteBytes = 4096;

bool IsNote(uint8_t type) { return type == kOutputRecordPageNote || type == kOutputRecordPageFailure; }

}  // namespace

HRESULT COutputRecordReader::Consume(const BYTE* data, size_t size) {
  HRESULT last = S_OK;
  while (size > 0) {
    if (remaining_ == 0) {
      // A header is due: complete it from this call's bytes.
      size_t take = std::min(kOutputRecordHeaderBytes - headerBytes_, size);
      std::memcpy(header_ + headerBytes_, data, take);
      headerBytes_ += take;
      data += take;
      size -= take;
      if (headerBytes_ < kOutputRecordHeaderBytes) break;
      headerBytes_ = 0;
      type_ = header_[0];
      // The length is little-endian in bytes 4 to 7: 2C 01 00 00 gives 300. Bytes 1 to 3 are not
      // looked at.
      remaining_ = static_cast<uint32_t>(header_[4]) | static_cast<uint32_t>(header_[5]) << 8 |
                   static_cast<uint32_t>(header_[6]) << 16 | static_cast<uint32_t>(header_[7]) << 24;
      name_.clear();
      // An empty payload does not get past this branch, so a zero-length name or note has to be
      // ended here.
      if (type_ == kOutputRecordFileName && remaining_ == 0) EndFileName();
      if (IsNote(type_) && remaining_ == 0) EndNote();
      continue;
    }
    const size_t k = std::min<size_t>(remaining_, size);
    if (type_ == kOutputRecordPrintData) {
      last = printData_(data, static_cast<ULONG>(k));
      printBytes_ += k;
    } else if (type_ == kOutputRecordFileName) {
      const size_t room = (kMaxFileNameChars + 1) * sizeof(WCHAR);
      // Bytes past the cap are dropped but still counted off below, so the next header is found in
      // its right place.
      if (name_.size() < room) name_.insert(name_.end(), data, data + std::min(k, room - name_.size()));
    } else if (IsNote(type_)) {
      if (name_.size() < kMaxNoteBytes) name_.insert(name_.end(), data, data + std::min(k, kMaxNoteBytes - name_.size()));
    }
    remaining_ -= static_cast<uint32_t>(k);
    data += k;
    size -= k;
    if (remaining_ == 0 && type_ == kOutputRecordFileName) EndFileName();
    if (remaining_ == 0 && IsNote(type_)) EndNote();
  }
  return last;
}

void COutputRecordReader::EndNote() {
  const bool failure = type_ == kOutputRecordPageFailure;
  std::string text(name_.begin(), name_.end());
  type_ = 0xFF;
  name_.clear();
  if (note_ && !text.empty()) note_(failure, text);
}

void COutputRecordReader::EndFileName() {
  std::u16string name;
  // The pairs are little-endian UTF-16 units; an odd last byte is left out.
  for (size_t i = 0; i + 1 < name_.size() && name.size() < kMaxFileNameChars; i += 2) {
    WCHAR c = static_cast<WCHAR>(name_[i] | name_[i + 1] << 8);
    if (c == 0) break;
    name.push_back(c);
  }
  type_ = 0xFF;  // the record is done
  name_.clear();
  if (!name.empty()) fileName_(name);
}
