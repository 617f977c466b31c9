// UTF-8 <-> UTF-16 conversion for the XML layer, in the forms its callers
// want, over the shared conversion of platform/text (on the hot path of every
// SAX event: caller-owned buffers, a block path for ASCII, nothing read
// outside the given range).
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/com.h"

namespace xmlimpl {

// Converts `len` bytes of UTF-8 at `in` into `out`, which must hold at least
// `len` code units (UTF-16 never needs more units than UTF-8 has bytes).
// Returns the units written; no terminator is added. Ill-formed input becomes
// U+FFFD, one per maximal ill-formed subpart.
size_t Utf8ToUtf16(const char* in, size_t len, WCHAR* out);

// Convenience forms for the DOM side.
std::u16string Utf8ToU16(const char* in, size_t len);
std::u16string Utf8ToU16(const char* in);  // null reads as ""
// A new BSTR of the UTF-8 text (null reads as ""); null when out of memory.
BSTR Utf8ToBstr(const char* in);

// Appends the UTF-8 form of `len` UTF-16 units. An unpaired surrogate becomes U+FFFD.
void AppendUtf16AsUtf8(const WCHAR* in, size_t len, std::string* out);
std::string Utf16ToUtf8(const WCHAR* in, size_t len);
// An incoming text, read up to its terminator (so a plain u"..." literal
// works as well as a BSTR); null reads as "".
std::string BstrToUtf8(const WCHAR* bstr);

}  // namespace xmlimpl
