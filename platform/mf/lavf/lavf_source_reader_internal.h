// What the libavformat reader tells its own tests about itself, beyond the
// IMFSourceReader contract: how many pooled samples it has had to make, and
// how often it has opened the file and how many bytes it has read from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mf/mfreadwrite.h"

struct VxLavfReaderStats {
  size_t objectsCreated;  // samples and packet buffers made so far
  size_t samplesIdle;     // released samples waiting in the pool
  size_t filesOpened;     // demuxers opened on the file, the first one included
  uint64_t bytesRead;     // read from the file by all of them, the closed ones included
};

// E_INVALIDARG when `reader` is not a libavformat reader.
HRESULT VxGetLavfReaderStats(IMFSourceReader* reader, VxLavfReaderStats* stats);

// Bytes read from files by every libavformat reader of this process that
// has since been released: a benchmark's view of what a run read, taken
// before and after the run.
uint64_t VxLavfBytesReadTotal();
