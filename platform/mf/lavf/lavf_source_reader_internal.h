// What the libavformat reader tells its own tests about itself, beyond the
// IMFSourceReader contract: how many pooled samples it has had to make.
#pragma once

#include <cstddef>

#include "platform/mf/mfreadwrite.h"

struct VxLavfReaderStats {
  size_t objectsCreated;  // samples and packet buffers made so far
  size_t samplesIdle;     // released samples waiting in the pool
};

// E_INVALIDARG when `reader` is not a libavformat reader.
HRESULT VxGetLavfReaderStats(IMFSourceReader* reader, VxLavfReaderStats* stats);
