/*
 * Turns names into small numbers and back, using a hash table built once from the name list in the
 * header.
 */
#include "maker/draw/markup.h"

#include <cstdlib>
#include <cstring>

namespace xpsdraw {
namespace {

// Made from the same list as the enum, so a Name's value is its index here; the empty string
// stands for kUnknown.
const char* const kNames[] = {
    "",
#define XPSDRAW_NAME_TEXT(n) #n,
    XPSDRAW_NAMES(XPSDRAW_NAME_TEXT)
#undef XPSDRAW_NAME_TEXT
};

}  // namespace

const char* NameText(Name name) { return kNames[static_cast<size_t>(name)]; }

namespace {

// Names by (length, first and last character): a few candidates a bucket.
struct NameTable {
  static constexpr size_t kBuckets = 256, kPerBucket = 4;
  // Reads the first and last characters, so `length` must be at least 1.
  static size_t Bucket(const char* text, size_t length) {
    return (length * 31 + static_cast<unsigned char>(text[0]) * 7 + static_cast<unsigned char>(text[length - 1])) %
           kBuckets;
  }
  NameTable() {
    for (size_t i = 1; i < sizeof kNames / sizeof kNames[0]; ++i) {
      const size_t b = Bucket(kNames[i], std::strlen(kNames[i]));
      size_t k = 0;
      while (k < kPerBucket && entries[b][k] != Name::kUnknown) ++k;
      // Reached on the first lookup if a newly added name is the fifth in its bucket.
      if (k == kPerBucket) std::abort();  // the table needs more room
      entries[b][k] = static_cast<Name>(i);
      lengths[i] = std::strlen(kNames[i]);
    }
  }
  Name entries[kBuckets][kPerBucket] = {};
  size_t lengths[sizeof kNames / sizeof kNames[0]] = {};
};

}  // namespace

Name InternName(const char* text, size_t length) {
  static const NameTable table;
  if (length == 0) return Name::kUnknown;
  for (Name n : table.entries[NameTable::Bucket(text, length)]) {
    // Buckets fill from the front, so the first free slot ends the search.
    if (n == Name::kUnknown) break;
    const size_t i = static_cast<size_t>(n);
    if (table.lengths[i] == length && std::memcmp(kNames[i], text, length) == 0) return n;
  }
  return Name::kUnknown;
}

}  // namespace xpsdraw
