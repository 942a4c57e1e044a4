// Windows build: DirectShow records, enumerations and constants are the
// SDK's (strmif.h, amvideo.h, dvdmedia.h, evcode.h, uuids.h). What the SDK
// leaves to the base classes (the module's setup record and the worker's
// commands) comes from base_class_types.h, as in the Linux build.
#pragma once

#include "platform/com/unknown.h"
// The SDK's own declarations, always after the types above.
#include <dshow.h>
#include <dvdmedia.h>
#include <mmreg.h>

#include "platform/dshow/base_class_types.h"
