/*
 * Converts file names between UTF-16 and UTF-8 one code point at a time, with the decoder moving
 * the index on.
 */
#include "platform/system/path_text.h"

#include "platform/text/utf.h"

std::string NarrowPath(const WCHAR* path) {
  std::string out;
  if (!path) return out;
  size_t n = WcsLen(path);
  char bytes[4];
  for (size_t i = 0; i < n;) out.append(bytes, xps_utf::EncodeUtf8(xps_utf::NextFromUtf16(path, n, &i), bytes));
  return out;
}

std::u16string WidePath(const std::string& path) {
  std::u16string out;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(path.data());
  // A code point above U+FFFF takes two units: U+1F600 becomes D83D DE00.
  WCHAR units[2];
  for (size_t i = 0; i < path.size();)
    out.append(units, xps_utf::EncodeUtf16(xps_utf::NextFromUtf8(bytes, path.size(), &i), units));
  return out;
}
