#include "platform/text/code_page.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/system/last_error.h"
#include "platform/text/utf.h"

namespace {

using xps_utf::IsHighSurrogate;
using xps_utf::IsLowSurrogate;
using xps_utf::IsSurrogate;

constexpr uint64_t kWideAsciiMask = 0xFF80FF80FF80FF80ull;
constexpr uint64_t kNarrowAsciiMask = 0x8080808080808080ull;

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Returns 0, the failure result of the conversions, with the thread's last
// error set.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// UTF-8 byte count of wide[0..n); clears *valid for an unpaired surrogate.
size_t MeasureUtf8(const WCHAR* wide, size_t n, bool* valid) {
  size_t bytes = 0, i = 0;
  while (i < n) {
    while (i + 4 <= n) {
      uint64_t block;
      std::memcpy(&block, wide + i, sizeof block);
      if (block & kWideAsciiMask) break;
      i += 4;
      bytes += 4;
    }
    if (i >= n) break;
    uint32_t u = wide[i];
    if (u < 0x80) {
      ++i;
      ++bytes;
    } else if (u < 0x800) {
      ++i;
      bytes += 2;
    } else if (!IsSurrogate(u)) {
      ++i;
      bytes += 3;
    } else if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(wide[i + 1])) {
      i += 2;
      bytes += 4;
    } else {
      ++i;
      bytes += 3;  // U+FFFD
      *valid = false;
    }
  }
  return bytes;
}

// Writes the UTF-8 of wide[0..n) to out, which must hold MeasureUtf8 bytes
// (at most 3 per unit); returns the bytes written.
size_t WriteUtf8(const WCHAR* wide, size_t n, char* out, bool* valid) {
  char* start = out;
  size_t i = 0;
  while (i < n) {
    while (i + 4 <= n) {
      uint64_t block;
      std::memcpy(&block, wide + i, sizeof block);
      if (block & kWideAsciiMask) break;
      out[0] = static_cast<char>(wide[i]);
      out[1] = static_cast<char>(wide[i + 1]);
      out[2] = static_cast<char>(wide[i + 2]);
      out[3] = static_cast<char>(wide[i + 3]);
      out += 4;
      i += 4;
    }
    if (i >= n) break;
    if (wide[i] < 0x80) {
      *out++ = static_cast<char>(wide[i++]);
    } else {
      out += xps_utf::EncodeUtf8(xps_utf::NextFromUtf16(wide, n, &i, valid), out);
    }
  }
  return static_cast<size_t>(out - start);
}

// UTF-16 unit count of bytes[0..n); clears *valid for ill-formed input.
size_t MeasureUtf16(const unsigned char* bytes, size_t n, bool* valid) {
  size_t units = 0, i = 0;
  while (i < n) {
    while (i + 8 <= n) {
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
      units += xps_utf::Utf16Length(xps_utf::NextFromUtf8(bytes, n, &i, valid));
    }
  }
  return units;
}

void WriteUtf16(const unsigned char* bytes, size_t n, WCHAR* out) {
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t block;
      std::memcpy(&block, bytes + i, sizeof block);
      if (block & kNarrowAsciiMask) break;
      for (int k = 0; k < 8; ++k) out[k] = bytes[i + k];
      out += 8;
      i += 8;
    }
    if (i >= n) break;
    if (bytes[i] < 0x80) {
      *out++ = bytes[i++];
    } else {
      out += xps_utf::EncodeUtf16(xps_utf::NextFromUtf8(bytes, n, &i), out);
    }
  }
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int cchWide, char* multi,
                        int cbMulti, const char* defaultChar, BOOL* usedDefaultChar) {
  if (!KnownCodePage(codePage) || !wide || cchWide == 0 || cchWide < -1 || cbMulti < 0 ||
      (cbMulti > 0 && !multi) || defaultChar || usedDefaultChar)
    return Fail(ERROR_INVALID_PARAMETER);
  size_t n = cchWide == -1 ? WcsLen(wide) + 1 : static_cast<size_t>(cchWide);
  bool valid = true;
  size_t bytes;
  if (cbMulti > 0 && static_cast<size_t>(cbMulti) / 3 >= n) {
    bytes = WriteUtf8(wide, n, multi, &valid);  // room for the worst case: one pass
  } else {
    bytes = MeasureUtf8(wide, n, &valid);
    if (cbMulti > 0 && bytes <= static_cast<size_t>(cbMulti)) WriteUtf8(wide, n, multi, &valid);
  }
  if (!valid && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (bytes > INT_MAX || (cbMulti > 0 && bytes > static_cast<size_t>(cbMulti)))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(bytes);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multi, int cbMulti, WCHAR* wide,
                        int cchWide) {
  if (!KnownCodePage(codePage) || !multi || cbMulti == 0 || cbMulti < -1 || cchWide < 0 ||
      (cchWide > 0 && !wide))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t n = cbMulti == -1 ? std::strlen(multi) + 1 : static_cast<size_t>(cbMulti);
  auto bytes = reinterpret_cast<const unsigned char*>(multi);
  bool valid = true;
  size_t units = MeasureUtf16(bytes, n, &valid);
  if (!valid && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (units > INT_MAX || (cchWide > 0 && units > static_cast<size_t>(cchWide)))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cchWide == 0) return static_cast<int>(units);
  WriteUtf16(bytes, n, wide);
  return static_cast<int>(units);
}

errno_t wcstombs_s(size_t* converted, char* dest, size_t destSize, const WCHAR* src, size_t count) {
  if (converted) *converted = 0;
  if ((!dest && destSize != 0) || (dest && destSize == 0) || !src) {
    if (dest && destSize) dest[0] = 0;
    return EINVAL;
  }
  size_t n = WcsLen(src);
  // Bytes that may be stored before the terminator.
  size_t limit = !dest ? count : count == _TRUNCATE ? destSize - 1 : count;
  size_t stored = 0, i = 0;
  while (i < n) {
    size_t at = i;
    char bytes[4];
    size_t length = xps_utf::EncodeUtf8(xps_utf::NextFromUtf16(src, n, &i), bytes);
    if (stored + length > limit) {
      i = at;
      break;
    }
    if (dest && stored + length < destSize) std::memcpy(dest + stored, bytes, length);
    stored += length;
  }
  if (!dest) {
    if (converted) *converted = stored + 1;
    return 0;
  }
  if (stored + 1 > destSize) {
    dest[0] = 0;
    return ERANGE;
  }
  dest[stored] = 0;
  if (converted) *converted = stored + 1;
  return (count == _TRUNCATE && i < n) ? STRUNCATE : 0;
}
