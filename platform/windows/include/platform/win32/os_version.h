// Windows build: GetVersionExW and OSVERSIONINFOW are the system's.
#pragma once

#include "platform/com/types.h"
