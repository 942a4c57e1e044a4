// File names between this platform and the UTF-16 strings of the COM
// interfaces. Linux names are bytes and need not be UTF-8; a Windows name is
// UTF-16. Valid UTF-8 converts exactly; each byte that is not part of valid
// UTF-8 is carried as the lone low surrogate U+DC00 + byte (U+DC80..U+DCFF,
// the "surrogate escape" convention), which valid UTF-8 can never produce
// (it cannot encode surrogates). So every name a user can type round-trips
// to the same bytes, and a name that is valid UTF-8 looks as it does on
// Windows. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

// The bytes of a name as UTF-16, escaping every byte that is not valid UTF-8.
std::u16string VxFileNameToWide(std::string_view name);

// The bytes a UTF-16 name stands for: pairs and other characters as UTF-8,
// U+DC80..U+DCFF as the byte they carry. False for any other lone surrogate,
// which no byte name maps to.
bool VxFileNameFromWide(LPCWSTR name, std::string* bytes);
