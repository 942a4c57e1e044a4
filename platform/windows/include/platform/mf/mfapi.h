// Windows build: start-up, shut-down and MFCreateSourceReaderFromURL are
// the system's (mfplat, mfreadwrite).
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <mfapi.h>
#include <mfidl.h>

#include "platform/mf/mfreadwrite.h"
