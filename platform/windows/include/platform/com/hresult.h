// Windows build: HRESULT codes and their macros are the SDK's (winerror.h,
// vfwmsgs.h for DirectShow, mferror.h for Media Foundation); the early
// return is the system's own.
#pragma once

#include "platform/com/types.h"
// The SDK's own declarations, always after the types above.
#include <mferror.h>
#include <vfwmsgs.h>

#define RETURN_IF_FAILED(expr)         \
  do {                                 \
    const HRESULT vx_hr_ = (expr);     \
    if (FAILED(vx_hr_)) return vx_hr_; \
  } while (0)
