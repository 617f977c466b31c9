// Code-point steps over UTF-16 and UTF-8, shared by the formatter and the
// code-page conversions. Ill-formed input decodes to U+FFFD: an unpaired
// surrogate is one replacement; in UTF-8 each maximal ill-formed subpart is one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace xps_utf {

constexpr uint32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Decodes one code point from text[*i .. n) and advances *i. `valid`, when
// given, is cleared for an unpaired surrogate.
inline uint32_t NextFromUtf16(const WCHAR* text, size_t n, size_t* i, bool* valid = nullptr) {
  uint32_t u = text[(*i)++];
  if (!IsSurrogate(u)) return u;
  if (IsHighSurrogate(u) && *i < n && IsLowSurrogate(text[*i])) {
    uint32_t low = text[(*i)++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  if (valid) *valid = false;
  return kReplacement;
}

// Decodes one code point from bytes[*i .. n) and advances *i past it, or past
// the maximal ill-formed subpart (returning U+FFFD and clearing `valid`).
inline uint32_t NextFromUtf8(const unsigned char* bytes, size_t n, size_t* i, bool* valid = nullptr) {
  uint32_t b0 = bytes[(*i)++];
  if (b0 < 0x80) return b0;
  int more;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    if (valid) *valid = false;
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    if (*i >= n) {
      if (valid) *valid = false;
      return kReplacement;
    }
    unsigned char b = bytes[*i];
    unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      if (valid) *valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
    ++*i;
  }
  return cp;
}

// Number of UTF-8 bytes / UTF-16 units of a code point.
inline size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
inline size_t Utf16Length(uint32_t cp) { return cp < 0x10000 ? 1 : 2; }

// Writes the UTF-8 bytes of cp to out (room for 4) and returns their count.
inline size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Writes the UTF-16 units of cp to out (room for 2) and returns their count.
inline size_t EncodeUtf16(uint32_t cp, WCHAR* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<WCHAR>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<WCHAR>(0xD800 + (cp >> 10));
  out[1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
  return 2;
}

}  // namespace xps_utf
