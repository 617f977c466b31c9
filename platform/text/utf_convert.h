// Bulk UTF-8 <-> UTF-16 conversion into caller-owned buffers, for the
// code-page functions and the XML layer's SAX events. ASCII runs take a block
// path; everything else follows the code-point steps of utf.h, so ill-formed
// input decodes to U+FFFD the same way everywhere. Nothing is read outside
// the given range and no terminator is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace xps_utf {

// Writes the UTF-16 of in[0..n) to out, which must hold n units (UTF-16 never
// needs more units than UTF-8 has bytes); returns the units written. `valid`,
// when given, is cleared for ill-formed input.
size_t Utf8ToUtf16(const char* in, size_t n, WCHAR* out, bool* valid = nullptr);
// The units Utf8ToUtf16 writes for in[0..n); clears `valid` as it does.
size_t Utf16LengthOfUtf8(const char* in, size_t n, bool* valid = nullptr);

// Writes the UTF-8 of in[0..n) to out, which must hold 3 * n bytes (or the
// Utf8LengthOfUtf16 count); returns the bytes written. `valid`, when given, is
// cleared for an unpaired surrogate.
size_t Utf16ToUtf8(const WCHAR* in, size_t n, char* out, bool* valid = nullptr);
// The bytes Utf16ToUtf8 writes for in[0..n); clears `valid` as it does.
size_t Utf8LengthOfUtf16(const WCHAR* in, size_t n, bool* valid = nullptr);

// String forms of the conversions above (ill-formed input decodes to U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace xps_utf
