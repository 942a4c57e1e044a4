// The one thread that owns libavformat for an open file. It reads ahead
// into each selected stream's queue (lavf_stream: within the budgets), reads
// at once for a stream whose reader waits, and runs the seeks queued to it
// (lavf_seek); a command stops a libav call in progress through the
// interrupt callback. Callers of ReadSample take packets from their
// stream's queue and wait there; that wait ends when the calling thread is
// interrupted (thread_interrupt.h). Any thread may call the public methods;
// everything named "thread only" runs on the demuxing thread (or, before
// Start, on the opening thread, which then owns the demuxer alone).
#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_stream.h"
#include "platform/mf/mfobjects.h"
#include "platform/win32/thread_annotations.h"
#include "platform/win32/thread_interrupt.h"
#include "platform/win32/vx_mutex.h"

namespace vx_lavf {

// What the open found out, fixed for the reader's life but for the two
// streams served.
struct DemuxSetup {
  std::string url;                        // the file's name, for another demuxer
  std::shared_ptr<const OpenFile> file;   // the file itself, which it reads
  const AVInputFormat* format = nullptr;  // libavformat's, never freed
  // Every video and audio stream, owned by the reader.
  std::vector<StreamContext*> streams;
  // The one of each kind served (either may be null): a switch changes it
  // with the thread's lock held, and it is read only with that lock held.
  StreamContext* video = nullptr;
  StreamContext* audio = nullptr;
  LONGLONG startTime = 0;  // the presentation start, in 100 ns of the file's clock
  // Where a seek may land in a stream of fixed-size packets that the
  // demuxer cuts wherever it is asked to start (see CutsOnItsOwnGrid): on
  // the packets' own grid, in the audio's time base (a step of 0 = no
  // grid). With the first packet's place in the file and size known, and
  // byte seeks allowed, seeks go by bytes and the grid stream's packets are
  // timed by their place: arithmetic on a byte rate (an ADPCM WAV's is
  // rounded) lands off the grid.
  int64_t gridOrigin = 0;
  int64_t gridStep = 0;
  int gridStream = -1;                         // the file's stream index
  int64_t gridPos = -1;                        // the first packet's place in the file; -1: unknown
  int64_t gridBytes = 0;                       // every packet's size but the last; 0: no byte seeks
  int seekWarmUp = 0;                          // see TimestampWarmUp
  LONGLONG timestampJump = 0;                  // see TimestampJump
  std::atomic<size_t>* filesOpened = nullptr;  // the reader's counts; atomic
  std::atomic<uint64_t>* bytesReadClosed = nullptr;  // ditto
  // A chained Ogg: the first packet of a stream in a later link, which
  // carries its setup (lavf_ogg_chain), is a discontinuity.
  bool chained = false;
};

class DemuxThread {
 public:
  DemuxThread(DemuxSetup setup, Demuxer shared);
  // Stops the thread (a libav call in progress is interrupted) and joins it.
  ~DemuxThread();
  DemuxThread(const DemuxThread&) = delete;
  DemuxThread& operator=(const DemuxThread&) = delete;

  // Starts the thread; E_OUTOFMEMORY when none can be made.
  HRESULT Start();

  // Opening thread, before Start: one read for `stream`, its packet queued
  // (the open reads a PCM file's first packet for its grid).
  HRESULT ReadOnceBeforeStart(StreamContext* stream) NO_THREAD_SAFETY_ANALYSIS;
  // Opening thread, before Start: the packet grid (see DemuxSetup), from
  // the stream's first packet; `byteSeeks` when the demuxer allows them.
  void SetSampleGridBeforeStart(int stream, const AVPacket& first, bool byteSeeks) {
    m_setup.gridOrigin = first.pts;
    m_setup.gridStep = first.duration;
    m_setup.gridStream = stream;
    if (byteSeeks && first.pos >= 0 && first.size > 0) {
      m_setup.gridPos = first.pos;
      m_setup.gridBytes = first.size;
    }
  }

  // The next packet of `stream` as a sample, waiting for it while its queue
  // is empty. S_OK with *endOfStream set at the end; the stream's failure;
  // VX_E_OPERATION_ABORTED when the calling thread is interrupted while it
  // waits, and after a moment's wait while the thread searches far in the
  // file (every such moment, so the caller never holds its locks long).
  // *position is the stream's where no sample comes.
  HRESULT Take(StreamContext* stream, IMFSample** sample, LONGLONG* time, bool* endOfStream,
               LONGLONG* position);
  // Take from the stream of the kind served now (see Served), found under
  // the same lock: *served is that stream, or null and
  // MF_E_INVALIDSTREAMNUMBER when the file has none.
  HRESULT TakeServed(bool video, StreamContext** served, IMFSample** sample, LONGLONG* time,
                     bool* endOfStream, LONGLONG* position);

  // Moves every stream to `position` (100 ns), run on the thread; returns
  // when the queues hold what a read from there gives first. `pastEnd`: every
  // stream ends at once.
  HRESULT Seek(LONGLONG position, bool pastEnd);

  bool Selected(const StreamContext* stream);
  // The stream of the kind served now (null: the file has none).
  StreamContext* Served(bool video);
  // A served stream that is deselected loses what was queued for it;
  // selected again, it goes on from wherever the file is being read.
  // Selecting another stream of its kind, once it has been deselected,
  // serves that one in its place (see Serve); MF_E_INVALIDREQUEST while it
  // is still selected. Deselecting a stream not served changes nothing.
  HRESULT SetSelected(StreamContext* stream, bool selected);
  // Lets go of what was read ahead for `stream` (null: every stream).
  void Flush(StreamContext* stream);

  // Bytes read from the file by the demuxers open now.
  uint64_t BytesReadOpen();

 private:
  // Take's work. It lets the lock go to make its wait interruptible and
  // while it watches for its packet before it sleeps.
  HRESULT TakeLocked(StreamContext* stream, std::optional<VxInterruptibleWait>* interruptible,
                     IMFSample** sample, LONGLONG* time, bool* endOfStream, LONGLONG* position)
      REQUIRES(m_lock);
  // Thread only, with m_lock held; the libav calls let the lock go.
  void Run() REQUIRES(m_lock);
  StreamContext* ForFileIndex(int index) const;
  void UpdateDiscards() REQUIRES(m_lock);
  // The stream whose reader waits on an empty queue, if any.
  StreamContext* Demanded() const REQUIRES(m_lock);
  bool ReadAheadWanted() const REQUIRES(m_lock);
  void NoteBytes() REQUIRES(m_lock);
  void FreeBuried(bool all);
  int ReadUnlocked(Demuxer* demuxer, AVPacket* packet, Stop* stopped, bool* stale) REQUIRES(m_lock);
  void PutOnGrid(AVPacket* packet) const;
  HRESULT DemuxShared(StreamContext* reader) REQUIRES(m_lock);
  HRESULT DemuxOwn(StreamContext* stream) REQUIRES(m_lock);
  HRESULT Enqueue(StreamContext* stream, AVPacket* packet, bool mayLeaveBehind) REQUIRES(m_lock);
  void LeaveBehind(StreamContext* stream) REQUIRES(m_lock);
  void EndShared(HRESULT failure) REQUIRES(m_lock);
  HRESULT OpenAgain(const StreamContext* only, Demuxer* out) const;
  HRESULT ResumeShared() REQUIRES(m_lock);
  HRESULT FindMark(Demuxer* demuxer, const StreamContext* only, int index, const PacketMark& mark,
                   AVPacket* packet) const;
  // A switch, lavf_stream_switch.cpp.
  void Serve(StreamContext* stream, StreamContext** served) REQUIRES(m_lock);
  HRESULT FindStart(Demuxer* demuxer, const StreamContext* stream, LONGLONG startAt) const;
  // The seek, lavf_seek.cpp; m_lock held throughout (no reader can take a
  // packet of a half-made landing).
  HRESULT RunSeek(LONGLONG position, bool pastEnd) REQUIRES(m_lock);
  HRESULT SeekShared(LONGLONG position) REQUIRES(m_lock);
  HRESULT Rewind(bool* checkStart) REQUIRES(m_lock);
  bool SeekToFirstPackets() REQUIRES(m_lock);
  HRESULT SeekSharedTo(LONGLONG target, bool* landed) REQUIRES(m_lock);
  HRESULT DemuxToPosition(LONGLONG position, bool fromStart, bool checkStart, bool* complete)
      REQUIRES(m_lock);
  void ClearQueues(bool clearFailure) REQUIRES(m_lock);
  // Tells the readers waiting on m_changed that something changed.
  void NotifyReaders() REQUIRES(m_lock);
  static void WakeReaders(void* self);

  DemuxSetup m_setup;  // fixed once Start has run, but see its video, audio
  const std::vector<StreamContext*> m_streams;  // m_setup.streams

  VxMutex m_lock;
  std::condition_variable m_work;     // the thread: a reader waits, a command, room to read
  std::condition_variable m_changed;  // readers: a packet, an end, a seek done
  // Bumped with m_lock held by each notify of m_changed (NotifyReaders),
  // read without it by a reader watching before it sleeps; atomic.
  std::atomic<uint64_t> m_readerChanges{0};
  bool m_idle GUARDED_BY(m_lock) = false;  // the thread waits on m_work
  bool m_closing GUARDED_BY(m_lock) = false;
  bool m_selectionChanged GUARDED_BY(m_lock) = false;
  // A read ahead failed: no more until a reader comes (it meets the failure).
  bool m_readAheadBlocked GUARDED_BY(m_lock) = false;
  // The queued seek and its answer; seeks are made one at a time (m_seekCalls).
  bool m_seekQueued GUARDED_BY(m_lock) = false;
  bool m_seekDone GUARDED_BY(m_lock) = false;
  LONGLONG m_seekPosition GUARDED_BY(m_lock) = 0;
  bool m_seekPastEnd GUARDED_BY(m_lock) = false;
  HRESULT m_seekResult GUARDED_BY(m_lock) = S_OK;
  // Bumped by every seek: a packet read before it belongs to no queue.
  uint64_t m_generation GUARDED_BY(m_lock) = 0;
  uint64_t m_bytesOpen GUARDED_BY(m_lock) = 0;  // what the open demuxers have read
  VxMutex m_seekCalls;                          // one Seek at a time
  // Raised while a command waits for the thread: its libav call stops.
  std::atomic<bool> m_command{false};
  // Set while the thread's libav call searches (see Interrupt).
  mutable std::atomic<bool> m_searching{false};

  // The thread's alone (the opening thread's before Start):
  Demuxer m_shared;
  bool m_sharedAtStart = true;  // not read or moved since opened
  PacketPtr m_input;            // av_read_frame's packet
  PacketPtr m_spare;            // a blank packet for the seek's queue work
  // Where the shared demuxer stands, for opening it again there after a
  // call was stopped half way: at the start of the data, at a seek's
  // landing with nothing read since, or just past the last packet read (of
  // stream m_lastStream).
  enum class Resume { kStart, kSeek, kMark };
  Resume m_resume = Resume::kStart;
  LONGLONG m_resumeSeek = 0;
  PacketMark m_lastRead;
  int m_lastStream = -1;
  // Where the next seek starts backing off (SeekShared).
  LONGLONG m_seekBackoff = 0;
  int m_seekBackoffHits = 0;

  std::thread m_thread;
};

}  // namespace vx_lavf
