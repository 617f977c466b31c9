/*
 * Turns a result code into text for messages: the name from a fixed table with the number in
 * brackets, or the number alone when the table has no entry.
 */
#include "host/hresult_text.h"

#include <cstdio>

namespace xpshost {

std::string DescribeHresult(HRESULT hr) {
  static const struct {
    HRESULT hr;
    const char* name;
  } kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_PENDING, "E_PENDING"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_HANDLE, "E_HANDLE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_NOTFOUND, "E_NOTFOUND"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {STG_E_READFAULT, "STG_E_READFAULT"},
      {STG_E_WRITEFAULT, "STG_E_WRITEFAULT"},
      {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "ERROR_INVALID_DATA"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND"},
      {HRESULT_FROM_WIN32(ERROR_CANCELLED), "ERROR_CANCELLED"},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND"},
      {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND"},
  };
  // Ten characters and the terminator fit in 16. The cast gives %X the unsigned value it expects,
  // as a failure code is negative as an HRESULT.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  // A plain search in table order, where the first match wins: S_FALSE gives "S_FALSE
  // (0x00000001)".
  for (const auto& n : kNames)
    if (n.hr == hr) return std::string(n.name) + " (" + code + ")";
  return code;
}

}  // namespace xpshost
