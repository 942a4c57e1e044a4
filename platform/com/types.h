// Windows base types with Windows widths, so that code written against them
// means the same thing here as on 32-bit Windows. Never use `long` or
// `wchar_t` for a Windows type: both have other widths on this platform.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using INT = int32_t;
using INT32 = int32_t;
using INT64 = int64_t;
using LONG = int32_t;
using SHORT = int16_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using QWORD = uint64_t;
using REFERENCE_TIME = int64_t;
using MFTIME = int64_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;

// UTF-16 characters and strings, two bytes each.
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LCID = DWORD;  // a locale: language and sort order
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;

// Wide text literals, written as the SDK writes them: TEXT("VideoOut") is a
// UTF-16 literal here and L"VideoOut" in a UNICODE Windows build, so one
// text of the code compiles on both.
#define TEXT(quote) u##quote

using HANDLE = void*;
using HMODULE = void*;  // the base address of a loaded shared object
using HINSTANCE = void*;
using FARPROC = void (*)();

using VARTYPE = uint16_t;
using DOUBLE = double;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// COM calling conventions collapse to nothing on this platform; the macros
// keep declarations readable in the shape COM code is written in.
#define STDMETHODCALLTYPE
#define WINAPI
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
// Exported API functions (a module's Dll* entry points): C linkage, and
// visible outside the shared object; a module's version script still
// decides what it exports.
#define EXTERN_C extern "C"
#define STDAPICALLTYPE
#define STDAPI EXTERN_C __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE

// 64-bit integers as the SDK passes them (PROPVARIANT's hVal and uhVal):
// the whole value is QuadPart.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

// DllMain notifications (macros, as the SDK has them).
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct SIZE {
  LONG cx;
  LONG cy;
};
