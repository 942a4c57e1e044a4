// The one place where libav error codes (and the errno values behind them)
// become HRESULTs, so every path of the reader reports a failure the same way.
#pragma once

#include "platform/com/hresult.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace vx_lavf {

inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr HRESULT E_PENDING = MAKE_HRESULT_CODE(0x8000000A);

// The libav call that failed, where the same code means something else
// there than in a read.
enum class AvStep {
  kRead,   // any call without a meaning of its own: reads, I/O opens, stat
  kProbe,  // av_probe_input_buffer2: nothing recognised the bytes
  kOpen,   // avformat_open_input, avformat_find_stream_info: the file is broken
  kSeek,   // av_seek_frame: running into the end means the file is cut short
};

// A negative libav return value of `step` as an HRESULT. In a read,
// AVERROR_EOF becomes MF_E_END_OF_STREAM; callers that treat the end as a
// normal state test for AVERROR_EOF themselves before calling this.
HRESULT HResultFromAvError(int err, AvStep step = AvStep::kRead);

// av_read_frame's result with a demuxer's bare -1 told apart. Some demuxers
// (GXF's among them) answer every failure with -1, the end of the data
// included; it is AVERROR(EPERM) only by the numbering, and the read of a
// file already open is never refused permission. With `pb` at its end it is
// the end of the data, elsewhere damaged data. Others (Westwood AUD's) say
// AVERROR(EIO) where the next chunk's header cannot be read: that too is
// the end when the last packet read ends at the end of the file
// (`lastPacketEnd`, -1: unknown) and no read failed; a chunk cut short
// stays an error.
int ReadFrameResult(int ret, AVIOContext* pb, int64_t lastPacketEnd);

}  // namespace vx_lavf
