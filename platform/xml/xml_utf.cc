#include "platform/xml/xml_utf.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlimpl {
namespace {

constexpr WCHAR kReplacement = 0xFFFD;

// Number of continuation bytes after a lead byte, or -1 for a byte that
// cannot start a sequence.
inline int TrailCount(unsigned char b) {
  if (b < 0xC2) return -1;  // continuation byte or overlong two-byte lead
  if (b < 0xE0) return 1;
  if (b < 0xF0) return 2;
  if (b < 0xF5) return 3;
  return -1;
}

}  // namespace

size_t Utf8ToUtf16(const char* in, size_t len, WCHAR* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* end = p + len;
  WCHAR* o = out;
  while (p < end) {
#if defined(__SSE2__)
    // ASCII runs sixteen bytes at a time: widen with zero bytes.
    while (end - p >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(bytes) != 0) break;
      __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
      o += 16;
      p += 16;
    }
#endif
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) o[i] = p[i];
      o += 8;
      p += 8;
    }
    while (p < end && *p < 0x80) *o++ = *p++;
    if (p >= end) break;
    unsigned char b = *p;
    int trail = TrailCount(b);
    if (trail < 0 || end - p <= trail) {
      *o++ = kReplacement;
      ++p;
      continue;
    }
    uint32_t cp = b & (0x3F >> trail);
    bool ok = true;
    for (int i = 1; i <= trail; ++i) {
      unsigned char c = p[i];
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // Reject overlong three/four-byte forms, surrogates and values past U+10FFFF.
    if (ok && ((trail == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (trail == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      *o++ = kReplacement;
      ++p;
      continue;
    }
    p += trail + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<WCHAR>(0xD800 + (cp >> 10));
      *o++ = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<WCHAR>(cp);
    }
  }
  return static_cast<size_t>(o - out);
}

std::u16string Utf8ToU16(const char* in, size_t len) {
  std::u16string s(len, u'\0');
  s.resize(Utf8ToUtf16(in, len, &s[0]));
  return s;
}

std::u16string Utf8ToU16(const char* in) { return in ? Utf8ToU16(in, std::strlen(in)) : std::u16string(); }

BSTR Utf8ToBstr(const char* in) {
  std::u16string s = Utf8ToU16(in);
  return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

void AppendUtf16AsUtf8(const WCHAR* in, size_t len, std::string* out) {
  out->reserve(out->size() + len);
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = in[i];
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < len && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    }
    if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf16ToUtf8(const WCHAR* in, size_t len) {
  std::string s;
  AppendUtf16AsUtf8(in, len, &s);
  return s;
}

std::string BstrToUtf8(const WCHAR* bstr) {
  return bstr ? Utf16ToUtf8(bstr, WcsLen(bstr)) : std::string();
}

}  // namespace xmlimpl
