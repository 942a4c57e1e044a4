// The pin's IMediaSeeking overrides on the framework's CSourceSeeking and
// the worker restart every change of position or rate goes through.
//
// Threads: application and graph threads. Lock order: the pin's
// m_csSeeking, then the filter's state lock (only around the worker
// commands, see RestartWorker), then the worker's command lock inside
// CallWorker, then the filter's m_csReader inside SeekStream. The worker
// takes none of the first three, so it can always answer the stop request
// these calls wait for.
#include "pins/vx_source_pin.h"
#include "platform/com/reference_time.h"

// The seek protocol, in one place. When the pin has a worker:
//   1. DeliverBeginFlush: downstream lets go of a worker blocked in
//      delivery or waiting for a free buffer;
//   2. CMD_STOP: returns once the worker has left its push loop and waits
//      for commands (it may first finish a read under m_csReader);
//   3. DeliverEndFlush;
//   4. (ChangeStart only) clear m_rtLastSampleTime and SeekStream, which
//      moves the shared reader when this pin is the seek master;
//   5. CMD_RUN: the worker enters its push loop again and its first act is
//      OnThreadStartPlay, a NewSegment with the pin's start, stop and rate.
// The results of the flush and command steps are not looked at: a pin with
// no peer answers VFW_E_NOT_CONNECTED and that changes nothing here.
//
// The filter's state lock is held across the commands so that a graph
// stopping or pausing on another thread (Active / Inactive, which create
// and end the worker under that lock) cannot interleave with them: a run
// request slipping between Inactive's stop and exit would restart the loop
// and leave Inactive waiting for a thread that never ends, and a request
// sent after the thread has gone would find no one to answer it. The worker never
// takes the state lock, so holding it while the worker stops is safe.
void VXSourcePin::RestartWorker() {
  CAutoLock stateLock(CBasePin::m_pLock);
  if (!ThreadExists()) return;
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  DeliverEndFlush();
  CallWorker(CMD_RUN);
}

HRESULT VXSourcePin::ChangeStart() {
  CAutoLock seekingLock(&m_csSeeking);
  CAutoLock stateLock(CBasePin::m_pLock);
  const bool bWorker = ThreadExists();
  if (bWorker) {
    DeliverBeginFlush();
    CallWorker(CMD_STOP);
    DeliverEndFlush();
  }
  // Until the first sample of the new segment arrives, the position is the
  // new start.
  m_rtLastSampleTime.store(0);
  const HRESULT hr =
      m_pSourceFilter->SeekStream(m_dwStreamIndex, m_rtStart.load(), m_rtStop.load());
  // Restart whatever SeekStream said, so a failed seek does not leave the
  // pin silent.
  if (bWorker) CallWorker(CMD_RUN);
  return hr;
}

// A new stop acts through the pin's own end test and the NewSegment of the
// restarted worker; the reader is not moved.
HRESULT VXSourcePin::ChangeStop() {
  RestartWorker();
  return S_OK;
}

// Kept for the framework's SetRate, which this pin replaces.
HRESULT VXSourcePin::ChangeRate() {
  RestartWorker();
  return S_OK;
}

// Rates below normal speed are refused. Normal speed itself is accepted like
// any faster rate, so a pin once set to 2.0 can be brought back to 1.0.
// NaN compares false and is refused with the slow rates.
STDMETHODIMP VXSourcePin::SetRate(double dRate) {
  if (!(dRate >= 1.0)) return E_INVALIDARG;
  {
    CAutoLock seekingLock(&m_csSeeking);
    m_dRateSeeking.store(dRate);
  }
  // The rate changes no sample time; it reaches downstream only through the
  // restarted worker's NewSegment.
  RestartWorker();
  return S_OK;
}

// The filter's cached duration, asked of the reader on first need; the
// framework's m_rtDuration (fixed when the pin was built) is not used.
STDMETHODIMP VXSourcePin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  return m_pSourceFilter->GetFileDuration(pDuration);
}

// The segment start plus the relative time of the latest sample this pin
// has read. Both are atomics, so no lock is taken. The start is the
// caller's and the sample time the file's: the sum saturates.
STDMETHODIMP VXSourcePin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  *pCurrent = SaturatingAdd(m_rtStart.load(), m_rtLastSampleTime.load());
  return S_OK;
}
