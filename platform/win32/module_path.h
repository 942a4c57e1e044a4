// Module handles and paths, and the code-page conversion registration uses.
#pragma once

#include "platform/com/types.h"

// The handle of the shared object that contains `address` (its base
// address), or nullptr.
HMODULE VxModuleFromAddress(const void* address);

// The full path of the loaded module `module` (the shared library itself, not
// the executable; nullptr means the executable). Returns the characters
// written without the null, or 0 with the error in GetLastError. A path that
// does not fit is cut to nSize - 1 characters and ERROR_INSUFFICIENT_BUFFER
// is set, as on Windows.
DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD nSize);

// Thread attach and detach notifications are never sent on this platform;
// the call exists so module start-up reads as it does on Windows. FALSE
// (ERROR_INVALID_HANDLE) for a handle that is not a loaded module.
BOOL DisableThreadLibraryCalls(HMODULE module);

DWORD GetLastError();
void SetLastError(DWORD error);

inline constexpr UINT CP_ACP = 0;   // the ANSI code page: UTF-8 on this platform
inline constexpr UINT CP_UTF8 = 65001;

// UTF-8 to UTF-16. cbMultiByte -1 means null-terminated (the null is
// converted and counted). cchWideChar 0 asks for the size only. Returns the
// number of WCHARs written or needed, 0 on failure (GetLastError says why:
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar);
// UTF-16 to UTF-8, the same conventions.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);

inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
