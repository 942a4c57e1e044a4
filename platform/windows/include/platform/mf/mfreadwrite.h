// Windows build: IMFSourceReader and its flags are the SDK's.
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <mfreadwrite.h>

#include "platform/mf/mfobjects.h"
