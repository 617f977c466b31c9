/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, leaving decoding and encoding
 * to the xps_utf helpers.
 */
#include "host/utf.h"

#include "platform/text/utf.h"

namespace xpshost {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per byte is enough: UTF-16 never needs more units than UTF-8 has bytes.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  WCHAR units[2];
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = xps_utf::NextFromUtf8(bytes, text.size(), &i);
    out.append(units, xps_utf::EncodeUtf16(cp, units));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Four bytes hold the UTF-8 of any code point.
  char bytes[4];
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = xps_utf::NextFromUtf16(text.data(), text.size(), &i);
    out.append(bytes, xps_utf::EncodeUtf8(cp, bytes));
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

}  // namespace xpshost
