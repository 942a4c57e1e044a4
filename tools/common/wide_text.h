// UTF-8 (what users type and terminals show) to and from the UTF-16 strings
// the COM interfaces take.
#pragma once

#include <string>

#include "platform/com/types.h"

// Invalid UTF-8 converts to an empty string; callers that take file names
// check for that and report the name as unusable.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(LPCWSTR text);
inline std::string WideToUtf8(const std::u16string& text) { return WideToUtf8(text.c_str()); }
