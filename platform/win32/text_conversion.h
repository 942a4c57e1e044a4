// Text: the Win32 code-page conversions (UTF-8 is the ANSI code page on this
// platform) and the UTF-8 / UTF-16 primitives the platform's own code shares,
// so that one encoder and one decoder serve the conversions, the registry
// store and file names. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

inline constexpr UINT CP_ACP = 0;  // the ANSI code page: UTF-8 on this platform
inline constexpr UINT CP_UTF8 = 65001;

// UTF-8 to UTF-16. cbMultiByte -1 means null-terminated (the null is
// converted and counted). cchWideChar 0 asks for the size only. Returns the
// number of WCHARs written or needed, 0 on failure (GetLastError says why:
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar);
// UTF-16 to UTF-8, the same conventions.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        BOOL* usedDefaultChar);

inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The scalar value of the well-formed UTF-8 sequence at s[*i], advancing *i
// past it; false (and *i untouched) for a bad sequence, an overlong form or
// an encoded surrogate.
bool VxDecodeUtf8(std::string_view s, size_t* i, char32_t* out);
// Appends scalar value `cp` (not a surrogate) as UTF-8 / as UTF-16.
void VxAppendUtf8(char32_t cp, std::string* out);
void VxAppendUtf16(char32_t cp, std::u16string* out);
// The n UTF-16 units at `text` as UTF-8 in *out; false for a lone surrogate
// (*out then holds the text before it).
bool VxUtf16ToUtf8(const WCHAR* text, size_t n, std::string* out);
