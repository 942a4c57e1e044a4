// Windows build: the Media Foundation object interfaces are the SDK's.
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <mfobjects.h>

#include "platform/dshow/dshow_types.h"
#include "platform/mf/propvariant.h"
