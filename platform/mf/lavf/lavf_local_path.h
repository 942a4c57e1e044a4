// Names to local paths: what a caller of MFCreateSourceReaderFromURL may name
// (a plain path or a file: URL) and the one local path it stands for. Called
// by the reader factory on the caller's thread; pure functions.
#pragma once

#include <string>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace vx_lavf {

// The local path a caller's name stands for: a plain path as it is, or a
// file: URL (file:///p, file://localhost/p, file:/p) with its %-escapes
// decoded. MF_E_UNSUPPORTED_SCHEME for any other scheme or another host,
// E_INVALIDARG for an empty name, a broken escape or an escaped NUL.
HRESULT LocalPathFromName(LPCWSTR name, std::string* path);

}  // namespace vx_lavf
