// Windows build: the code-page conversions (MultiByteToWideChar,
// WideCharToMultiByte, CP_ACP, CP_UTF8) are the system's (kernel32), which
// platform/com/types.h brings in with windows.h.
#pragma once

#include "platform/com/types.h"
