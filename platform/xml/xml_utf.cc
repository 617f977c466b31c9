/*
 * Adapts the shared conversion to strings and BSTRs: the target is sized for the worst case first,
 * then cut to the length written.
 */
#include "platform/xml/xml_utf.h"

#include <cstring>

#include "platform/text/utf_convert.h"

namespace xmlimpl {

size_t Utf8ToUtf16(const char* in, size_t len, WCHAR* out) { return xps_utf::Utf8ToUtf16(in, len, out); }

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
  size_t at = out->size();
  // One UTF-16 unit needs at most three bytes: U+20AC takes three, a surrogate pair four of the
  // six reserved. Text already in out stays.
  out->resize(at + 3 * len);
  out->resize(at + xps_utf::Utf16ToUtf8(in, len, &(*out)[at]));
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
