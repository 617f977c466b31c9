// Small text helpers of the ticket services (internal).
#pragma once

#include <initializer_list>

#include "framework/xd_exception.h"
#include "platform/com/com.h"

namespace ticket_text {

inline bool IsEmpty(const WCHAR* text) { return !text || !*text; }

// The pieces (null pieces count as empty) concatenated into a new BSTR.
// Raises CXDException(E_OUTOFMEMORY).
CComBSTR Concat(std::initializer_list<const WCHAR*> pieces);

// Whether `text` begins with the non-empty `prefix`.
bool StartsWith(const WCHAR* text, const WCHAR* prefix);

// Exact, case-sensitive comparison as the ticket services compare names.
inline bool SameName(BSTR a, BSTR b) {
  return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

}  // namespace ticket_text
