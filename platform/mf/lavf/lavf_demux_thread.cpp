// The demuxing thread and its scheduling (see lavf_demux_thread.h); its
// seeks are in lavf_seek.cpp.
//
// The thread's loop, in order of precedence:
//  1. closing: end;
//  2. a queued seek: run it (lavf_seek.cpp) and answer it;
//  3. a change of selection: discard in libavformat what nobody selected;
//  4. a reader waits on an empty queue: read for its stream (the shared
//     demuxer, or the stream's own once it has been left behind);
//  5. a stream being read holds less than its read-ahead, and no stream
//     has passed its budget: read ahead;
//  6. otherwise wait, until a reader's queue runs low, a reader waits, or a
//     command comes.
// Each libav read runs with m_lock let go, so readers take packets
// meanwhile; a packet read across a seek (m_generation) goes nowhere.
#include "platform/mf/lavf/lavf_demux_thread.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/spin_wait.h"
#include "platform/win32/thread_interrupt.h"

namespace vx_lavf {
namespace {

// A reader that has waited this long for a packet while the thread searches
// may come back without one (see Take).
constexpr std::chrono::milliseconds kTickAfter{100};
// How long a reader watches for its packet before it sleeps (SpinUntil):
// a few reads of the file, of even a 144 KB DV frame.
constexpr std::chrono::microseconds kSpinBeforeWait{50};

}  // namespace

DemuxThread::DemuxThread(DemuxSetup setup, Demuxer shared)
    : m_setup(std::move(setup)),
      m_streams(m_setup.streams),
      m_shared(std::move(shared)),
      m_input(av_packet_alloc()),
      m_spare(av_packet_alloc()) {
  Watch(&m_shared, &m_command, &m_searching);
}

DemuxThread::~DemuxThread() {
  {
    VxMutexLock lock(&m_lock);
    m_closing = true;
    m_command.store(true, std::memory_order_release);
  }
  m_work.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

HRESULT DemuxThread::Start() {
  if (!m_input || !m_spare) return E_OUTOFMEMORY;
  {
    VxMutexLock lock(&m_lock);
    UpdateDiscards();
  }
  try {
    m_thread = std::thread([this] {
      VxMutexLock lock(&m_lock);
      Run();
    });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT DemuxThread::ReadOnceBeforeStart(StreamContext* stream) {
  if (!m_input || !m_spare) return E_OUTOFMEMORY;
  VxMutexLock lock(&m_lock);
  UpdateDiscards();
  return DemuxShared(stream);
}

void DemuxThread::Run() {
  m_lock.AssertHeld();
  for (;;) {
    if (m_closing) return;
    if (m_seekQueued) {
      m_seekQueued = false;
      m_command.store(false, std::memory_order_release);
      m_seekResult = RunSeek(m_seekPosition, m_seekPastEnd);
      m_seekDone = true;
      NoteBytes();
      NotifyReaders();
      continue;
    }
    if (m_selectionChanged) {
      m_selectionChanged = false;
      UpdateDiscards();
    }
    FreeBuried(false);
    if (StreamContext* stream = Demanded()) {
      const HRESULT hr = stream->detached ? DemuxOwn(stream) : DemuxShared(stream);
      // Said to the waiting reader once; the next read goes on from there.
      if (FAILED(hr) && hr != VX_E_OPERATION_ABORTED) stream->error = hr;
      if (FAILED(hr)) NotifyReaders();
      continue;
    }
    if (ReadAheadWanted()) {
      // A failure here is met again by the read that needs the packet.
      if (FAILED(DemuxShared(nullptr))) m_readAheadBlocked = true;
      continue;
    }
    FreeBuried(true);
    m_idle = true;
    m_lock.Wait(m_work);
    m_idle = false;
  }
}

// The released samples' packet data, freed here where it was allocated.
void DemuxThread::FreeBuried(bool all) {
  for (StreamContext* stream : m_streams) {
    if (stream) stream->pool->FreeBuried(all);
  }
}

// The served stream of that number, if any.
StreamContext* DemuxThread::ForFileIndex(int index) const {
  for (StreamContext* stream : {m_setup.video, m_setup.audio}) {
    if (stream && static_cast<int>(stream->index) == index) return stream;
  }
  return nullptr;
}

// The shared demuxer reads the selected streams that have not left it.
void DemuxThread::UpdateDiscards() {
  m_lock.AssertHeld();
  AVFormatContext* format = m_shared.format.get();
  if (!format) return;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const StreamContext* stream = ForFileIndex(static_cast<int>(i));
    const bool wanted = stream && stream->selected && !stream->detached;
    format->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

StreamContext* DemuxThread::Demanded() const {
  m_lock.AssertHeld();
  for (StreamContext* stream : m_streams) {
    if (stream && stream->selected && stream->waiting > 0 &&
        (stream->queue.Empty() || stream->AwaitsItsNext()) && !stream->ended &&
        stream->error == S_OK)
      return stream;
  }
  return nullptr;
}

bool DemuxThread::ReadAheadWanted() const {
  m_lock.AssertHeld();
  if (m_readAheadBlocked) return false;
  bool wanted = false;
  for (const StreamContext* stream : m_streams) {
    if (!stream || !stream->selected || stream->detached || stream->ended) continue;
    if (ShouldLeaveBehind(*stream)) return false;
    // Only for a stream that is being read: before its first read since the
    // open or a seek, nothing is read that nobody may want (a file whose
    // head is followed by junk would be searched from the open on).
    if (stream->delivered && WantsReadAhead(*stream)) wanted = true;
  }
  return wanted;
}

void DemuxThread::NoteBytes() {
  m_lock.AssertHeld();
  uint64_t bytes = m_shared.BytesRead();
  for (const StreamContext* stream : m_streams) {
    if (stream) bytes += stream->own.BytesRead();
  }
  m_bytesOpen = bytes;
}

uint64_t DemuxThread::BytesReadOpen() {
  VxMutexLock lock(&m_lock);
  return m_bytesOpen;
}

bool DemuxThread::Selected(const StreamContext* stream) {
  VxMutexLock lock(&m_lock);
  return stream->selected;
}

StreamContext* DemuxThread::Served(bool video) {
  VxMutexLock lock(&m_lock);
  return video ? m_setup.video : m_setup.audio;
}

HRESULT DemuxThread::SetSelected(StreamContext* stream, bool selected) {
  VxMutexLock lock(&m_lock);
  StreamContext** served = stream->video ? &m_setup.video : &m_setup.audio;
  if (stream != *served) {
    if (!selected) return S_OK;
    if (*served && (*served)->selected) return MF_E_INVALIDREQUEST;
    Serve(stream, served);
  } else {
    stream->selected = selected;
    if (!selected) stream->queue.Clear();
  }
  m_selectionChanged = true;
  m_readAheadBlocked = false;
  m_work.notify_all();
  return S_OK;
}

void DemuxThread::Flush(StreamContext* stream) {
  VxMutexLock lock(&m_lock);
  for (StreamContext* each : m_streams) {
    if (each && (!stream || each == stream)) each->queue.Clear();
  }
  m_readAheadBlocked = false;
  if (m_idle) m_work.notify_all();
}

void DemuxThread::NotifyReaders() {
  m_lock.AssertHeld();
  m_readerChanges.fetch_add(1, std::memory_order_release);
  m_changed.notify_all();
}

void DemuxThread::WakeReaders(void* self) {
  auto* thread = static_cast<DemuxThread*>(self);
  // Taken and let go, so the wake comes after a waiter's look at its
  // interrupt or finds it waiting.
  { VxMutexLock lock(&thread->m_lock); }
  thread->m_changed.notify_all();
}

HRESULT DemuxThread::Take(StreamContext* stream, IMFSample** sample, LONGLONG* time,
                          bool* endOfStream, LONGLONG* position) {
  // Destroyed after the lock is let go (its wake takes the lock).
  std::optional<VxInterruptibleWait> interruptible;
  VxMutexLock lock(&m_lock);
  *endOfStream = false;
  return TakeLocked(stream, &interruptible, sample, time, endOfStream, position);
}

HRESULT DemuxThread::TakeServed(bool video, StreamContext** served, IMFSample** sample,
                                LONGLONG* time, bool* endOfStream, LONGLONG* position) {
  std::optional<VxInterruptibleWait> interruptible;
  VxMutexLock lock(&m_lock);
  *endOfStream = false;
  *served = video ? m_setup.video : m_setup.audio;
  if (!*served) return MF_E_INVALIDSTREAMNUMBER;
  return TakeLocked(*served, &interruptible, sample, time, endOfStream, position);
}

HRESULT DemuxThread::TakeLocked(StreamContext* stream,
                                std::optional<VxInterruptibleWait>* interruptible,
                                IMFSample** sample, LONGLONG* time, bool* endOfStream,
                                LONGLONG* position) {
  m_lock.AssertHeld();
  if (!stream->selected) return MF_E_INVALIDREQUEST;
  for (;;) {
    while (stream->queue.Empty() || stream->AwaitsItsNext()) {
      if (stream->error != S_OK) {
        const HRESULT hr = stream->error;
        stream->error = S_OK;
        *position = stream->position;
        return hr;
      }
      if (stream->ended) {
        if (FAILED(stream->failure)) return stream->failure;
        // The data ended inside the packet just dropped: the file is cut
        // short (or shrank while it was read), which is not a normal end.
        if (stream->corrupt) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        *endOfStream = true;
        return S_OK;
      }
      if (!interruptible->has_value()) {
        // Only a read that waits is made interruptible, with the lock let go
        // (the wake takes it); then everything is looked at again.
        m_lock.Unlock();
        interruptible->emplace(&WakeReaders, this);
        m_lock.Lock();
        if (!stream->selected) return MF_E_INVALIDREQUEST;
        continue;
      }
      if (VxThreadInterruptRequested()) {
        *position = stream->position;
        return VX_E_OPERATION_ABORTED;
      }
      ++stream->waiting;
      m_readAheadBlocked = false;
      if (m_idle) m_work.notify_all();
      // The thread reads a packet in microseconds: watched for a moment
      // first, it is seen without sleeping, and its notify wakes nobody.
      const uint64_t seen = m_readerChanges.load(std::memory_order_relaxed);
      m_lock.Unlock();
      SpinUntil(
          [&] {
            return m_readerChanges.load(std::memory_order_acquire) != seen ||
                   VxThreadInterruptRequested();
          },
          kSpinBeforeWait);
      m_lock.Lock();
      // Changes are counted under the lock: none since means none missed.
      const bool waited =
          m_readerChanges.load(std::memory_order_relaxed) != seen || VxThreadInterruptRequested() ||
          m_lock.WaitUntil(m_changed, std::chrono::steady_clock::now() + kTickAfter);
      --stream->waiting;
      if (!stream->selected) return MF_E_INVALIDREQUEST;
      if (!waited && m_searching.load(std::memory_order_acquire)) {
        // The thread searches the file for this stream's next packet: the
        // caller may hold a lock that others wait for (a filter reads both
        // streams, and takes its seeks, under one), so the read is cut
        // short and lets them have their turn; the next goes on waiting.
        *position = stream->position;
        return VX_E_OPERATION_ABORTED;
      }
    }
    if (!(stream->queue.Front()->flags & AV_PKT_FLAG_CORRUPT)) break;
    if (stream->queue.Count() > 1) {
      // Whole but damaged: a decoder copes with it better than with a
      // missing frame. It goes out marked as a discontinuity.
      stream->discontinuity = true;
      break;
    }
    // Cut short by the end: given as whole, a decoder would read past its
    // data. It is dropped, and the stream ends with the error.
    stream->queue.TakeFront([](AVPacket*) { return 0; });
    stream->discontinuity = true;
    stream->corrupt = true;
  }
  PacketTiming timing = stream->TimingOf(stream->queue.Front());
  LONGLONG next = 0;
  if (timing.hasTime && !timing.hasDuration && stream->queue.Count() > 1 &&
      stream->EndsAtTheNext(stream->queue.Front()) && stream->TimeOf(stream->queue.At(1), &next) &&
      next > timing.time) {
    timing.hasDuration = true;
    timing.duration = next - timing.time;
  }
  // A jump of the container's clock: the times stay the file's, and the
  // first packet after it says that the stream does not run on.
  LONGLONG decodeTime = 0;
  const bool hasDecodeTime = stream->DecodeTimeOf(stream->queue.Front(), &decodeTime);
  if (m_setup.timestampJump > 0 && hasDecodeTime && stream->delivered && stream->hasDeliveredEnd) {
    const LONGLONG gap = SaturatingSubtract(decodeTime, stream->deliveredEnd);
    if (gap > m_setup.timestampJump || gap < -m_setup.timestampJump) stream->discontinuity = true;
  }
  if (m_setup.chained &&
      av_packet_get_side_data(stream->queue.Front(), AV_PKT_DATA_NEW_EXTRADATA, nullptr))
    stream->discontinuity = true;
  timing.discontinuity = stream->discontinuity;
  // The packet's data moves from its queue slot into the sample.
  const HRESULT hr = stream->queue.TakeFront(
      [&](AVPacket* queued) { return stream->pool->Wrap(queued, timing, sample); });
  if (FAILED(hr)) return hr;
  stream->discontinuity = false;
  stream->corrupt = false;
  stream->delivered = true;
  stream->hasDeliveredEnd = hasDecodeTime;
  stream->deliveredEnd =
      timing.hasDuration ? SaturatingAdd(decodeTime, timing.duration) : decodeTime;
  if (timing.hasTime) stream->position = timing.time;
  *time = timing.hasTime ? timing.time : 0;
  if (m_idle && BelowLowWater(*stream)) {
    m_readAheadBlocked = false;
    m_work.notify_all();
  }
  return S_OK;
}

HRESULT DemuxThread::Seek(LONGLONG position, bool pastEnd) {
  VxMutexLock calls(&m_seekCalls);
  VxMutexLock lock(&m_lock);
  ++m_generation;
  m_seekQueued = true;
  m_seekDone = false;
  m_seekPosition = position;
  m_seekPastEnd = pastEnd;
  m_readAheadBlocked = false;
  m_command.store(true, std::memory_order_release);
  m_work.notify_all();
  while (!m_seekDone) m_lock.Wait(m_changed);
  return m_seekResult;
}

// A stream that is not being read and has queued too much leaves the
// shared demuxer, which discards it from now on; its queue is let go, and it
// will take up again, in a demuxer of its own, at the first packet it had
// not delivered.
void DemuxThread::LeaveBehind(StreamContext* stream) {
  m_lock.AssertHeld();
  stream->mark = PacketMark::Of(stream->queue.Front());
  stream->markTaken = false;
  stream->startAtTime = false;
  stream->untilKeyFrame = false;
  stream->queue.Clear();
  stream->detached = true;
  UpdateDiscards();
}

// Queues `packet` (its reference moves) for `stream`.
HRESULT DemuxThread::Enqueue(StreamContext* stream, AVPacket* packet, bool mayLeaveBehind) {
  m_lock.AssertHeld();
  RETURN_IF_FAILED(stream->queue.Push(packet));
  if (stream->waiting > 0) NotifyReaders();
  if (mayLeaveBehind && stream->waiting == 0 && ShouldLeaveBehind(*stream)) LeaveBehind(stream);
  return S_OK;
}

// The shared demuxer cannot go on: every stream still reading it ends,
// after what is queued for it, with `failure`.
void DemuxThread::EndShared(HRESULT failure) {
  m_lock.AssertHeld();
  for (StreamContext* stream : m_streams) {
    if (!stream || stream->detached) continue;
    stream->ended = true;
    stream->failure = failure;
  }
  NotifyReaders();
}

// One av_read_frame on `demuxer` with m_lock let go, so that readers take
// packets meanwhile; *stale when a seek came in between: the packet, let
// go of, belongs to no queue.
int DemuxThread::ReadUnlocked(Demuxer* demuxer, AVPacket* packet, Stop* stopped, bool* stale) {
  m_lock.AssertHeld();
  const uint64_t generation = m_generation;
  m_lock.Unlock();
  const int ret = ReadFrame(demuxer, packet, stopped);
  if (ret >= 0) PutOnGrid(packet);
  m_lock.Lock();
  NoteBytes();
  *stale = generation != m_generation;
  if (*stale) av_packet_unref(packet);
  return ret;
}

// A packet of the grid's stream is timed by its place in the file, where
// seeks go by bytes: after one, libavformat counts the times from zero.
void DemuxThread::PutOnGrid(AVPacket* packet) const {
  if (m_setup.gridBytes <= 0 || packet->stream_index != m_setup.gridStream) return;
  const int64_t offset = packet->pos - m_setup.gridPos;
  if (packet->pos < 0 || offset < 0 || offset % m_setup.gridBytes != 0) return;
  packet->pts = packet->dts = m_setup.gridOrigin + offset / m_setup.gridBytes * m_setup.gridStep;
}

// Reads one packet from the shared demuxer into its stream's queue, for
// `reader` (null: reading ahead); a stream not being read may pass its
// budget on the way and be left behind.
HRESULT DemuxThread::DemuxShared(StreamContext* reader) {
  m_lock.AssertHeld();
  if (m_shared.broken) RETURN_IF_FAILED(ResumeShared());
  AVPacket* packet = m_input.get();
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  bool stale = false;
  const int ret = ReadUnlocked(&m_shared, packet, &stopped, &stale);
  // Stopped for a command, the read is taken up again (ResumeShared) by the
  // next one, unless a seek makes that moot.
  if (stopped == Stop::kCommand) return VX_E_OPERATION_ABORTED;
  if (stale) return S_OK;
  if (stopped != Stop::kNone) {
    EndShared(HResultOfStop(stopped));
    return S_OK;
  }
  if (ret == AVERROR_EOF) {
    EndShared(m_shared.junkTail ? HResultOfStop(Stop::kJunk) : S_OK);
    return S_OK;
  }
  if (ret < 0) return HResultFromAvError(ret);
  m_resume = Resume::kMark;
  m_lastRead = PacketMark::Of(packet);
  m_lastStream = packet->stream_index;
  // Packets of discarded streams can still come out (those buffered while
  // the stream parameters were read); they belong to no one.
  StreamContext* stream = ForFileIndex(packet->stream_index);
  if (!stream || !stream->selected || stream->detached) {
    av_packet_unref(packet);
    return S_OK;
  }
  return Enqueue(stream, packet, reader && stream != reader);
}

// Reads one packet from a left-behind or switched-to stream's own demuxer
// into its queue, opening that demuxer first at its first read (and after a
// switch to the stream) and finding where the stream takes up again: at its
// marked packet, or just after it when that was queued already; or, switched
// to, at or before its start time (FindStart). The file is read with m_lock
// let go, as in DemuxShared; a switch to the stream meanwhile makes what
// was read belong to no queue.
HRESULT DemuxThread::DemuxOwn(StreamContext* stream) {
  m_lock.AssertHeld();
  AVPacket* packet = m_input.get();
  const uint64_t generation = m_generation;
  const uint64_t serves = stream->serves;
  if (!stream->own.format || stream->own.broken || stream->ownServes != serves) {
    const PacketMark mark = stream->mark;
    const bool markTaken = stream->markTaken;
    const bool fromTime = stream->startAtTime;
    const LONGLONG startAt = stream->startAt;
    m_lock.Unlock();
    HRESULT hr = OpenAgain(stream, &stream->own);
    if (SUCCEEDED(hr)) {
      hr = fromTime ? FindStart(&stream->own, stream, startAt)
                    : FindMark(&stream->own, stream, static_cast<int>(stream->index), mark, packet);
    }
    m_lock.Lock();
    NoteBytes();
    if (generation != m_generation || serves != stream->serves) {
      av_packet_unref(packet);
      return S_OK;
    }
    if (FAILED(hr)) {
      stream->own = Demuxer();
      // Stopped for a command, it is tried again at the next read.
      if (hr == VX_E_OPERATION_ABORTED) return hr;
      // Where the stream goes on cannot be found: it delivers nothing more
      // until the next seek.
      stream->ended = true;
      stream->failure = hr;
      NotifyReaders();
      return S_OK;
    }
    stream->ownServes = serves;
    // FindStart leaves the demuxer before the packet to take.
    if (markTaken || fromTime) {
      av_packet_unref(packet);
    } else {
      RETURN_IF_FAILED(Enqueue(stream, packet, false));
      return S_OK;
    }
  }
  Stop stopped = Stop::kNone;
  bool stale = false;
  const int ret = ReadUnlocked(&stream->own, packet, &stopped, &stale);
  if (stopped == Stop::kCommand) return VX_E_OPERATION_ABORTED;
  if (stale) return S_OK;
  if (serves != stream->serves) {
    av_packet_unref(packet);
    return S_OK;
  }
  if (stopped != Stop::kNone || ret == AVERROR_EOF) {
    stream->ended = true;
    stream->failure = stopped != Stop::kNone ? HResultOfStop(stopped)
                      : stream->own.junkTail ? HResultOfStop(Stop::kJunk)
                                             : S_OK;
    NotifyReaders();
    return S_OK;
  }
  if (ret < 0) return HResultFromAvError(ret);
  // A video stream switched to starts at a key frame.
  if (static_cast<DWORD>(packet->stream_index) != stream->index ||
      (stream->untilKeyFrame && !(packet->flags & AV_PKT_FLAG_KEY))) {
    av_packet_unref(packet);
    return S_OK;
  }
  stream->untilKeyFrame = false;
  stream->startAtTime = false;
  // Where a stopped read of this demuxer takes up again.
  stream->mark = PacketMark::Of(packet);
  stream->markTaken = true;
  return Enqueue(stream, packet, false);
}

// Opens the file once more, as a demuxer that libavformat leaves at the start
// of the data with the first packets, and puts it in `out` (closing what was
// there) on success; reading only `only` when given, else the streams the
// shared demuxer reads (the caller sets those).
HRESULT DemuxThread::OpenAgain(const StreamContext* only, Demuxer* out) const {
  Demuxer fresh;
  m_setup.filesOpened->fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(
      OpenDemuxer(m_setup.url, m_setup.format, m_setup.file, &fresh, &m_command, &m_searching));
  fresh.tally = m_setup.bytesReadClosed;
  AVFormatContext* ctx = fresh.format.get();
  // The file may have changed since it was opened: the streams must still
  // be the ones the caller was given.
  for (const StreamContext* stream : m_streams) {
    if (!stream) continue;
    if (stream->index >= ctx->nb_streams) return MF_E_INVALID_FILE_FORMAT;
    const AVStream* st = ctx->streams[stream->index];
    if (st->codecpar->codec_type != stream->codecpar->codec_type ||
        st->codecpar->codec_id != stream->codecpar->codec_id ||
        av_cmp_q(st->time_base, stream->timeBase) != 0) {
      return MF_E_INVALID_FILE_FORMAT;
    }
  }
  if (only) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      ctx->streams[i]->discard = i == only->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
  }
  *out = std::move(fresh);
  return S_OK;
}

// Opens the shared demuxer again where it stood before a call was stopped
// in it: the packets read before that are queued or delivered already.
HRESULT DemuxThread::ResumeShared() {
  m_lock.AssertHeld();
  RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
  m_sharedAtStart = true;
  if (m_resume == Resume::kSeek) {
    // Landed by a seek, with nothing read since: land there again.
    bool landed = false;
    HRESULT hr = SeekSharedTo(m_resumeSeek, &landed);
    if (SUCCEEDED(hr) && !landed) hr = Rewind(nullptr);
    UpdateDiscards();
    return hr;
  }
  if (m_resume == Resume::kMark) {
    // Every stream is read on the way (OpenAgain left none discarded), so
    // the mark comes out even if its stream has been deselected since.
    m_sharedAtStart = false;
    AVPacket* packet = m_input.get();
    const HRESULT hr = FindMark(&m_shared, nullptr, m_lastStream, m_lastRead, packet);
    av_packet_unref(packet);
    if (FAILED(hr)) {
      m_shared.broken = true;
      return hr;
    }
  }
  UpdateDiscards();
  return S_OK;
}

// Reads `demuxer` up to the packet `mark` of stream `index` and leaves that
// packet in `packet`: from the key packet at or before the mark's time, or
// from the start of the data when the index cannot say or puts us past it.
// From the start, the mark not found means the file has changed under us.
// `only` is what a fresh demuxer is to read (see OpenAgain).
HRESULT DemuxThread::FindMark(Demuxer* demuxer, const StreamContext* only, int index,
                              const PacketMark& mark, AVPacket* packet) const {
  const int64_t markTime = mark.dts != AV_NOPTS_VALUE ? mark.dts : mark.pts;
  Stop stopped = Stop::kNone;
  // The seek only saves reading; one that searches (for key frames past
  // the last its index knows, into junk) yields to a walk from the start.
  bool fromStart = markTime == AV_NOPTS_VALUE ||
                   SeekFrame(demuxer, index, markTime, AVSEEK_FLAG_BACKWARD, &stopped) < 0;
  if (stopped == Stop::kCommand) return VX_E_OPERATION_ABORTED;
  if (stopped != Stop::kNone) RETURN_IF_FAILED(OpenAgain(only, demuxer));
  for (;;) {
    const int ret = ReadFrame(demuxer, packet, &stopped);
    if (stopped != Stop::kNone) return HResultOfStop(stopped);
    bool passed = false;
    if (ret >= 0 && packet->stream_index == index) {
      if (mark.Matches(packet)) return S_OK;
      passed = mark.PassedBy(packet);
    }
    av_packet_unref(packet);
    if (ret < 0 && ret != AVERROR_EOF) return HResultFromAvError(ret);
    if (ret == AVERROR_EOF || (passed && !fromStart)) {
      if (fromStart) return MF_E_INVALID_FILE_FORMAT;
      fromStart = true;
      RETURN_IF_FAILED(OpenAgain(only, demuxer));
    }
  }
}

}  // namespace vx_lavf
