// The job owner's account as the filter code sees it. An access token stands
// for a user account: the pipeline hands the owner's user id, which
// UserIdToken turns into a token. Impersonation here changes whose name
// GetUserNameW gives on the calling thread; it grants no file access.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NONE_MAPPED = 1332;

inline HANDLE UserIdToken(uint32_t uid) { return reinterpret_cast<HANDLE>(uintptr_t(uid) + 1); }
// The user id of a token; false for a null token.
bool TokenUserId(HANDLE token, uint32_t* uid);

// FALSE (ERROR_INVALID_HANDLE) for a null token.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// Ends this thread's impersonation; FALSE (ERROR_NO_TOKEN) when there is none.
BOOL RevertToSelf();
// The account name of the impersonated user (else of the process's user)
// into `buffer` of *size characters, terminated; *size becomes the length
// with the terminator. Too small: FALSE, ERROR_INSUFFICIENT_BUFFER and *size
// the size needed. An id without an account: ERROR_NONE_MAPPED.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
