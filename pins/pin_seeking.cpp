// The pin's IMediaSeeking overrides on the framework's CSourceSeeking and
// the seek protocol every change of position, stop or rate goes through.
//
// Threads: application and graph threads. Lock order: the pin's
// m_csSeeking, then the filter's state lock (held across the whole
// protocol, see RunSeekProtocol), then the filter's m_csReader (held by
// the protocol across its change, by SeekStream and by SetSegmentStop),
// then a worker's command lock inside CallWorker / BeginCall. The workers
// take none of the first two and no command lock, so they can always
// answer the commands these calls wait for, and the protocol waits for no
// answer while it holds m_csReader.
#include <cmath>

#include "pins/vx_source_pin.h"
#include "platform/com/reference_time.h"

// The seek protocol, in one place. A graph seeks through every renderer, so
// both pins get each request one after the other; the change of the shared
// reader's position or stop is therefore made once, for both pins together,
// by whichever pin's request carries it, and the other pin's own request
// finds it already done. For the pins taking part that have a worker:
//   1. DeliverBeginFlush: downstream lets go of a worker blocked in
//      delivery or waiting for a free buffer; a sample it refuses from now
//      on is kept by the pin (Deliver);
//   2. CMD_STOP: returns once the worker has left its push loop and waits
//      for commands (it may first finish a read under m_csReader);
//   3. DeliverEndFlush: nothing reaches downstream until the workers run
//      again, and they do so only after the change;
//   4. under m_csReader: CMD_RUN is sent, and while the workers wake up,
//      the change is made, with every worker stopped or waiting for that
//      lock: a reposition (SeekStream), or a new stop or rate. After a
//      reposition what the pins kept belongs to the old position and is
//      dropped, and each pin's position is its new start; otherwise each
//      pin delivers what it kept first, so a change of stop or rate loses
//      nothing;
//   5. with m_csReader let go, the answers to CMD_RUN: each worker is back
//      in its push loop, whose first act is OnThreadStartPlay, a NewSegment
//      with the pin's segment and rate read under m_csReader, so after the
//      change.
// The commands of steps 2 and 4 go to both workers before either answer is
// awaited: the two hand-offs overlap, and the workers' waking overlaps the
// change, which is most of a seek's time (a reposition reads the file).
// The results of the flush and command steps are not looked at: a pin with
// no peer answers VFW_E_NOT_CONNECTED and that changes nothing here. A pin
// without a worker only takes the change.
//
// The filter's state lock is held throughout, so that a graph stopping or
// pausing on another thread (Active / Inactive, which create and end the
// workers under that lock) cannot interleave: a run request slipping
// between Inactive's stop and exit would restart the loop and leave
// Inactive waiting for a thread that never ends. It also makes the
// protocols of the two pins one after the other, so what one pin's request
// finds already done stays done. The workers never take the state lock.
HRESULT VXSourcePin::RunSeekProtocol(VXSourcePin* pOther, bool bReposition,
                                     const std::function<HRESULT()>& change) {
  CAutoLock stateLock(CBasePin::m_pLock);
  VXSourcePin* const pins[] = {this, pOther};
  bool streaming[2] = {};
  for (int i = 0; i < 2; ++i) streaming[i] = pins[i] && pins[i]->ThreadExists();

  for (int i = 0; i < 2; ++i) {
    if (!streaming[i]) continue;
    pins[i]->m_bKeepRefused.store(true);
    pins[i]->DeliverBeginFlush();
  }
  for (int i = 0; i < 2; ++i) {
    if (streaming[i]) pins[i]->BeginCall(CMD_STOP);
  }
  for (int i = 0; i < 2; ++i) {
    if (!streaming[i]) continue;
    pins[i]->EndCall();
    pins[i]->m_bKeepRefused.store(false);
  }
  for (int i = 0; i < 2; ++i) {
    if (streaming[i]) pins[i]->DeliverEndFlush();
  }

  HRESULT hr = S_OK;
  {
    CAutoLock readerLock(m_pSourceFilter->ReaderLock());
    if (bReposition) {
      for (VXSourcePin* pin : pins) {
        if (!pin) continue;
        pin->m_kept.Drop();
        // Until the first sample of the new segment arrives, the position
        // is the new start.
        pin->m_rtLastSampleTime.store(0);
        pin->m_rtDeliveredEnd.store(VXSourceReader::kNoDeliveredEnd);
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (streaming[i]) pins[i]->BeginCall(CMD_RUN);
    }
    hr = change();
  }
  for (int i = 0; i < 2; ++i) {
    if (streaming[i]) pins[i]->EndCall();
  }
  return hr;
}

// A change of start. The seek master's moves the shared reader, and both
// pins go through the protocol with it: the other pin is flushed and
// restarted at the new position in the same operation, so nothing it reads
// from there is flushed away by its own request afterwards. The other
// pin's request moves nothing: its worker goes on untouched, nothing is
// flushed, and the pin keeps the segment it plays (what the filter
// mirrored into it), which is also what IMediaSeeking reports from then on.
HRESULT VXSourcePin::ChangeStart() {
  CAutoLock seekingLock(&m_csSeeking);
  // Under the state lock, so no other pin's seek can make a seek master
  // between the question and the protocol.
  CAutoLock stateLock(CBasePin::m_pLock);
  if (m_pSourceFilter->IgnoresSeeksFrom(m_dwStreamIndex)) {
    const HRESULT hr =
        m_pSourceFilter->SeekStream(m_dwStreamIndex, m_rtStart.load(), m_rtStop.load());
    m_rtStart.store(m_rtSegmentStart.load());
    return hr;
  }
  // Restarted whatever SeekStream says, so a failed seek does not leave the
  // pins silent.
  return RunSeekProtocol(m_pSourceFilter->OtherPin(m_dwStreamIndex), /*bReposition=*/true, [this] {
    const REFERENCE_TIME rtStart = m_rtStart.load();
    const REFERENCE_TIME rtStop = m_rtStop.load();
    m_rtSegmentStart.store(rtStart);
    m_rtSegmentStop.store(rtStop);
    return m_pSourceFilter->SeekStream(m_dwStreamIndex, rtStart, rtStop);
  });
}

// A change of stop, through either pin, reaches the filter's segment and
// the other pin, and both workers restart with it (their NewSegments carry
// it). The reader is not moved. When the pin already plays to this stop
// (the other pin's request has brought it), nothing is restarted.
HRESULT VXSourcePin::ChangeStop() {
  CAutoLock seekingLock(&m_csSeeking);
  CAutoLock stateLock(CBasePin::m_pLock);
  const REFERENCE_TIME rtStop = m_rtStop.load();
  if (m_rtSegmentStop.load() == rtStop) return S_OK;
  RunSeekProtocol(m_pSourceFilter->OtherPin(m_dwStreamIndex), /*bReposition=*/false, [&] {
    m_rtSegmentStop.store(rtStop);
    // Without a reader there is no shared segment yet; the pin's own stop
    // is all there is.
    m_pSourceFilter->SetSegmentStop(m_dwStreamIndex, rtStop);
    return S_OK;
  });
  return S_OK;
}

// A switch of stream, through the seek protocol on this pin alone: the
// other pin's worker goes on untouched. What this pin kept belongs to the
// old stream and goes; its position and segment stay, and the new stream
// starts after the samples downstream accepted (the filter drops the rest).
HRESULT VXSourcePin::ServeStream(LONG lEntry) {
  CAutoLock seekingLock(&m_csSeeking);
  CAutoLock stateLock(CBasePin::m_pLock);
  if (m_pSourceFilter->ServedEntry(m_dwStreamIndex) == lEntry) return S_OK;

  CMediaType mt;
  DWORD cbLargest = 0;
  HRESULT hr = m_pSourceFilter->GetEntryMediaType(lEntry, &mt, &cbLargest);
  if (FAILED(hr)) return hr;
  // A connection keeps its pins: the new type must suit the one downstream.
  bool bTypeChanges = false;
  if (IsConnected()) {
    AM_MEDIA_TYPE current{};
    if (SUCCEEDED(ConnectionMediaType(&current))) {
      bTypeChanges = !(mt == CMediaType(current));
      FreeMediaType(current);
    }
    if (bTypeChanges) {
      ComPtr<IPin> peer = GetConnected();
      if (!peer || peer->QueryAccept(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }

  return RunSeekProtocol(nullptr, /*bReposition=*/false, [&] {
    m_kept.Drop();
    const HRESULT hrSwitch = m_pSourceFilter->SwitchServedStream(
        m_dwStreamIndex, lEntry, m_rtDeliveredEnd.load(), bTypeChanges ? &mt : nullptr);
    if (FAILED(hrSwitch)) return hrSwitch;
    {
      // What the pin offers from now on is the new stream's type.
      CAutoLock typeLock(&m_csStreamType);
      m_mtStream = mt;
      m_cbLargestSample = cbLargest;
    }
    if (bTypeChanges) SetMediaType(&mt);
    return S_OK;
  });
}

// Kept for the framework's SetRate, which this pin replaces.
HRESULT VXSourcePin::ChangeRate() {
  RunSeekProtocol(nullptr, /*bReposition=*/false, [] { return S_OK; });
  return S_OK;
}

// Rates below normal speed are refused. Normal speed itself is accepted like
// any faster rate, so a pin once set to 2.0 can be brought back to 1.0. NaN
// and infinity are refused: no sample can be presented at such a rate.
STDMETHODIMP VXSourcePin::SetRate(double dRate) {
  if (!(dRate >= 1.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  {
    CAutoLock seekingLock(&m_csSeeking);
    m_dRateSeeking.store(dRate);
  }
  // The rate changes no sample time; it reaches downstream only through the
  // restarted worker's NewSegment.
  return ChangeRate();
}

// The filter's cached duration, asked of the reader on first need; the
// framework's m_rtDuration (fixed when the pin was built) is not used.
STDMETHODIMP VXSourcePin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  return m_pSourceFilter->GetFileDuration(pDuration);
}

// The start of the segment the pin plays plus the relative time of the
// latest sample this pin has read. Both are atomics, so no lock is taken.
// The start is the caller's and the sample time the file's: the sum
// saturates.
STDMETHODIMP VXSourcePin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  *pCurrent = SaturatingAdd(m_rtSegmentStart.load(), m_rtLastSampleTime.load());
  return S_OK;
}
