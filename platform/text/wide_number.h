// Number parsing over UTF-16 text with the C runtime's rules: leading white
// space (space, tab, line feed, vertical tab, form feed, carriage return) is
// skipped, an optional sign is read, and parsing stops at the first character
// that cannot continue the number; text without a number gives 0.
#pragma once

// The standard library's own wcstol (over wchar_t) is brought into namespace
// std by these headers; including them first keeps the overload below out of
// it.
#include <cwchar>
#include <string>

#include "platform/com/com.h"

// Decimal integer. Values beyond the 32-bit range saturate to INT_MAX or
// INT_MIN (the C runtime's behaviour); a null text gives 0.
int _wtoi(const WCHAR* text);

// Floating-point number as strtod reads it in the "C" locale (decimal with an
// optional exponent, hexadecimal "0x" forms, inf, nan); a null text gives 0.
double _wtof(const WCHAR* text);

// Integer in `base` (2 to 36, or 0: "0x" prefix hexadecimal, leading 0 octal,
// else decimal). *end (when given) receives the position after the number, or
// text when there is none. Out of the 32-bit range: LONG_MAX or LONG_MIN of
// this system's 32-bit LONG, and errno = ERANGE. A bad base gives 0 and
// errno = EINVAL.
LONG wcstol(const WCHAR* text, WCHAR** end, int base);
