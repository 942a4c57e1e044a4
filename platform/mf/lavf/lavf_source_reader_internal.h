// What the libavformat reader tells its own tests about itself, beyond the
// IMFSourceReader contract: how many pooled samples it has had to make, and
// how often it has opened the file.
#pragma once

#include <cstddef>

#include "platform/mf/mfreadwrite.h"

struct VxLavfReaderStats {
  size_t objectsCreated;  // samples and packet buffers made so far
  size_t samplesIdle;     // released samples waiting in the pool
  size_t filesOpened;     // demuxers opened on the file, the first one included
};

// E_INVALIDARG when `reader` is not a libavformat reader.
HRESULT VxGetLavfReaderStats(IMFSourceReader* reader, VxLavfReaderStats* stats);
