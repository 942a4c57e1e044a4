// Windows build: the COM run-time (ole32) as the SDK declares it.
#pragma once

#include "platform/com/types.h"
#include "platform/com/unknown.h"
