// Module handles and paths, and the thread's last error. The code-page
// conversions are in text_conversion.h.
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
// The same path in UTF-16, nSize and the result in WCHARs; 0 with
// ERROR_NO_UNICODE_TRANSLATION for a path that is not UTF-8.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD nSize);

// Thread attach and detach notifications are never sent on this platform;
// the call exists so module start-up reads as it does on Windows. FALSE
// (ERROR_INVALID_HANDLE) for a handle that is not a loaded module.
BOOL DisableThreadLibraryCalls(HMODULE module);

DWORD GetLastError();
void SetLastError(DWORD error);
