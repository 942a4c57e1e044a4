// LocaleNameToLCID: the locale identifier of a language tag ("en", "de-AT"),
// for the languages media files commonly carry.
#pragma once

#include "platform/com/types.h"

// A primary language alone gives its neutral identifier (the language with
// SUBLANG_NEUTRAL: "en" 0x0009); with a region, the region's ("en-US"
// 0x0409) where the table has it, else the neutral one. The tag is matched
// without regard to case, "-" and "_" alike. 0 for a null, empty or unknown
// tag, as the system's call answers. dwFlags is not looked at.
LCID LocaleNameToLCID(LPCWSTR lpName, DWORD dwFlags);
