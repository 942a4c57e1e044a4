// A switch of the stream served of a kind (see DemuxThread::SetSelected).
// The file is never read again from its start for it: the stream switched
// to takes up, in a demuxer of its own as a stream left behind does, from
// where the one it replaces had got to, and the next seek brings it back to
// the shared demuxer with the other.
#include "platform/mf/lavf/lavf_demux_thread.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/win32/thread_interrupt.h"

namespace vx_lavf {
namespace {

// How far before its start time a stream switched to is sought: where the
// container's seek lands a little late (a search over timestamps), the
// packets up to the time are still read. The caller drops what it has had.
constexpr LONGLONG kSwitchSeekMargin = 10'000'000;  // 1 s

}  // namespace

// `stream` is served in place of *served, which has been deselected, from
// the time the one let go had got to (its last packet's, or the last seek's
// position): its packet at or before that time, a video one's key frame.
// Its own demuxer is the thread's to open (DemuxOwn), as the thread may
// still be inside the one it had.
void DemuxThread::Serve(StreamContext* stream, StreamContext** served) {
  m_lock.AssertHeld();
  const LONGLONG at = *served ? (*served)->position : 0;
  if (*served) (*served)->queue.Clear();
  stream->BeginAgain(at, false);
  stream->selected = true;
  stream->detached = true;
  stream->startAtTime = true;
  stream->untilKeyFrame = stream->video;
  stream->startAt = at;
  ++stream->serves;
  *served = stream;
}

// Puts `demuxer`, just opened for `stream` alone, at or before `startAt`
// (100 ns) less the margin: by a seek where the container can, else it
// stays at the start of the data.
HRESULT DemuxThread::FindStart(Demuxer* demuxer, const StreamContext* stream,
                               LONGLONG startAt) const {
  const LONGLONG target = SaturatingSubtract(startAt, kSwitchSeekMargin);
  if (target <= 0) return S_OK;
  const int64_t ts = SaturatingAdd(RescaleSaturating(SaturatingAdd(target, stream->startTime),
                                                     kHundredNs, stream->timeBase, AV_ROUND_DOWN),
                                   stream->origin);
  Stop stopped = Stop::kNone;
  if (SeekFrame(demuxer, static_cast<int>(stream->index), ts, AVSEEK_FLAG_BACKWARD, &stopped) >= 0)
    return S_OK;
  if (stopped == Stop::kCommand) return VX_E_OPERATION_ABORTED;
  // A seek that failed or stopped leaves the demuxer anywhere: from the start.
  return OpenAgain(stream, demuxer);
}

}  // namespace vx_lavf
