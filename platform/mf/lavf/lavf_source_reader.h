// The source reader on libavformat: the default reader factory behind
// MFCreateSourceReaderFromURL. It opens local files only.
#pragma once

#include "platform/mf/mfreadwrite.h"

HRESULT VxCreateLavfSourceReader(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);
