// VXStreamPacer: keeps the two pins' workers near each other in stream time.
// Both read one shared reader, which demuxes the file once for both streams
// and queues each stream's packets until that stream is read. Without a
// clock each worker runs as fast as its stream goes downstream, and one
// stream (video at 40 ms a sample against audio at 21 ms, or DV video whose
// renderer reads 144 KB a frame) soon runs seconds ahead; the other's queue
// then passes the reader's bound and that stream goes on reading the file a
// second time. So a worker that has run more than kPaceAhead ahead of the
// other stream waits, holding no lock of the filter, until the other has
// nearly caught up, and then runs freely again: one hand-off per quarter of
// a second of stream time at most, never one per sample.
//
// The other stream holds it back only while it streams: its pin has a
// worker (an unconnected pin has none), it has not ended, failed or passed
// the segment stop, and it has not gone kStallTimeout without a read while
// this one waited (a renderer that holds its sample, a worker stopped for
// a seek). Until the other has read its first sample of the segment (it
// starts a little later, or after a seek), it counts as being at this
// stream's first time of the segment. A command for the waiting worker
// (stop, pause, run) ends the wait at once.
//
// Threads: Paced is called by the pins' workers, each for its own stream,
// after its read and outside m_csReader. The lanes are atomics; the only
// lock is the waiting worker's own command channel.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/com/com.h"
#include "platform/dshow/source_stream.h"

class VXStreamPacer {
 public:
  enum Stream { kVideo = 0, kAudio = 1 };

  // What one read of a stream gave.
  struct Read {
    BOOL bSample = FALSE;         // a sample was read, with this time:
    REFERENCE_TIME rtTime = 0;    // its start, relative to the segment
    BOOL bDiscontinuity = FALSE;  // its first after a reposition
    BOOL bEnded = FALSE;          // the stream ends here (end, failure, stop passed)
  };

  // A worker ahead by more than this waits for the other stream...
  static constexpr REFERENCE_TIME kPaceAhead = 5'000'000;  // 0.5 s
  // ...until the other is no more than this behind it, so that it goes on
  // before the other has used up what the shared demuxer queued for it.
  static constexpr REFERENCE_TIME kPaceResume = 2'500'000;  // 0.25 s
  // A stream that reads nothing for this long while the other waits is
  // held up elsewhere: it stops pacing the other until it reads again.
  static constexpr std::chrono::milliseconds kStallTimeout{100};

  // Worker of `stream`'s pin (`pWorker`), after each read: records it and,
  // when this stream is now too far ahead of the other (whose pin's worker
  // is `pOtherWorker`, null when it has no pin), waits as above. A read on
  // any other thread (a test calling the filter directly) is recorded,
  // never held.
  void Paced(Stream stream, CAMThread* pWorker, CAMThread* pOtherWorker, const Read& read);

  // True when `stream`'s worker, after its last recorded read, would wait
  // for the other stream (for tests and diagnostics).
  bool WouldWait(Stream stream) const;

 private:
  struct Lane {
    std::atomic<REFERENCE_TIME> rtTime{0};      // of the last sample read
    std::atomic<REFERENCE_TIME> rtFirst{0};     // of the first sample of the segment
    std::atomic<bool> bStarted{false};          // rtFirst is set
    std::atomic<bool> bKnown{false};            // rtTime is of the current segment
    std::atomic<bool> bEnded{false};            // no more reads until a reposition
    std::atomic<bool> bStalled{false};          // no read while the other waited
    std::atomic<unsigned> dwReads{0};           // samples read, to tell a stall
    std::atomic<CAMThread*> pWaiting{nullptr};  // the lane's worker, while it waits
  };

  // How far `lane` is ahead of `other`, as this file's comment counts it;
  // false when `other` does not hold `lane` back at all.
  static bool Lead(const Lane& lane, const Lane& other, REFERENCE_TIME* prtLead);
  // True when `waiter` need not wait for `other` (or no longer).
  static bool MayGoOn(const Lane& waiter, const Lane& other);

  Lane m_lanes[2];  // by Stream; atomic
};
