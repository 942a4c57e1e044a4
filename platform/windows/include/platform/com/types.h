// Windows build: the base types are the SDK's own (windows.h as mingw-w64
// installs it), so the system code compiles against the real definitions.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Before any dshow.h, which turns shlwapi's string functions off:
// propvarutil.h needs SHStrDupW and does not include shlwapi itself.
#include <shlwapi.h>
