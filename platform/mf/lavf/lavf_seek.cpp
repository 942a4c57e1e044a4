// The demuxing thread's seeks (see lavf_demux_thread.h): where libavformat
// is moved, and the read forward from its landing that the landing rules
// (lavf_seek_landing) judge. Runs on the demuxing thread with m_lock held
// throughout, so no reader sees a half-made landing.
//
// A seek delivers, from the position on: the video from its last key frame
// at or before the position, and the audio from its first packet that ends
// at or after it. Where libavformat puts the demuxer for a time depends on
// the container: on the key frame itself (an index), somewhat before it
// (ASF, Y4M), after it, or in the middle of a frame (a search over the
// timestamps of MPEG-TS and MPEG-PS). So the demuxer is moved to the
// position and read forward until both streams are known to start right
// (queued as they go); where it landed too late for that, it is moved
// further back and read forward again, down to the start of the data.
#include <algorithm>

#include "platform/mf/lavf/lavf_demux_thread.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_seek_landing.h"
#include "platform/mf/mfapi.h"

namespace vx_lavf {
namespace {

// How far back a seek that landed too late tries again: this, then twice
// as far plus this, and so on down to the start of the data.
constexpr LONGLONG kSeekBackoff = 10'000'000;  // 1 s
// A seek starts as far back as the last one that had to go further back
// (see m_seekBackoff); after this many seeks in a row that landed early
// enough at once, the next starts one step nearer again.
constexpr int kSeekBackoffKept = 8;

// A stream that is where a seek wants it has queued this much while the
// other stream showed nothing near the position: the other one has ended
// before it (a short audio track) or has a gap there, and the seek stops
// waiting for it rather than queue the rest of the file.
bool HoldsTooMuch(const StreamContext& stream) {
  if (stream.queue.Bytes() <= kUnreadQueueLimit) return false;
  int64_t span = 0;
  return !stream.QueueSpan(&span) || span > stream.queueSpan;
}

// Lets go of the queued packets that have no duration.
void DropUntimedEnds(StreamContext* stream, AVPacket* blank) {
  for (size_t n = stream->queue.Count(); n > 0; --n) {
    stream->queue.PopInto(blank);
    if (blank->duration > 0 && SUCCEEDED(stream->queue.Push(blank))) continue;
    av_packet_unref(blank);
  }
}

LandingPacket Describe(const StreamContext& stream, const AVPacket* packet) {
  LandingPacket out;
  out.video = stream.video;
  const PacketTiming timing = stream.TimingOf(packet);
  out.hasTime = timing.hasTime;
  out.time = timing.time;
  out.hasDuration = timing.hasDuration;
  out.duration = timing.duration;
  out.key = timing.keyFrame;
  out.hasDecodeTime = stream.DecodeTimeOf(packet, &out.decodeTime);
  return out;
}

}  // namespace

void DemuxThread::ClearQueues(bool clearFailure) {
  m_lock.AssertHeld();
  for (StreamContext* stream : m_streams) {
    if (!stream) continue;
    stream->queue.Clear();
    stream->ended = false;
    if (clearFailure) stream->failure = S_OK;
  }
}

// Both streams move together, and every stream comes back to the shared
// demuxer.
HRESULT DemuxThread::RunSeek(LONGLONG position, bool pastEnd) {
  m_lock.AssertHeld();
  for (StreamContext* stream : m_streams) {
    if (!stream) continue;
    stream->BeginAgain(position, pastEnd);
    stream->own = Demuxer();  // closes a left-behind stream's demuxer
    stream->detached = false;
  }
  UpdateDiscards();
  if (pastEnd) return S_OK;
  const HRESULT hr = SeekShared(position);
  if (FAILED(hr)) {
    // The read position is unknown now; nothing is delivered until the next
    // successful reposition, and a read says why rather than that the
    // stream has ended.
    for (StreamContext* stream : m_streams) {
      if (!stream) continue;
      stream->queue.Clear();
      stream->ended = true;
      stream->failure = hr;
    }
  }
  return hr;
}

HRESULT DemuxThread::SeekShared(LONGLONG position) {
  m_lock.AssertHeld();
  // A demuxer whose last call was stopped stands nowhere known.
  if (m_shared.broken) {
    RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
    m_sharedAtStart = true;
    m_resume = Resume::kStart;
    UpdateDiscards();
  }
  // Where times need warming up, the landing must lie before the position.
  // A file whose seeks had to land further back once mostly needs it again
  // (audio muxed well ahead of the video, key frames far apart), so a seek
  // starts where the last one landed early enough; a run of seeks that all
  // did so at once brings the start one step nearer again. Landing earlier
  // than needed only costs reading: the read forward finds the same packets.
  const LONGLONG nearest = m_setup.seekWarmUp > 0 ? kSeekBackoff : 0;
  LONGLONG backoff = std::max(nearest, m_seekBackoff);
  bool firstTry = true;
  for (;;) {
    const LONGLONG target = SaturatingSubtract(position, backoff);
    bool fromStart = target <= 0;
    if (!fromStart) {
      bool landed = false;
      RETURN_IF_FAILED(SeekSharedTo(target, &landed));
      // Nothing at or before the target that libavformat can find: the
      // start of the data is.
      fromStart = !landed;
    }
    bool checkStart = false;
    if (fromStart) RETURN_IF_FAILED(Rewind(&checkStart));
    bool complete = false;
    HRESULT hr = DemuxToPosition(position, fromStart, checkStart, &complete);
    if (hr == S_FALSE) {
      // The seek to the first packets did not land on every one of them:
      // the file is opened again, which is exact.
      ClearQueues(true);
      RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
      m_sharedAtStart = true;
      m_resume = Resume::kStart;
      UpdateDiscards();
      hr = DemuxToPosition(position, fromStart, false, &complete);
    }
    RETURN_IF_FAILED(hr);
    // A walk from the start says nothing about how far back the next seek
    // must land.
    if (complete && !fromStart) {
      if (!firstTry) {
        m_seekBackoffHits = 0;
      } else if (++m_seekBackoffHits >= kSeekBackoffKept && backoff > nearest) {
        m_seekBackoffHits = 0;
        backoff = std::max(nearest, (backoff - kSeekBackoff) / 2);
      }
      m_seekBackoff = backoff;
    }
    if (complete || fromStart) return S_OK;
    firstTry = false;
    ClearQueues(false);
    backoff =
        backoff == 0 ? kSeekBackoff : SaturatingAdd(SaturatingAdd(backoff, backoff), kSeekBackoff);
  }
}

// Puts the shared demuxer at the start of the data: a demuxer not read since
// it was opened stands there; otherwise the file is opened again, which is
// exact for every container (a seek to the start is not: FLV without an
// index, for one, lands on whatever libavformat's search finds first).
// Where a full index knows every stream's first packet and the caller reads
// on (`checkStart` given), a seek there is tried first and *checkStart set:
// the read that follows must then meet each stream's first packet as the
// first of that stream, or give way to the open (see DemuxToPosition).
HRESULT DemuxThread::Rewind(bool* checkStart) {
  m_lock.AssertHeld();
  if (checkStart) *checkStart = false;
  m_resume = Resume::kStart;
  if (m_sharedAtStart && !m_shared.broken) return S_OK;
  if (checkStart && !m_shared.broken && SeekToFirstPackets()) {
    *checkStart = true;
    return S_OK;
  }
  // Fixed-size PCM packets come out on the grid a seek lands on, so a seek
  // to its origin is exact, and far cheaper than opening the file again
  // (which probes a WAV's samples for other codecs over megabytes).
  if (m_setup.gridStep > 0 && !m_shared.broken) {
    bool landed = false;
    RETURN_IF_FAILED(SeekSharedTo(0, &landed));
    if (landed) return S_OK;
  }
  RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
  m_sharedAtStart = true;
  UpdateDiscards();
  return S_OK;
}

// Seeks the shared demuxer before the first index entry of every stream, on
// the stream whose first entry is earliest; false where there is no such
// index, a stream is not read (its place could not be checked), or the
// seek fails.
bool DemuxThread::SeekToFirstPackets() {
  m_lock.AssertHeld();
  const StreamContext* earliest = nullptr;
  for (const StreamContext* stream : {m_setup.video, m_setup.audio}) {
    if (!stream) continue;
    if (stream->firstPos < 0 || !stream->selected) return false;
    if (!earliest || av_compare_ts(stream->firstTime, stream->timeBase, earliest->firstTime,
                                   earliest->timeBase) < 0)
      earliest = stream;
  }
  if (!earliest || earliest->firstTime == INT64_MIN) return false;
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  const int ret = SeekFrame(&m_shared, static_cast<int>(earliest->index), earliest->firstTime - 1,
                            AVSEEK_FLAG_BACKWARD, &stopped);
  // Wherever the demuxer stands after a failure, the open puts it right.
  return stopped == Stop::kNone && ret >= 0;
}

// av_seek_frame to the last key frame of the position-choosing stream at or
// before `target` (100 ns from the presentation start); *landed is false
// when libavformat finds none.
HRESULT DemuxThread::SeekSharedTo(LONGLONG target, bool* landed) {
  m_lock.AssertHeld();
  const StreamContext* master = m_setup.video ? m_setup.video : m_setup.audio;
  // Rounded down: a stream time just after the target (frame 13 for 0.5 s
  // at 25 fps) would let the seek land on a key frame past it.
  int64_t ts = SaturatingAdd(RescaleSaturating(SaturatingAdd(target, master->startTime), kHundredNs,
                                               master->timeBase, AV_ROUND_DOWN),
                             master->origin);
  if (m_setup.gridStep > 0) {
    // The grid packet that holds the target, so the packets after it are
    // the file's own.
    const int64_t step = m_setup.gridStep;
    ts = m_setup.gridOrigin + (std::max<int64_t>(ts - m_setup.gridOrigin, 0) / step) * step;
  }
  // An index keeps one entry per time (libavformat's replaces an entry of
  // the same time), the last key frame of those that share it: the first
  // of them is wanted, so the seek asks for a time just before the entry's
  // and reads forward from the key frame before (none: from the start).
  // (A chained Ogg's index is its first link's alone.)
  if (m_setup.gridStep == 0 && ts >= 0 && !m_shared.chain) {
    AVStream* st = m_shared.format->streams[master->index];
    const int at = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* landing = at >= 0 ? avformat_index_get_entry(st, at) : nullptr;
    if (landing && landing->timestamp != AV_NOPTS_VALUE && landing->timestamp > INT64_MIN + 1)
      ts = landing->timestamp - 1;
  }
  // Indexes keep no times below zero (Matroska's cannot), and a seek there
  // may land anywhere, even on the file's last key frame.
  *landed = false;
  if (ts < 0) return S_OK;
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  int ret =
      SeekFrame(&m_shared, static_cast<int>(master->index), ts, AVSEEK_FLAG_BACKWARD, &stopped);
  // On the grid, the demuxer's own seek by time is kept where it lands on
  // a packet of the grid: a demuxer that counts what it has read (Argonaut
  // ASF counts blocks, and ends its data by that count) is put right only
  // by its own seek. Elsewhere (a WAV's seek by its rounded byte rate) the
  // seek goes by bytes to the grid's packet.
  if (m_setup.gridBytes > 0 && stopped == Stop::kNone) {
    AVIOContext* pb = m_shared.format->pb;
    const int64_t at = ret >= 0 && pb ? avio_tell(pb) - m_setup.gridPos : -1;
    const int64_t wanted = (ts - m_setup.gridOrigin) / m_setup.gridStep * m_setup.gridBytes;
    if (at != wanted) {
      ret = SeekFrame(&m_shared, static_cast<int>(master->index), m_setup.gridPos + wanted,
                      AVSEEK_FLAG_BYTE, &stopped);
    }
  }
  // A seek that searched junk for key frames (past the last one an index
  // knows) found none; the demuxer is opened again for the walk from the
  // start.
  if (stopped == Stop::kJunk) return S_OK;
  if (stopped != Stop::kNone) return HResultOfStop(stopped);
  if (ret >= 0) {
    *landed = true;
    m_resume = Resume::kSeek;
    m_resumeSeek = target;
    return S_OK;
  }
  // libavformat may have moved the demuxer before it failed; the caller
  // opens the file again.
  if (ret == AVERROR(ENOMEM) || ret == AVERROR_EXIT) return HResultFromAvError(ret, AvStep::kSeek);
  return S_OK;
}

// Reads the shared demuxer from where a seek put it until the landing rules
// say both streams start as a seek to `position` must have them, queueing
// what they keep. *complete is false when the demuxer landed too late. With
// `checkStart`, the first packet read of each stream must be its first in
// the file, else S_FALSE (see Rewind); a stream not met at all counts as
// landed wrong.
HRESULT DemuxThread::DemuxToPosition(LONGLONG position, bool fromStart, bool checkStart,
                                     bool* complete) {
  m_lock.AssertHeld();
  *complete = false;
  StreamContext* const video = m_setup.video;
  StreamContext* const audio = m_setup.audio;
  bool met[2] = {!checkStart || !video, !checkStart || !audio};
  StreamContext* readVideo = video && video->selected ? video : nullptr;
  StreamContext* readAudio = audio && audio->selected ? audio : nullptr;
  SeekLanding landing(position, fromStart, readVideo != nullptr, readAudio != nullptr);
  const StreamContext* master = readVideo ? readVideo : readAudio;
  int warmUp = fromStart ? 0 : m_setup.seekWarmUp;
  AVPacket* packet = m_input.get();
  m_sharedAtStart = false;
  while (!landing.Complete()) {
    Stop stopped = Stop::kNone;
    const int ret = ReadFrame(&m_shared, packet, &stopped);
    if (ret >= 0) PutOnGrid(packet);
    if (stopped != Stop::kNone) return HResultOfStop(stopped);
    if (ret == AVERROR_EOF) {
      if (!met[0] || !met[1]) return S_FALSE;
      EndShared(m_shared.junkTail ? HResultOfStop(Stop::kJunk) : S_OK);
      *complete = landing.CompleteAtEnd();
      return S_OK;
    }
    if (ret < 0) return !met[0] || !met[1] ? S_FALSE : HResultFromAvError(ret);
    m_resume = Resume::kMark;
    m_lastRead = PacketMark::Of(packet);
    m_lastStream = packet->stream_index;
    StreamContext* stream = ForFileIndex(packet->stream_index);
    if (stream && !met[stream == video ? 0 : 1]) {
      if (packet->pos != stream->firstPos) {
        av_packet_unref(packet);
        return S_FALSE;
      }
      met[stream == video ? 0 : 1] = true;
    }
    if (!stream || (stream != readVideo && stream != readAudio)) {
      av_packet_unref(packet);
      continue;
    }
    if (warmUp > 0) {
      if (stream == master) --warmUp;
      av_packet_unref(packet);
      continue;
    }
    const bool wasDone = landing.Done(stream->video);
    const LandingStep step = landing.Offer(Describe(*stream, packet));
    if (step.tooLate) {
      av_packet_unref(packet);
      return S_OK;
    }
    if (step.clearFirst && stream->video) stream->queue.Clear();
    if (step.clearFirst && !stream->video) DropUntimedEnds(stream, m_spare.get());
    if (!step.queue) {
      av_packet_unref(packet);
      continue;
    }
    RETURN_IF_FAILED(stream->queue.Push(packet));
    if (wasDone && HoldsTooMuch(*stream)) break;
  }
  if (!met[0] || !met[1]) return S_FALSE;
  *complete = true;
  return S_OK;
}

}  // namespace vx_lavf
