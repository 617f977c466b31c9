// Loadable modules over the dynamic loader. A Win32-style module name
// "NAME.DLL" stands for the file "name.so": the name is lower-cased (ASCII)
// and its extension, or the lack of one, becomes ".so".
//
// An HMODULE is a loader handle: each successful LoadLibraryW (and
// GetModuleHandleExW without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)
// holds one reference that FreeLibrary gives back. Failures set the thread's
// last error (platform/system/last_error.h).
#pragma once

#include "platform/com/com.h"

typedef void (*FARPROC)();

// Loads a module. A bare file name is looked up next to the module that calls
// LoadLibraryW (the executable or a shared library whose code makes the call;
// a tail call counts for the caller's caller), then in the folder given to
// SetDllDirectoryW. An absolute name ("/opt/x/enc.dll") is taken as it
// stands, with the same renaming of its last component. Names with a relative
// folder, a backslash, "." or ".." are refused (ERROR_INVALID_PARAMETER), so
// that a name from a configuration cannot reach outside those folders.
// Returns null on failure: ERROR_MOD_NOT_FOUND when no candidate loads,
// ERROR_ACCESS_DENIED when one that failed may not be read.
HMODULE LoadLibraryW(LPCWSTR name);
// Releases one reference; FALSE (ERROR_INVALID_HANDLE) for a null handle.
BOOL FreeLibrary(HMODULE module);
// Address of an exported function; null and ERROR_PROC_NOT_FOUND when absent.
FARPROC GetProcAddress(HMODULE module, const char* name);
// The folder that LoadLibraryW searches after the caller's own; null or ""
// removes it. Process-wide. Returns FALSE when out of memory.
BOOL SetDllDirectoryW(LPCWSTR path);
// Full path of a loaded module (null: the executable) into `buffer` of `size`
// characters. Returns the characters written without the terminator; when the
// path does not fit it is cut to size - 1 characters, terminated, and `size` is
// returned with ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_INVALID_HANDLE).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// The module that contains an address: `flags` must include
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS and `addressOrName` is then any address
// inside the module's code or data (names are not supported: FALSE with
// ERROR_INVALID_PARAMETER). Without UNCHANGED_REFCOUNT the caller owns a
// reference and frees it with FreeLibrary. FALSE with ERROR_MOD_NOT_FOUND when
// the address lies in no module.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* module);

// String resources. A module holds them as a table it exports under the
// name "XpsStringResources": entries { id, zero-terminated UTF-16 text },
// ended by an entry whose text is null.
struct STRING_RESOURCE {
  UINT id;
  const WCHAR* text;
};
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;

// Copies the string resource `id` of `module` into `buffer` of `size`
// characters, cut to size - 1 and terminated; returns the characters copied.
// 0 when the module has no table (ERROR_RESOURCE_DATA_NOT_FOUND), no such
// string (ERROR_RESOURCE_NAME_NOT_FOUND), or for a null module, buffer or a
// size below 1 (ERROR_INVALID_PARAMETER).
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size);
