// UTF-8 and UTF-16 conversion for the texts the host exchanges with filters
// (part names, property values, messages).
#pragma once

#include <string>
#include <string_view>

namespace xpshost {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// A null pointer reads as the empty text.
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace xpshost
