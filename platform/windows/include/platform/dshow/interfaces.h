// Windows build: the DirectShow interfaces are the SDK's.
#pragma once

#include "platform/dshow/dshow_types.h"

// The SDK declares IAMStreamSelect without a __uuidof; its identifier is
// strmiids' IID_IAMStreamSelect.
VX_INTERFACE_IID(IAMStreamSelect, IID_IAMStreamSelect);
