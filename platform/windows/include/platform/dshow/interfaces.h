// Windows build: the DirectShow interfaces are the SDK's.
#pragma once

#include "platform/dshow/dshow_types.h"
