// Windows build: LocaleNameToLCID is the system's (kernel32).
#pragma once

#include "platform/com/types.h"
