#include "platform/text/utf_convert.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/utf.h"

namespace xps_utf {
namespace {

constexpr uint64_t kWideAsciiMask = 0xFF80FF80FF80FF80ull;
constexpr uint64_t kNarrowAsciiMask = 0x8080808080808080ull;

// Copies the ASCII run at in[*i..n) widened to out and advances both; stops at
// the first byte of 0x80 or above.
inline void WidenAsciiRun(const unsigned char* in, size_t n, size_t* i, WCHAR** out) {
  size_t at = *i;
  WCHAR* o = *out;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (n - at >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
    o += 16;
    at += 16;
  }
#endif
  // Most texts of markup (names, short values) are shorter than a block:
  // their tail goes by eight and four bytes before single ones.
  if (n - at >= 8) {
    uint64_t block;
    std::memcpy(&block, in + at, sizeof block);
    if ((block & kNarrowAsciiMask) == 0) {
#if defined(__SSE2__)
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
      for (int k = 0; k < 8; ++k) o[k] = in[at + k];
#endif
      o += 8;
      at += 8;
    }
  }
  if (n - at >= 4) {
    uint32_t block;
    std::memcpy(&block, in + at, sizeof block);
    if ((block & 0x80808080u) == 0) {
#if defined(__SSE2__)
      __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(block));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
      for (int k = 0; k < 4; ++k) o[k] = in[at + k];
#endif
      o += 4;
      at += 4;
    }
  }
  while (at < n && in[at] < 0x80) *o++ = in[at++];
  *i = at;
  *out = o;
}

// Copies the ASCII run at in[*i..n) narrowed to out and advances both; stops
// at the first unit of 0x80 or above.
inline void NarrowAsciiRun(const WCHAR* in, size_t n, size_t* i, char** out) {
  size_t at = *i;
  char* o = *out;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (n - at >= 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), zero)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
    o += 8;
    at += 8;
  }
#endif
  while (n - at >= 4) {
    uint64_t block;
    std::memcpy(&block, in + at, sizeof block);
    if (block & kWideAsciiMask) break;
    for (int k = 0; k < 4; ++k) o[k] = static_cast<char>(in[at + k]);
    o += 4;
    at += 4;
  }
  while (at < n && in[at] < 0x80) *o++ = static_cast<char>(in[at++]);
  *i = at;
  *out = o;
}

// Decodes a well-formed two-byte sequence, or a three-byte one whose lead
// byte allows every continuation (not E0, not ED), at in[*i] into one unit at
// **out; returns false, touching nothing, for any other input, which the
// code-point step then takes.
inline bool DecodeCommonSequence(const unsigned char* in, size_t n, size_t* i, WCHAR** out) {
  size_t at = *i;
  unsigned char b0 = in[at];
  if (b0 >= 0xC2 && b0 <= 0xDF && n - at >= 2 && (in[at + 1] & 0xC0) == 0x80) {
    *(*out)++ = static_cast<WCHAR>(((b0 & 0x1F) << 6) | (in[at + 1] & 0x3F));
    *i = at + 2;
    return true;
  }
  if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && n - at >= 3 && (in[at + 1] & 0xC0) == 0x80 &&
      (in[at + 2] & 0xC0) == 0x80) {
    *(*out)++ = static_cast<WCHAR>(((b0 & 0x0F) << 12) | ((in[at + 1] & 0x3F) << 6) | (in[at + 2] & 0x3F));
    *i = at + 3;
    return true;
  }
  return false;
}

}  // namespace

size_t Utf8ToUtf16(const char* in, size_t n, WCHAR* out, bool* valid) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  WCHAR* start = out;
  size_t i = 0;
  while (i < n) {
    WidenAsciiRun(bytes, n, &i, &out);
    if (i >= n) break;
    if (!DecodeCommonSequence(bytes, n, &i, &out)) out += EncodeUtf16(NextFromUtf8(bytes, n, &i, valid), out);
  }
  return static_cast<size_t>(out - start);
}

size_t Utf16LengthOfUtf8(const char* in, size_t n, bool* valid) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t units = 0, i = 0;
  while (i < n) {
    while (n - i >= 8) {
      uint64_t block;
      std::memcpy(&block, bytes + i, sizeof block);
      if (block & kNarrowAsciiMask) break;
      i += 8;
      units += 8;
    }
    if (i >= n) break;
    if (bytes[i] < 0x80) {
      ++i;
      ++units;
    } else {
      units += Utf16Length(NextFromUtf8(bytes, n, &i, valid));
    }
  }
  return units;
}

size_t Utf16ToUtf8(const WCHAR* in, size_t n, char* out, bool* valid) {
  char* start = out;
  size_t i = 0;
  while (i < n) {
    NarrowAsciiRun(in, n, &i, &out);
    if (i >= n) break;
    out += EncodeUtf8(NextFromUtf16(in, n, &i, valid), out);
  }
  return static_cast<size_t>(out - start);
}

size_t Utf8LengthOfUtf16(const WCHAR* in, size_t n, bool* valid) {
  size_t bytes = 0, i = 0;
  while (i < n) {
    while (n - i >= 4) {
      uint64_t block;
      std::memcpy(&block, in + i, sizeof block);
      if (block & kWideAsciiMask) break;
      i += 4;
      bytes += 4;
    }
    if (i >= n) break;
    if (in[i] < 0x80) {
      ++i;
      ++bytes;
    } else {
      bytes += Utf8Length(NextFromUtf16(in, n, &i, valid));
    }
  }
  return bytes;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(Utf8ToUtf16(text.data(), text.size(), &out[0]));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out(3 * text.size(), '\0');
  out.resize(Utf16ToUtf8(text.data(), text.size(), &out[0]));
  return out;
}

}  // namespace xps_utf
