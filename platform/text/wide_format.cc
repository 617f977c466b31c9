/*
 * Formats printf-style text for UTF-16 and 8-bit output from an array of typed arguments instead
 * of a variable argument list. Run walks the format once, reads flags, width, precision and length
 * modifier into a FieldFormat, takes arguments in order and hands each to the writer for its
 * conversion. A missing argument or one of the wrong kind ends the run with -1. The writers send
 * their output to a Sink that keeps counting past its capacity, so FormatInto can reject text that
 * does not fit and MeasureOnly can run the same code with no buffer.
 */
#include "platform/text/wide_format.h"

#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/utf.h"

namespace xps_format {
namespace {

// Output of one formatting run: writes what fits into buf[0..cap) and counts
// everything, so that one routine both measures and writes.
template <class Char>
struct Sink {
  // May be null when cap is 0, as in MeasureOnly. FormatInto sets cap one below its buffer size to
  // keep room for the terminator.
  Char* buf;
  size_t cap;
  size_t len = 0;

  void Put(Char c) {
    if (len < cap) buf[len] = c;
    ++len;
  }
  void Fill(Char c, size_t n) {
    // Once len has passed cap, cap - len would wrap to a huge value, so the room is 0 then. Adding
    // n in one step keeps a very wide field cheap to measure.
    size_t room = len < cap ? cap - len : 0;
    for (size_t k = 0; k < n && k < room; ++k) buf[len + k] = c;
    len += n;
  }
  void PutAscii(const char* s, size_t n) {
    for (size_t k = 0; k < n; ++k) Put(static_cast<Char>(static_cast<unsigned char>(s[k])));
  }
  // Units are put one by one, so a character at the edge of cap may be stored in part; the total
  // then exceeds cap and FormatInto empties the buffer.
  void PutCodePoint(uint32_t cp) {
    if constexpr (sizeof(Char) == 2) {
      WCHAR units[2];
      size_t n = xps_utf::EncodeUtf16(cp, units);
      for (size_t k = 0; k < n; ++k) Put(units[k]);
    } else {
      char bytes[4];
      size_t n = xps_utf::EncodeUtf8(cp, bytes);
      for (size_t k = 0; k < n; ++k) Put(bytes[k]);
    }
  }
};

struct FieldFormat {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  size_t width = 0;
  long precision = -1;  // -1: none
  int bits = 32;        // integer width from the length modifier
  int charWidth = 0;    // string/char width: 0 as the output, 1 narrow, 2 wide
};

// Reads the next argument, which must be an integer, as a value truncated to
// `bits` and sign- or zero-extended as the conversion asks.
bool TakeInteger(const Arg* args, size_t n, size_t* next, int bits, bool asSigned, uint64_t* raw) {
  if (*next >= n) return false;
  const Arg& a = args[(*next)++];
  if (a.kind != ArgKind::kSigned && a.kind != ArgKind::kUnsigned) return false;
  uint64_t v = a.u;
  // A 64-bit value skips this because shifting by 64 is undefined. With bits = 8, an argument of
  // 255 is kept as 0xFF; for %hhd bit 7 is set, the upper bits are filled and the value becomes
  // -1, while %hhu leaves 255.
  if (bits < 64) {
    uint64_t mask = (uint64_t{1} << bits) - 1;
    v &= mask;
    if (asSigned && (v >> (bits - 1)) & 1) v |= ~mask;
  }
  *raw = v;
  return true;
}

// Writes the body produced by putBody, padded with spaces to the width.
template <class Char, class Body>
void PadAndPut(Sink<Char>& out, const FieldFormat& field, size_t bodyLength, const Body& putBody) {
  // bodyLength must be exactly what putBody writes, since the padding is worked out before the
  // body runs.
  size_t pad = field.width > bodyLength ? field.width - bodyLength : 0;
  if (!field.left) out.Fill(Char(' '), pad);
  putBody();
  if (field.left) out.Fill(Char(' '), pad);
}

template <class Char>
void PutInteger(Sink<Char>& out, const FieldFormat& field, char conv, uint64_t raw) {
  bool isSigned = conv == 'd' || conv == 'i';
  bool negative = isSigned && static_cast<int64_t>(raw) < 0;
  // Negating in unsigned arithmetic also handles the smallest 64-bit value, whose magnitude 2^63
  // has no signed form.
  uint64_t magnitude = negative ? ~raw + 1 : raw;
  // Digits are collected lowest first and written in reverse; the longest case, 64 bits in octal,
  // takes 22.
  char digits[24];
  size_t nd = 0;
  unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v != 0; v /= base) digits[nd++] = alphabet[v % base];
  if (magnitude == 0 && field.precision != 0) digits[nd++] = '0';
  size_t zeros = field.precision > 0 && static_cast<size_t>(field.precision) > nd ? field.precision - nd : 0;
  // %#o promises a leading zero: 8 gives 010. One is added only when precision has not already
  // supplied it, which also makes %#.0o of 0 print 0 although no digit was produced.
  if (conv == 'o' && field.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  char sign = negative ? '-' : (isSigned && field.plus) ? '+' : (isSigned && field.space) ? ' ' : 0;
  const char* prefix = (field.alt && magnitude != 0 && base == 16) ? (conv == 'X' ? "0X" : "0x") : "";
  size_t prefixLength = std::strlen(prefix) + (sign ? 1 : 0);
  // Zero padding goes between sign or prefix and digits, and a precision or left alignment turns
  // it off. For %08d of -42 the sign takes 1 and the digits 2, so zeros = 5 and the result is
  // -0000042.
  if (field.zero && !field.left && field.precision < 0 && field.width > prefixLength + zeros + nd)
    zeros = field.width - prefixLength - nd;
  PadAndPut(out, field, prefixLength + zeros + nd, [&] {
    if (sign) out.Put(Char(sign));
    out.PutAscii(prefix, std::strlen(prefix));
    out.Fill(Char('0'), zeros);
    for (size_t k = nd; k > 0; --k) out.Put(Char(digits[k - 1]));
  });
}

// The C library's formatting of one double, always in the "C" locale.
template <class Char>
void PutDouble(Sink<Char>& out, const FieldFormat& field, char conv, double value) {
  // Created once on first use and then kept. uselocale switches the calling thread alone, and the
  // previous locale must be restored before returning.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char format[16];
  char* f = format;
  *f++ = '%';
  if (field.left) *f++ = '-';
  if (field.plus) *f++ = '+';
  if (field.space) *f++ = ' ';
  if (field.zero) *f++ = '0';
  if (field.alt) *f++ = '#';
  *f++ = '*';
  *f++ = '.';
  *f++ = '*';
  *f++ = conv;
  *f = 0;
  int width = field.width > INT_MAX ? INT_MAX : static_cast<int>(field.width);
  int precision = field.precision < 0 ? -1 : field.precision > INT_MAX ? INT_MAX : static_cast<int>(field.precision);
  locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
  char local[128];
  int n = std::snprintf(local, sizeof local, format, width, precision, value);
  std::string large;
  // snprintf returns the length the full text needs, so 128 or more means that local was cut; the
  // text is then made again with room for n characters and the terminator.
  if (n >= static_cast<int>(sizeof local)) {
    large.resize(static_cast<size_t>(n) + 1);
    std::snprintf(large.data(), large.size(), format, width, precision, value);
  }
  if (previous) uselocale(previous);
  if (n > 0) out.PutAscii(large.empty() ? local : large.data(), static_cast<size_t>(n));
}

// Output length of a string argument under the precision limit, without
// splitting a character; `units` receives the source units to copy.
template <class Char, class Source>
size_t StringLength(const Source* s, long precision, size_t* units) {
  size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
  if constexpr (sizeof(Char) == sizeof(Source)) {
    size_t n = 0;
    while (n < limit && s[n]) ++n;
    *units = n;
    return n;
  } else {
    size_t n = 0, i = 0, end = 0;
    while (s[end]) ++end;
    while (i < end) {
      size_t at = i;
      uint32_t cp;
      size_t length;
      if constexpr (sizeof(Source) == 2) {
        cp = xps_utf::NextFromUtf16(s, end, &i);
        length = xps_utf::Utf8Length(cp);
      } else {
        cp = xps_utf::NextFromUtf8(reinterpret_cast<const unsigned char*>(s), end, &i);
        length = xps_utf::Utf16Length(cp);
      }
      // The limit counts output units. %.4s of the wide text a, U+00E9, U+00E9 to narrow output
      // adds 1 + 2 = 3 bytes; the next two would make 5, so i goes back and 3 bytes from 2 units
      // are used.
      if (n + length > limit) {
        i = at;
        break;
      }
      n += length;
    }
    *units = i;
    return n;
  }
}

template <class Char, class Source>
void PutString(Sink<Char>& out, const FieldFormat& field, const Source* s) {
  static const Source kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  // A null string prints as (null) and still obeys width and precision, so %.3s gives (nu.
  if (!s) s = kNull;
  size_t units = 0;
  size_t length = StringLength<Char>(s, field.precision, &units);
  PadAndPut(out, field, length, [&] {
    if constexpr (sizeof(Char) == sizeof(Source)) {
      for (size_t k = 0; k < units; ++k) out.Put(static_cast<Char>(s[k]));
    } else if constexpr (sizeof(Source) == 2) {
      for (size_t i = 0; i < units;) out.PutCodePoint(xps_utf::NextFromUtf16(s, units, &i));
    } else {
      auto bytes = reinterpret_cast<const unsigned char*>(s);
      for (size_t i = 0; i < units;) out.PutCodePoint(xps_utf::NextFromUtf8(bytes, units, &i));
    }
  });
}

template <class Char>
void PutChar(Sink<Char>& out, const FieldFormat& field, uint64_t raw) {
  int width = field.charWidth ? field.charWidth : static_cast<int>(sizeof(Char));
  uint32_t unit = width == 2 ? static_cast<uint16_t>(raw) : static_cast<uint8_t>(raw);
  size_t length;
  if (sizeof(Char) == 2) {
    length = 1;
  } else {
    // A single unit cannot form a pair, so for narrow output a surrogate becomes U+FFFD and takes
    // three bytes.
    if (width == 2 && xps_utf::IsSurrogate(unit)) unit = xps_utf::kReplacement;
    length = width == 2 ? xps_utf::Utf8Length(unit) : 1;
  }
  PadAndPut(out, field, length, [&] {
    if (sizeof(Char) == 1 && width == 2) {
      out.PutCodePoint(unit);
    } else if (sizeof(Char) == 2 && width == 1 && unit >= 0x80) {
      out.Put(static_cast<Char>(xps_utf::kReplacement));
    } else {
      out.Put(static_cast<Char>(unit));
    }
  });
}

template <class Char>
void PutPointer(Sink<Char>& out, const FieldFormat& field, const void* p) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  PadAndPut(out, field, 16, [&] { out.PutAscii(digits, 16); });
}

// Reads a `*` width or precision from the arguments.
bool TakeStar(const Arg* args, size_t n, size_t* next, int64_t* value) {
  uint64_t raw;
  if (!TakeInteger(args, n, next, 32, true, &raw)) return false;
  *value = static_cast<int64_t>(raw);
  return true;
}

// Parses the length modifier at *p and advances it.
template <class Char>
void ParseLength(const Char*& p, FieldFormat* field) {
  // The conversion letter is not known yet, so h and a single l set both the integer and the
  // character width, and the conversion later uses the one that applies to it. Without a match the
  // defaults stay.
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        field->bits = 8;
      } else {
        field->bits = 16;
      }
      field->charWidth = 1;
      break;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        field->bits = 64;
      } else {
        field->bits = 32;
        field->charWidth = 2;
      }
      break;
    case 'w':
      ++p;
      field->charWidth = 2;
      break;
    case 'L':
      ++p;
      break;
    case 'j':
    case 'z':
    case 't':
      ++p;
      field->bits = 64;
      break;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        field->bits = 64;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        field->bits = 32;
      } else {
        ++p;
        field->bits = 64;
      }
      break;
    default:
      break;
  }
}

template <class Char>
long long Run(Sink<Char>& out, const Char* format, const Arg* args, size_t n) {
  if (!format) return -1;
  size_t next = 0;
  for (const Char* p = format; *p;) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put(*p++);
      continue;
    }
    FieldFormat field;
    for (;; ++p) {
      if (*p == '-') field.left = true;
      else if (*p == '+') field.plus = true;
      else if (*p == ' ') field.space = true;
      else if (*p == '0') field.zero = true;
      else if (*p == '#') field.alt = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int64_t w;
      if (!TakeStar(args, n, &next, &w)) return -1;
      // A negative star width means left alignment, as in C. TakeStar sign-extends from 32 bits,
      // so this 64-bit negation cannot overflow.
      if (w < 0) {
        field.left = true;
        w = -w;
      }
      field.width = static_cast<size_t>(w);
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) {
        // Checked before multiplying: 214748364 still passes and may grow to 2147483649, slightly
        // above INT_MAX, which PutDouble clamps; one more digit fails.
        if (field.width > INT_MAX / 10) return -1;
        field.width = field.width * 10 + static_cast<size_t>(*p - '0');
      }
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int64_t prec;
        if (!TakeStar(args, n, &next, &prec)) return -1;
        field.precision = prec < 0 ? -1 : static_cast<long>(prec);
      } else {
        field.precision = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
          if (field.precision > INT_MAX / 10) return -1;
          field.precision = field.precision * 10 + (*p - '0');
        }
      }
    }
    ParseLength(p, &field);
    Char conv = *p;
    if (!conv) return -1;
    ++p;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t raw;
        if (!TakeInteger(args, n, &next, field.bits, conv == 'd' || conv == 'i', &raw)) return -1;
        PutInteger(out, field, static_cast<char>(conv), raw);
        break;
      }
      case 'c':
      case 'C': {
        uint64_t raw;
        if (!TakeInteger(args, n, &next, 64, false, &raw)) return -1;
        // %C means the opposite width to the output, unless a modifier has already chosen one.
        if (conv == 'C' && !field.charWidth) field.charWidth = sizeof(Char) == 2 ? 1 : 2;
        PutChar(out, field, raw);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (next >= n || args[next].kind != ArgKind::kDouble) return -1;
        PutDouble(out, field, static_cast<char>(conv), args[next++].d);
        break;
      }
      case 's':
      case 'S': {
        if (next >= n) return -1;
        const Arg& a = args[next++];
        // The argument's kind selects the source type, and a modifier can only confirm it: %hs
        // with a wide string fails instead of reading it as bytes. %S is handled just like %s.
        if (a.kind == ArgKind::kWide && field.charWidth != 1) {
          PutString(out, field, a.ws);
        } else if (a.kind == ArgKind::kNarrow && field.charWidth != 2) {
          PutString(out, field, a.s);
        } else if (a.kind == ArgKind::kPointer && a.p == nullptr) {
          PutString(out, field, static_cast<const char*>(nullptr));
        } else {
          return -1;
        }
        break;
      }
      case 'p': {
        if (next >= n) return -1;
        const Arg& a = args[next++];
        if (a.kind != ArgKind::kPointer && a.kind != ArgKind::kWide && a.kind != ArgKind::kNarrow)
          return -1;
        PutPointer(out, field, a.p);
        break;
      }
      default:
        return -1;  // %n and anything unknown
    }
  }
  return static_cast<long long>(out.len);
}

template <class Char>
int FormatInto(Char* buffer, size_t count, const Char* format, const Arg* args, size_t n) {
  if (!buffer || count == 0) return -1;
  Sink<Char> out{buffer, count - 1};
  long long length = Run(out, format, args, n);
  // Nothing is truncated: with count = 4, abc has length 3 and fits, while abcd has length 4,
  // leaves no room for the terminator and yields an empty string and -1.
  if (length < 0 || static_cast<size_t>(length) >= count || length > INT_MAX) {
    buffer[0] = 0;
    return -1;
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

template <class Char>
int MeasureOnly(const Char* format, const Arg* args, size_t n) {
  // With cap 0 the Sink stores nothing. The result excludes the terminator, so a buffer for
  // FormatArgs needs one element more.
  Sink<Char> out{nullptr, 0};
  long long length = Run(out, format, args, n);
  return length < 0 || length > INT_MAX ? -1 : static_cast<int>(length);
}

}  // namespace

int FormatArgs(WCHAR* buffer, size_t count, const WCHAR* format, const Arg* args, size_t n) {
  return FormatInto(buffer, count, format, args, n);
}
int FormatArgs(char* buffer, size_t count, const char* format, const Arg* args, size_t n) {
  return FormatInto(buffer, count, format, args, n);
}
int MeasureArgs(const WCHAR* format, const Arg* args, size_t n) { return MeasureOnly(format, args, n); }
int MeasureArgs(const char* format, const Arg* args, size_t n) { return MeasureOnly(format, args, n); }

}  // namespace xps_format
