// printf-style formatting over UTF-16 (WCHAR) and 8-bit text, checked against
// the arguments actually passed.
//
// The syntax is the C runtime's: %[flags][width][.precision][length]conversion
// with flags - + space 0 #, width and precision as digits or *, length h hh l
// ll L I I32 I64 z j t w, and the conversions
//   d i u x X o c      integers (any integer argument; the value is taken at
//                      the width of the length modifier, 32 bits by default,
//                      as the C runtime's conversion rules do)
//   f F e E g G a A    doubles (float, double), formatted by the C library in
//                      the "C" locale
//   s S                strings: a wide or a narrow string, read at its own
//                      width (narrow text is UTF-8); null prints "(null)"
//   ws ls / hs         strings that must be wide / narrow
//   p                  pointers, as 16 upper-case hex digits
//   %%                 a percent sign
// Every argument is packed into a tagged record; a conversion whose argument
// is missing or of another kind (%s given an int, %d given a string or a
// double, %f given an int, %n, an unknown conversion) makes the whole call
// fail: -1, and at most an empty string in the buffer. Extra arguments are
// ignored, as in C. Lengths are counted in code units without the terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/com/com.h"

namespace xps_format {

enum class ArgKind : uint8_t { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer };

// One argument as the formatter sees it.
struct Arg {
  ArgKind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const WCHAR* ws;
    const char* s;
    const void* p;
  };
};

inline Arg MakeArg(const WCHAR* v) {
  Arg a;
  a.kind = ArgKind::kWide;
  a.ws = v;
  return a;
}
inline Arg MakeArg(WCHAR* v) { return MakeArg(static_cast<const WCHAR*>(v)); }
inline Arg MakeArg(const char* v) {
  Arg a;
  a.kind = ArgKind::kNarrow;
  a.s = v;
  return a;
}
inline Arg MakeArg(char* v) { return MakeArg(static_cast<const char*>(v)); }
inline Arg MakeArg(std::nullptr_t) {
  Arg a;
  a.kind = ArgKind::kPointer;
  a.p = nullptr;
  return a;
}
// Numbers, enumerations and other pointers. Other types have no overload (a
// compile error), except those that add one found by argument-dependent lookup.
template <class T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>, int> = 0>
Arg MakeArg(const T& v) {
  Arg a;
  if constexpr (std::is_floating_point_v<T>) {
    a.kind = ArgKind::kDouble;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<T>) {
    return MakeArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = ArgKind::kSigned;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = ArgKind::kUnsigned;
    a.u = static_cast<uint64_t>(v);
  } else {
    a.kind = ArgKind::kPointer;
    a.p = static_cast<const void*>(v);
  }
  return a;
}
// An owned BSTR is passed as its text.
inline Arg MakeArg(const CComBSTR& v) { return MakeArg(static_cast<const WCHAR*>(v.Get())); }

// Formats into buffer[0..count): returns the length written, or -1 when the
// format does not fit the arguments, the text needs more than count - 1 code
// units, or buffer is null or count is 0. On failure buffer[0] is 0 when
// there is room for it.
int FormatArgs(WCHAR* buffer, size_t count, const WCHAR* format, const Arg* args, size_t n);
int FormatArgs(char* buffer, size_t count, const char* format, const Arg* args, size_t n);
// Length the formatted text would have, or -1 when the format does not fit
// the arguments.
int MeasureArgs(const WCHAR* format, const Arg* args, size_t n);
int MeasureArgs(const char* format, const Arg* args, size_t n);

template <class Char, class... A>
int Format(Char* buffer, size_t count, const Char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(buffer, count, format, nullptr, 0);
  } else {
    const Arg packed[] = {MakeArg(args)...};
    return FormatArgs(buffer, count, format, packed, sizeof...(A));
  }
}
template <class Char, class... A>
int Measure(const Char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return MeasureArgs(format, nullptr, 0);
  } else {
    const Arg packed[] = {MakeArg(args)...};
    return MeasureArgs(format, packed, sizeof...(A));
  }
}

}  // namespace xps_format

// Checked wide formatting into buffer[0..count); see the rules above.
template <class... A>
int FormatW(WCHAR* buffer, size_t count, const WCHAR* format, const A&... args) {
  return xps_format::Format(buffer, count, format, args...);
}
// Length (code units, no terminator) of the checked wide formatting, or -1.
template <class... A>
int MeasureW(const WCHAR* format, const A&... args) {
  return xps_format::Measure(format, args...);
}
// Checked 8-bit twins.
template <class... A>
int FormatA(char* buffer, size_t count, const char* format, const A&... args) {
  return xps_format::Format(buffer, count, format, args...);
}
template <class... A>
int MeasureA(const char* format, const A&... args) {
  return xps_format::Measure(format, args...);
}

// The C runtime's names, with the same checking: swprintf_s / sprintf_s format
// into a buffer of `count` units and return the length or -1; _scwprintf /
// _scprintf measure.
template <class... A>
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, const A&... args) {
  return xps_format::Format(buffer, count, format, args...);
}
template <class... A>
int sprintf_s(char* buffer, size_t count, const char* format, const A&... args) {
  return xps_format::Format(buffer, count, format, args...);
}
template <class... A>
int _scwprintf(const WCHAR* format, const A&... args) {
  return xps_format::Measure(format, args...);
}
template <class... A>
int _scprintf(const char* format, const A&... args) {
  return xps_format::Measure(format, args...);
}
