// The pins' workers paced by stream time (see stream_pacing.h).
#include "filter/stream_pacing.h"

#include "platform/com/reference_time.h"

bool VXStreamPacer::Lead(const Lane& lane, const Lane& other, REFERENCE_TIME* prtLead) {
  if (!lane.bKnown.load() || other.bEnded.load() || other.bStalled.load()) return false;
  const REFERENCE_TIME rtOther = other.bKnown.load() ? other.rtTime.load() : lane.rtFirst.load();
  *prtLead = SaturatingSubtract(lane.rtTime.load(), rtOther);
  return true;
}

bool VXStreamPacer::WouldWait(Stream stream) const {
  REFERENCE_TIME rtLead = 0;
  return Lead(m_lanes[stream], m_lanes[stream == kVideo ? kAudio : kVideo], &rtLead) &&
         rtLead > kPaceAhead;
}

bool VXStreamPacer::MayGoOn(const Lane& waiter, const Lane& other) {
  REFERENCE_TIME rtLead = 0;
  return !Lead(waiter, other, &rtLead) || rtLead <= kPaceResume;
}

void VXStreamPacer::Paced(Stream stream, CAMThread* pWorker, CAMThread* pOtherWorker,
                          const Read& read) {
  Lane& me = m_lanes[stream];
  Lane& other = m_lanes[stream == kVideo ? kAudio : kVideo];

  if (read.bEnded) {
    me.bEnded = true;
  } else if (read.bSample) {
    // The first sample after a reposition starts a segment: the other
    // stream's last time belongs to the old one. Whether it has ended stays
    // as it is until it reads again: a discontinuity of this stream may come
    // after the other has read its whole segment (a short file, whose video
    // is read to its end before the audio's first sample), and an ended
    // stream taken for a live one would hold this one for the stall timeout.
    if (read.bDiscontinuity) other.bKnown = false;
    if (read.bDiscontinuity || !me.bStarted.load()) me.rtFirst = read.rtTime;
    me.bStarted = true;
    me.rtTime = read.rtTime;
    me.bKnown = true;
    me.bEnded = false;
    me.bStalled = false;
    me.dwReads.fetch_add(1);
  } else {
    return;
  }

  // The other worker may be waiting for this stream: wake it only once it
  // may go on, and only once (the wake takes its mark), so that a lagging
  // stream does not hand off on every sample, nor on every sample until
  // the woken worker runs.
  if (CAMThread* pOther = other.pWaiting.load(); pOther && MayGoOn(other, me)) {
    if (other.pWaiting.exchange(nullptr) == pOther) pOther->WakeWorker();
  }

  if (read.bEnded || !pWorker || !pWorker->IsWorkerThread()) return;
  if (!pOtherWorker || !pOtherWorker->ThreadExists()) return;
  REFERENCE_TIME rtLead = 0;
  if (!Lead(me, other, &rtLead) || rtLead <= kPaceAhead) return;

  // Published before each look at the other lane: a read of the other
  // stream after that look sees it and wakes this worker (both sides use
  // sequentially consistent atomics).
  for (;;) {
    me.pWaiting = pWorker;
    const unsigned dwSeen = other.dwReads.load();
    if (pWorker->WaitUnlessRequested([&] { return MayGoOn(me, other); }, kStallTimeout)) break;
    if (pWorker->CheckRequest(nullptr)) break;
    if (other.dwReads.load() == dwSeen) {
      // Nothing read meanwhile: held up downstream, or no longer streaming.
      other.bStalled = true;
      break;
    }
  }
  me.pWaiting = nullptr;
}
