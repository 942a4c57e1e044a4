// Windows build: PROPVARIANT and its helpers are the SDK's (ole32, propsys).
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <propidl.h>
#include <propvarutil.h>

#include "platform/com/unknown.h"
