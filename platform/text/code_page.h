// Conversions between UTF-16 and 8-bit text. The ANSI code page of this
// system (CP_ACP) is UTF-8, so a character may take up to four bytes.
// Unpaired surrogates and ill-formed UTF-8 become U+FFFD unless the caller
// asks for an error instead.
#pragma once

#include <cstddef>

#include "platform/com/com.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;  // fail on an unpaired surrogate
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;  // fail on ill-formed UTF-8
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// Converts cchWide UTF-16 units (-1: up to and including the terminator) to
// CP_UTF8 or CP_ACP. With cbMulti = 0 returns the byte count needed; otherwise
// writes into multi[0..cbMulti) and returns the bytes written. Returns 0 on
// failure: another code page, cchWide 0 or below -1, a non-null defaultChar
// or usedDefaultChar (not allowed with UTF-8), a buffer too small, or an
// unpaired surrogate under WC_ERR_INVALID_CHARS; the thread's last error then
// tells which (ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION). No terminator is added unless it is part of
// the input.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int cchWide, char* multi,
                        int cbMulti, const char* defaultChar, BOOL* usedDefaultChar);

// Converts cbMulti bytes (-1: up to and including the terminator) of CP_UTF8
// or CP_ACP text to UTF-16. With cchWide = 0 returns the units needed;
// otherwise writes into wide[0..cchWide) and returns the units written; 0 on
// failure (as above, MB_ERR_INVALID_CHARS for ill-formed input).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multi, int cbMulti, WCHAR* wide,
                        int cchWide);

typedef int errno_t;
constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
constexpr errno_t STRUNCATE = 80;

// The C runtime's bounded conversion of zero-terminated wide text to the
// ANSI code page: stores at most `count` bytes (or as many as fit with
// _TRUNCATE) plus a terminator into dest[0..destSize), never splitting a
// character. *converted (when given) receives the bytes stored including the
// terminator. A null dest only measures (destSize must be 0). Returns 0,
// STRUNCATE when _TRUNCATE cut the text, EINVAL for bad arguments, ERANGE when
// the text does not fit (dest is then empty).
errno_t wcstombs_s(size_t* converted, char* dest, size_t destSize, const WCHAR* src, size_t count);
