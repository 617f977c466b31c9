// UTF-8 <-> UTF-16 conversion for the XML layer. The decoder is on the hot
// path of every SAX event: it converts into caller-owned buffers, takes a fast
// path for ASCII and never reads outside the given range.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/com.h"

namespace xmlimpl {

// Converts `len` bytes of UTF-8 at `in` into `out`, which must hold at least
// `len` code units (UTF-16 never needs more units than UTF-8 has bytes).
// Returns the units written; no terminator is added. Malformed sequences
// become U+FFFD, one per offending byte.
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
