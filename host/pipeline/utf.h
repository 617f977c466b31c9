// UTF-8 and UTF-16 conversion for the texts the host exchanges with filters
// (part names, property values, messages): the text layer's conversion, with
// a form for the null-terminated texts the filter interfaces hand out.
#pragma once

#include <string>

#include "platform/text/utf_convert.h"

namespace xpshost {

// Invalid UTF-8 sequences become U+FFFD; unpaired surrogates become U+FFFD.
using xps_utf::Utf16ToUtf8;
using xps_utf::Utf8ToUtf16;

// A null pointer reads as the empty text.
inline std::string Utf16ToUtf8(const char16_t* text) {
  return text ? xps_utf::Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

}  // namespace xpshost
