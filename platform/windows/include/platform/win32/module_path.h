// Windows build: module handles, paths and code-page conversion are the
// system's (kernel32); VxModuleFromAddress is the platform's helper on top.
#pragma once

#include "platform/com/types.h"

// The handle of the module that contains `address`, or nullptr.
inline HMODULE VxModuleFromAddress(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}
