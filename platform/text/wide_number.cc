/*
 * Parses integers and floating-point numbers from null-terminated UTF-16 text. The integer path is
 * wcstol, which handles white space, sign and base prefix and leaves the digits to ReadDigits with
 * a magnitude limit chosen by the sign; _wtoi is a base 10 call of it. _wtof instead copies the
 * characters that can occur in a number to an ASCII string and lets strtod parse that.
 */
#include "platform/text/wide_number.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

bool IsSpace(WCHAR c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const WCHAR* SkipSpace(const WCHAR* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

int DigitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest base, 36, so a character that is no digit, the terminator included,
  // ends the run in ReadDigits.
  return 99;
}

// Reads digits of `base` at p: the magnitude saturated at `limit`, whether it
// overflowed, and the position after the digits.
const WCHAR* ReadDigits(const WCHAR* p, int base, uint64_t limit, uint64_t* value, bool* overflow) {
  uint64_t v = 0;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // The test comes before the multiplication, so v never passes limit. With limit 2147483647 and
    // base 10, v = 214748364 accepts a 7 but not an 8, as (limit - 8) / 10 is 214748363. After
    // saturation the remaining digits are still consumed.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      *overflow = true;
      v = limit;
    } else {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  *value = v;
  return p;
}

}  // namespace

int _wtoi(const WCHAR* text) {
  if (!text) return 0;
  LONG v = wcstol(text, nullptr, 10);
  return static_cast<int>(v);
}

double _wtof(const WCHAR* text) {
  if (!text) return 0.0;
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const WCHAR* p = SkipSpace(text);
  // strtod decides where the number ends; it only needs the run of characters
  // that can occur in one.
  std::string ascii;
  for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
         *p == '.' || *p == '+' || *p == '-';
       ++p)
    ascii.push_back(static_cast<char>(*p));
  if (ascii.empty()) return 0.0;
  return cLocale ? strtod_l(ascii.c_str(), nullptr, cLocale) : std::strtod(ascii.c_str(), nullptr);
}

LONG wcstol(const WCHAR* text, WCHAR** end, int base) {
  if (end) *end = const_cast<WCHAR*>(text);
  if (!text || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return 0;
  }
  const WCHAR* p = SkipSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix counts only when a hexadecimal digit follows: "0x" alone is the number 0 and ends
  // before the x.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  // A negative number may have the magnitude 2^31, so "-2147483648" parses without being marked as
  // overflow.
  uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  bool overflow = false;
  const WCHAR* after = ReadDigits(p, base, limit, &value, &overflow);
  // Without digits *end keeps pointing at text, not behind the white space or sign already passed.
  if (after == p) return 0;
  if (end) *end = const_cast<WCHAR*>(after);
  if (overflow) errno = ERANGE;
  return negative ? static_cast<LONG>(-static_cast<int64_t>(value)) : static_cast<LONG>(value);
}
