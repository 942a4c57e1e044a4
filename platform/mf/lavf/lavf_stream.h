// The libavformat reader's stream model: one selected stream of the file,
// what is fixed about it at the open, its queue of packets read ahead and
// the state its reads and the demuxing thread share, and the budget rules
// that bound the queue. The reader (lavf_source_reader) makes the streams;
// the demuxing thread (lavf_demux_thread) fills their queues and the
// callers of ReadSample empty them, both under the thread's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/reference_time.h"
#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_packet_queue.h"
#include "platform/mf/lavf/lavf_ptr.h"
#include "platform/mf/lavf/lavf_sample.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vx_lavf {

inline constexpr AVRational kHundredNs = {1, 10'000'000};

// `value` from one time base into another, rounded as `rounding` says, and
// held at the 64-bit limits where the result does not fit: libavformat
// answers an overflow with INT64_MIN whatever its sign, which would turn a
// time far in the future of a broken file into one far in the past.
inline int64_t RescaleSaturating(int64_t value, AVRational from, AVRational to,
                                 AVRounding rounding = AV_ROUND_NEAR_INF) {
  const int64_t result = av_rescale_q_rnd(value, from, to, rounding);
  if (result == INT64_MIN && value > 0) return INT64_MAX;
  return result;
}

// Where a stream's clock counts from, in its time base: 0 where its times
// in 100 ns fit comfortably; its start where they do not (a Matroska clock
// started near 2^62 ms), so its times count from its first packet instead
// of all saturating to one value.
inline int64_t ClockOrigin(const AVStream* st) {
  if (st->start_time == AV_NOPTS_VALUE) return 0;
  constexpr int64_t kComfortable = int64_t{1} << 61;  // 100 ns: over 7000 years
  const int64_t start = RescaleSaturating(st->start_time, st->time_base, kHundredNs);
  return start > kComfortable || start < -kComfortable ? st->start_time : 0;
}

// Enough of a packet to find the same packet again in another demuxer of the
// same file: where it lies in the file, its times and its size.
struct PacketMark {
  int64_t pos = -1;
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pts = AV_NOPTS_VALUE;
  int size = 0;

  static PacketMark Of(const AVPacket* packet) {
    return {packet->pos, packet->dts, packet->pts, packet->size};
  }
  bool Matches(const AVPacket* packet) const {
    return packet->pos == pos && packet->dts == dts && packet->pts == pts && packet->size == size;
  }
  // `packet`, of the same stream, lies past this mark in the file and in
  // decoding order (as far as both are known).
  bool PassedBy(const AVPacket* packet) const {
    const bool posKnown = pos >= 0 && packet->pos >= 0;
    const bool dtsKnown = dts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    return (posKnown || dtsKnown) && (!posKnown || packet->pos > pos) &&
           (!dtsKnown || packet->dts > dts);
  }
};

// One video or audio stream of the file; one of each kind is served at a
// time. Its packets come from the shared demuxer, which reads the file once
// for every stream; or, once the stream has been left behind (see
// ShouldLeaveBehind) or switched to, from a demuxer of its own.
struct StreamContext {
  // Fixed at open, read by any thread without a lock:
  DWORD index = 0;  // the stream's number in the file
  bool video = false;
  AVRational timeBase{0, 1};
  CodecParametersPtr codecpar;  // a private copy: the demuxer may change its own
  AVRational frameRate{0, 1};
  uint32_t largestIndexedSample = 0;  // the index's largest packet, 0 without one
  // The byte position of the stream's first packet, from a full index; -1
  // without one.
  int64_t firstPos = -1;
  int64_t firstTime = 0;             // its index time, in timeBase
  LONGLONG startTime = 0;            // the presentation start, 100 ns of the file's clock
  int64_t origin = 0;                // ClockOrigin, in timeBase
  std::shared_ptr<SamplePool> pool;  // thread-safe on its own

  // Guarded by the demuxing thread's lock (DemuxThread::m_lock):
  PacketQueue queue;  // read for this stream, not yet delivered
  bool selected = true;
  bool ended = false;      // no packet will join the queue until the next seek
  HRESULT failure = S_OK;  // with `ended`: the stream ends with this error
  HRESULT error = S_OK;    // a read for this stream failed: said once, by the next read
  // The next delivered packet is the first since the open or a seek, or
  // follows a gap.
  bool discontinuity = true;
  // A packet libavformat marked corrupt was dropped since the last one
  // delivered: the next one is a discontinuity, and an end right after it
  // is the file's being cut short.
  bool corrupt = false;
  LONGLONG position = 0;   // 100 ns: the last delivered packet's time, or the seek
  bool delivered = false;  // a packet has gone out since the open or the last seek
  // With `delivered` and a decoding time: where the last delivered packet
  // ended in decoding time (its start without a duration).
  bool hasDeliveredEnd = false;
  LONGLONG deliveredEnd = 0;
  int waiting = 0;         // ReadSample calls waiting for this stream's queue
  bool detached = false;   // reads its own demuxer; the shared one discards it
  PacketMark mark;         // where a detached stream takes up again
  bool markTaken = false;  // the marked packet itself was queued already
  // A stream switched to takes up in a demuxer of its own at its packet at
  // or before startAt (100 ns), rather than at a mark, until its first
  // packet is queued; a video one from a key frame (DemuxThread::Serve).
  bool startAtTime = false;
  bool untilKeyFrame = false;
  LONGLONG startAt = 0;
  uint64_t serves = 0;  // switches to this stream so far

  // The demuxing thread's alone:
  Demuxer own;             // a detached stream's, opened at its first read
  uint64_t ownServes = 0;  // `serves` when `own` was opened

  // The packet's time, pts else dts, in 100 ns from the presentation start;
  // false for a packet without either.
  bool TimeOf(const AVPacket* packet, LONGLONG* time) const {
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return false;
    *time = SaturatingSubtract(
        RescaleSaturating(SaturatingSubtract(ts, origin), timeBase, kHundredNs), startTime);
    return true;
  }
  // The decoding time, dts else pts, the same way.
  bool DecodeTimeOf(const AVPacket* packet, LONGLONG* time) const {
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (ts == AV_NOPTS_VALUE) return false;
    *time = SaturatingSubtract(
        RescaleSaturating(SaturatingSubtract(ts, origin), timeBase, kHundredNs), startTime);
    return true;
  }
  PacketTiming TimingOf(const AVPacket* packet) const {
    PacketTiming timing;
    timing.hasTime = TimeOf(packet, &timing.time);
    if (packet->duration > 0) {
      timing.hasDuration = true;
      timing.duration = RescaleSaturating(packet->duration, timeBase, kHundredNs);
    }
    timing.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    return timing;
  }
  // A packet without a duration ends where the next one starts: true when
  // the front packet needs the next one queued to know its end (a timed
  // packet without a duration, of audio or of video that is not reordered).
  bool EndsAtTheNext(const AVPacket* packet) const {
    if (packet->duration > 0) return false;
    if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) return false;
    return !video || codecpar->video_delay == 0;
  }
  // The one queued packet cannot go out before the next of its stream is
  // read (or the stream ends): a packet libavformat flags corrupt is whole
  // when one follows and cut short when the end does, and one without a
  // duration ends where the next starts. Under the demuxing thread's lock.
  // The stream begins again at `at` (a seek, or a switch to it): nothing
  // queued or delivered, no failure, its next sample a discontinuity;
  // `ended` when nothing comes until the next seek (a seek past the end).
  void BeginAgain(LONGLONG at, bool endedAlready) {
    queue.Clear();
    ended = endedAlready;
    failure = S_OK;
    error = S_OK;
    discontinuity = true;
    corrupt = false;
    delivered = false;
    position = at;
  }
  bool AwaitsItsNext() const {
    if (queue.Count() != 1 || ended) return false;
    const AVPacket* front = queue.Front();
    return (front->flags & AV_PKT_FLAG_CORRUPT) || EndsAtTheNext(front);
  }
  // How much stream time the queue spans, newest less oldest by decoding
  // time (dts, else pts), in the stream's time base, so that the budgets,
  // asked for every packet, cost no rescaling; false when either has no
  // time.
  bool QueueSpan(int64_t* span) const {
    *span = 0;
    if (queue.Empty()) return true;
    const AVPacket* oldest = queue.Front();
    const AVPacket* newest = queue.Back();
    const int64_t from = oldest->dts != AV_NOPTS_VALUE ? oldest->dts : oldest->pts;
    const int64_t to = newest->dts != AV_NOPTS_VALUE ? newest->dts : newest->pts;
    if (from == AV_NOPTS_VALUE || to == AV_NOPTS_VALUE) return false;
    *span = SaturatingSubtract(to, from);
    return true;
  }
  // The budgets' spans in the stream's time base; set with the time base.
  int64_t queueSpan = 0;
  int64_t readAheadSpan = 0;
  void SetTimeBase(AVRational base);
};

// The budgets. A stream whose queue holds more than kQueueLimit bytes
// (counted as PacketQueue counts) spanning more than kQueueSpan, while it
// is not being read and the other stream is, is left behind: its queue is
// let go and, if it is read again, it goes on in a demuxer of its own at
// the first packet it had not delivered. The pins read at about the same
// pace (the filter paces them to within half a second), so a stream that
// is read stays well inside; one that nobody reads passes both, and then
// costs nothing more. Until a stream has delivered its first packet since
// the open or the last seek it may hold kUnreadQueueLimit: a pin's worker
// starts a little after the other's.
inline constexpr size_t kQueueLimit = size_t{1} << 20;
inline constexpr size_t kUnreadQueueLimit = size_t{4} << 20;
inline constexpr LONGLONG kQueueSpan = 20'000'000;  // 2 s

// Reading ahead: the demuxing thread keeps reading while a stream that is
// read holds less than this (bytes and stream time both), so that most
// reads find their packet queued.
inline constexpr size_t kReadAheadBytes = size_t{512} << 10;
inline constexpr LONGLONG kReadAheadSpan = 10'000'000;  // 1 s

inline void StreamContext::SetTimeBase(AVRational base) {
  timeBase = base;
  queueSpan = RescaleSaturating(kQueueSpan, kHundredNs, base);
  readAheadSpan = RescaleSaturating(kReadAheadSpan, kHundredNs, base);
}

// True when `stream` has passed its budget and may be left behind.
inline bool ShouldLeaveBehind(const StreamContext& stream) {
  const size_t limit = stream.delivered ? kQueueLimit : kUnreadQueueLimit;
  if (stream.queue.Bytes() <= limit) return false;
  int64_t span = 0;
  // Without times, the bytes alone decide.
  return !stream.QueueSpan(&span) || span > stream.queueSpan;
}

// True when the demuxing thread should read ahead for `stream`: its queue
// holds less than `bytes` and spans less than `span` (in its time base; by
// default the read-ahead's).
inline bool WantsReadAhead(const StreamContext& stream, size_t bytes = kReadAheadBytes,
                           int64_t span = -1) {
  if (stream.queue.Bytes() >= bytes) return false;
  int64_t held = 0;
  return !stream.QueueSpan(&held) || held < (span < 0 ? stream.readAheadSpan : span);
}

// True when a read has taken `stream`'s queue below half its read-ahead,
// and the thread, if idle, is woken to fill it again: once per half of the
// read-ahead, not once per packet.
inline bool BelowLowWater(const StreamContext& stream) {
  return WantsReadAhead(stream, kReadAheadBytes / 2, stream.readAheadSpan / 2);
}

}  // namespace vx_lavf
