// Conversion between the UTF-16 file names of the Win32-style functions and
// the UTF-8 names the POSIX calls take.
#pragma once

#include <string>

#include "platform/com/com.h"

// UTF-8 form of a zero-terminated UTF-16 file name (null reads as empty).
// Unpaired surrogates become U+FFFD.
std::string NarrowPath(const WCHAR* path);
// UTF-16 form of a UTF-8 file name. Each maximal ill-formed byte sequence
// becomes one U+FFFD.
std::u16string WidePath(const std::string& path);
