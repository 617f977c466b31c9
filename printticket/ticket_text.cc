/*
 * Joins string pieces into a BSTR and tests prefixes for the ticket services.
 */
#include "printticket/ticket_text.h"

#include "framework/wide_buffer.h"

namespace ticket_text {

CComBSTR Concat(std::initializer_list<const WCHAR*> pieces) {
  CWideBuffer text;
  for (const WCHAR* piece : pieces) {
    if (piece) text.Append(piece);
  }
  CComBSTR result(text.Get());
  if (!result) Raise(E_OUTOFMEMORY);
  return result;
}

bool StartsWith(const WCHAR* text, const WCHAR* prefix) {
  if (IsEmpty(prefix) || !text) return false;
  for (; *prefix; ++prefix, ++text) {
    // A text shorter than the prefix stops here, its terminator differing from *prefix.
    if (*text != *prefix) return false;
  }
  return true;
}

}  // namespace ticket_text
