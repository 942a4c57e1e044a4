// The one place where libav error codes (and the errno values behind them)
// become HRESULTs, so every path of the reader reports a failure the same way.
#pragma once

#include "platform/com/hresult.h"

namespace vx_lavf {

inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr HRESULT E_PENDING = MAKE_HRESULT_CODE(0x8000000A);

// A negative libav return value as an HRESULT. AVERROR_EOF becomes
// MF_E_END_OF_STREAM; callers that treat the end as a normal state test for
// AVERROR_EOF themselves before calling this.
HRESULT HResultFromAvError(int err);

}  // namespace vx_lavf
