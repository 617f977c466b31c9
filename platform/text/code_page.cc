/*
 * Implements the Win32-style conversions between UTF-16 and multibyte text, with UTF-8 as the
 * multibyte form for both accepted code pages. The first two functions check their arguments,
 * settle the input length, then either convert in one pass when the buffer is surely large enough
 * or measure first. They return a count, or 0 with the last error set. wcstombs_s instead returns
 * an error code and works character by character, so that it can stop at a limit.
 */
#include "platform/text/code_page.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/system/last_error.h"
#include "platform/text/utf.h"
#include "platform/text/utf_convert.h"

namespace {

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Returns 0, the failure result of the conversions, with the thread's last
// error set.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int cchWide, char* multi,
                        int cbMulti, const char* defaultChar, BOOL* usedDefaultChar) {
  if (!KnownCodePage(codePage) || !wide || cchWide == 0 || cchWide < -1 || cbMulti < 0 ||
      (cbMulti > 0 && !multi) || defaultChar || usedDefaultChar)
    return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 includes the terminator in the count and the output; an explicit length
  // converts just those units.
  size_t n = cchWide == -1 ? WcsLen(wide) + 1 : static_cast<size_t>(cchWide);
  bool valid = true;
  size_t bytes;
  // A UTF-16 unit needs at most 3 UTF-8 bytes. Four units with 12 bytes of room take this path,
  // with 11 they are measured first. Dividing avoids overflow in n * 3.
  if (cbMulti > 0 && static_cast<size_t>(cbMulti) / 3 >= n) {
    bytes = xps_utf::Utf16ToUtf8(wide, n, multi, &valid);  // room for the worst case: one pass
  } else {
    bytes = xps_utf::Utf8LengthOfUtf16(wide, n, &valid);
    if (cbMulti > 0 && bytes <= static_cast<size_t>(cbMulti)) xps_utf::Utf16ToUtf8(wide, n, multi);
  }
  if (!valid && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  // The INT_MAX test also covers size queries, since the result must fit an int.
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
  bool valid = true;
  // With room for one unit a byte and no check asked for, one pass writes.
  if (static_cast<size_t>(cchWide) >= n && !(flags & MB_ERR_INVALID_CHARS))
    return static_cast<int>(xps_utf::Utf8ToUtf16(multi, n, wide));
  // Reached for size queries, strict checks and buffers with fewer units than input bytes.
  size_t units = xps_utf::Utf16LengthOfUtf8(multi, n, &valid);
  if (!valid && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (units > INT_MAX || (cchWide > 0 && units > static_cast<size_t>(cchWide)))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cchWide == 0) return static_cast<int>(units);
  xps_utf::Utf8ToUtf16(multi, n, wide);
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
    // Characters are stored whole or not at all; i goes back so that the test at the end sees
    // unread input.
    if (stored + length > limit) {
      i = at;
      break;
    }
    // The strict comparison keeps a byte free for the terminator. Counting goes on without
    // copying, so an overflow shows up below.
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
