// The pin's IMediaSeeking overrides on the framework's CSourceSeeking and
// the seek protocol every change of position, stop or rate goes through.
//
// Threads: application and graph threads. The locks taken here, and the
// order in which they nest, are listed beside m_csSeeking
// (vx_source_pin.h).
#include <cmath>

#include "pins/vx_source_pin.h"
#include "platform/com/reference_time.h"

// The seek protocol, in one place. For the pins taking part that have a
// worker:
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
// The caller holds the filter's state lock throughout, so that a graph
// stopping or pausing on another thread (Active / Inactive, which create and
// end the workers under that lock) cannot interleave: a run request slipping
// between Inactive's stop and exit would restart the loop and leave
// Inactive waiting for a thread that never ends. It also makes the
// protocols of the two pins one after the other, so what one pin's request
// finds already done stays done. The workers never take the state lock.
//
// The analysis follows this function whole: the state lock it requires,
// m_csReader, and the command locks through SendWorkerCommand and
// AwaitWorkerAnswers, with their order. What it cannot follow is inside
// those two: whether the other pin is there at all, which is known only at
// run time, so each says it takes and lets go of both pins' command locks
// and does so for the pins there are.
HRESULT VXSourcePin::RunSeekProtocol(VXSourcePin* pOther, bool bReposition,
                                     const std::function<HRESULT()>& change) {
  VXSourcePin* const pins[] = {this, pOther};
  bool streaming[2] = {};
  for (int i = 0; i < 2; ++i) streaming[i] = pins[i] && pins[i]->ThreadExists();

  for (int i = 0; i < 2; ++i) {
    if (!streaming[i]) continue;
    pins[i]->m_bKeepRefused.store(true);
    pins[i]->DeliverBeginFlush();
  }
  SendWorkerCommand(pOther, CMD_STOP);
  AwaitWorkerAnswers(pOther);
  for (int i = 0; i < 2; ++i) {
    if (!streaming[i]) continue;
    pins[i]->m_bKeepRefused.store(false);
    pins[i]->DeliverEndFlush();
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
    SendWorkerCommand(pOther, CMD_RUN);
    hr = change();
  }
  AwaitWorkerAnswers(pOther);
  return hr;
}

// Not analysed: the other pin may be absent (see RunSeekProtocol). A pin
// without a worker answers nothing; BeginCall then only takes its lock.
void VXSourcePin::SendWorkerCommand(VXSourcePin* pOther,
                                    Command command) NO_THREAD_SAFETY_ANALYSIS {
  BeginCall(command);
  if (pOther) pOther->BeginCall(command);
}

void VXSourcePin::AwaitWorkerAnswers(VXSourcePin* pOther) NO_THREAD_SAFETY_ANALYSIS {
  EndCall();
  if (pOther) pOther->EndCall();
}

// Which pin's request moves the reader, and when: decided here and nowhere
// else. A graph seeks through every renderer, so both pins get each request
// one after the other, in an order that may change from call to call, each
// with the start and the stop together when both move. The rules, in the
// order they are tried:
//   1. A new start through the pin whose stream is not the filter's seek
//      master (the other stream's pin asked first, SeekStream): the filter
//      ignores it, and the stop that came with it belongs to the same
//      seek, which the master's request of it carries. Nothing is flushed
//      or restarted; the pin goes on playing the segment it has and reports
//      it (GetPositions).
//   2. A new start through the seek master, or through either pin while no
//      pin is yet (or no file is open): one reposition for both pins. Both
//      are flushed, stopped and restarted around one SeekStream, which
//      records the start and the stop together; both announce the one
//      segment the filter gives for it (SeekSegment), with the new start
//      and stop, and nothing from before the seek reaches downstream after
//      its flush. The other pin's request for the same seek then finds
//      rule 1.
//   3. A stop alone, through either pin: the filter's segment and both pins
//      take it, the reader stays where it is, and both restart announcing
//      it; what they had read is delivered after the restart. When the pin
//      already plays to that stop (the other pin's request has brought it)
//      nothing is restarted.
// The sample reader takes it from there: the audio drop after a
// reposition, the joint end at the stop (sample_reading.cpp).
HRESULT VXSourcePin::ChangePositions(bool bStartMoved, bool bStopMoved) {
  CAutoLock seekingLock(&m_csSeeking);
  // Under the state lock, so no other pin's seek can make a seek master
  // between the question and the protocol.
  CAutoLock stateLock(m_pSourceFilter->pStateLock());
  VXSourcePin* const pOther = m_pSourceFilter->OtherPin(m_dwStreamIndex);
  const REFERENCE_TIME rtStart = m_rtStart.load();
  const REFERENCE_TIME rtStop = m_rtStop.load();

  if (bStartMoved && m_pSourceFilter->IgnoresSeeksFrom(m_dwStreamIndex)) {  // rule 1
    const HRESULT hr = m_pSourceFilter->SeekStream(m_dwStreamIndex, rtStart, rtStop);
    m_rtStart.store(m_rtSegmentStart.load());
    m_rtStop.store(m_rtSegmentStop.load());
    return hr;
  }
  if (bStartMoved) {  // rule 2
    // Restarted whatever SeekStream says, so a failed seek does not leave
    // the pins silent.
    return RunSeekProtocol(pOther, /*bReposition=*/true, [&] {
      REFERENCE_TIME rtSegmentStart = 0;
      REFERENCE_TIME rtSegmentStop = 0;
      m_pSourceFilter->SeekSegment(rtStart, rtStop, &rtSegmentStart, &rtSegmentStop);
      m_rtSegmentStart.store(rtSegmentStart);
      m_rtSegmentStop.store(rtSegmentStop);
      return m_pSourceFilter->SeekStream(m_dwStreamIndex, rtStart, rtStop);
    });
  }
  if (!bStopMoved || m_rtSegmentStop.load() == rtStop) return S_OK;  // rule 3
  RunSeekProtocol(pOther, /*bReposition=*/false, [&] {
    m_rtSegmentStop.store(rtStop);
    // Without a reader there is no shared segment yet; the pin's own stop
    // is all there is.
    m_pSourceFilter->SetSegmentStop(m_dwStreamIndex, rtStop);
    return S_OK;
  });
  return S_OK;
}

HRESULT VXSourcePin::ChangeStart() { return ChangePositions(/*bStartMoved=*/true, false); }

HRESULT VXSourcePin::ChangeStop() { return ChangePositions(false, /*bStopMoved=*/true); }

// A switch of stream, through the seek protocol on this pin alone: the
// other pin's worker goes on untouched. What this pin kept belongs to the
// old stream and goes; its position and segment stay, and the new stream
// starts after the samples downstream accepted (the filter drops the rest).
HRESULT VXSourcePin::ServeStream(LONG lEntry) {
  CAutoLock seekingLock(&m_csSeeking);
  CAutoLock stateLock(m_pSourceFilter->pStateLock());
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
  CAutoLock stateLock(m_pSourceFilter->pStateLock());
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
