// The pin's worker-thread callbacks on the framework's push loop:
// FillBuffer for every media sample, OnThreadStartPlay at the start of each
// run, Deliver for every filled sample. All run on the pin's worker only and
// take no lock of the pin's; the segment fields they read are atomics, so
// the worker never waits for m_csSeeking (a seek holds it while it waits
// for this worker to stop).
#include <algorithm>
#include <chrono>
#include <cstring>

#include "pins/vx_source_pin.h"
#include "platform/com/reference_time.h"

namespace {

// What a read that the reader cut short reports, and how long the worker
// then leaves the reader to others before it reads again.
constexpr HRESULT kReadCutShort = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
constexpr std::chrono::milliseconds kCutShortPause{1};

// Whether the read put a sample into the media sample: the allocator hands
// samples out empty, with no times.
bool IsFilled(IMediaSample* pSample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  return pSample->GetActualDataLength() > 0 || SUCCEEDED(pSample->GetTime(&start, &end));
}

}  // namespace

// Worker thread. S_OK delivers the sample, S_FALSE ends the stream with
// end-of-stream (the filled sample is not delivered), a failure ends it
// with end-of-stream and EC_ERRORABORT.
HRESULT VXSourcePin::FillBuffer(IMediaSample* pSample) {
  // The pin's own end: a sample starting past the segment's length. Both
  // ends are the caller's, so the length saturates rather than wrapping (a
  // start near the lowest time and a large stop would otherwise overflow
  // and end the stream at once). The segment changes only while the worker
  // is stopped.
  const REFERENCE_TIME rtLength =
      SaturatingSubtract(m_rtSegmentStop.load(), m_rtSegmentStart.load());

  if (m_kept.bHeld) {
    // Read before a change of stop or rate and not delivered: it is the
    // stream's next sample, measured against the segment as it is now.
    if (m_kept.rtRelative > rtLength) return S_FALSE;
    m_rtLastSampleTime.store(m_kept.rtRelative, std::memory_order_relaxed);
    if (m_kept.GiveTo(pSample)) return S_OK;
  }

  DWORD dwStreamFlags = 0;
  HRESULT hr = m_pSourceFilter->ReadStreamSample(m_dwStreamIndex, &dwStreamFlags, pSample,
                                                 &m_rtLastSampleTime);
  // A read cut short: for a command waiting for this worker (the fill ends
  // undelivered, and the framework takes the command up), or because the
  // reader searches the file and lets others wait no longer for the reader
  // lock this read held (the other pin's worker, a seek): they get a
  // moment, then the read is made again.
  while (hr == kReadCutShort) {
    if (WaitForRequest(kCutShortPause)) return hr;
    dwStreamFlags = 0;
    hr = m_pSourceFilter->ReadStreamSample(m_dwStreamIndex, &dwStreamFlags, pSample,
                                           &m_rtLastSampleTime);
  }
  // Tested also when the read gave no sample or failed, with the time the
  // read has just written.
  const REFERENCE_TIME rtRelative = m_rtLastSampleTime.load(std::memory_order_relaxed);
  const bool bPastStop = rtRelative > rtLength;
  // A sample read past the stop is kept: should the stop move later, the
  // stream goes on with it.
  if (bPastStop && SUCCEEDED(hr) && IsFilled(pSample)) m_kept.Keep(pSample, rtRelative);
  if (dwStreamFlags & MF_SOURCE_READERF_ENDOFSTREAM) return S_FALSE;
  if (bPastStop) return S_FALSE;
  return hr;
}

// Worker thread. A sample that downstream refuses while a flush of the seek
// protocol is under way was read and never reached it; it is kept, and the
// protocol decides whether it still belongs to the stream.
HRESULT VXSourcePin::Deliver(IMediaSample* pSample) {
  const HRESULT hr = CSourceStream::Deliver(pSample);
  if (hr != S_OK && m_bKeepRefused.load()) m_kept.Keep(pSample, m_rtLastSampleTime.load());
  if (hr == S_OK) {
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtEnd = 0;
    const HRESULT hrTime = pSample->GetTime(&rtStart, &rtEnd);
    // The latest end: video arrives in decoding order. Only this worker
    // writes it while it streams.
    const REFERENCE_TIME rtDelivered = hrTime == S_OK      ? rtEnd
                                       : SUCCEEDED(hrTime) ? rtStart
                                                           : VXSourceReader::kNoDeliveredEnd;
    if (rtDelivered > m_rtDeliveredEnd.load()) m_rtDeliveredEnd.store(rtDelivered);
  }
  return hr;
}

// Worker thread, first act of every run: the pin's segment in stream time.
// The seek protocol restarts the worker while it still holds the reader
// lock for its change (pin_seeking.cpp), so the segment is read under that
// lock: the NewSegment, the end test and every read of the run come after
// the change. The framework ignores the result.
HRESULT VXSourcePin::OnThreadStartPlay() {
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtStop = 0;
  {
    CAutoLock readerLock(m_pSourceFilter->ReaderLock());
    rtStart = m_rtSegmentStart.load();
    rtStop = m_rtSegmentStop.load();
  }
  return DeliverNewSegment(rtStart, rtStop, m_dRateSeeking.load());
}

// A new worker (the filter has left the stopped state) begins where the
// graph's seek puts it, with nothing kept from an earlier run.
HRESULT VXSourcePin::OnThreadCreate() {
  m_kept.Drop();
  m_rtDeliveredEnd.store(VXSourceReader::kNoDeliveredEnd);
  return S_OK;
}

HRESULT VXSourcePin::OnThreadDestroy() { return S_OK; }

void VXSourcePin::KeptSample::Keep(IMediaSample* pSample, REFERENCE_TIME rtRelativeStart) {
  bHeld = true;
  rtRelative = rtRelativeStart;
  rtStart = 0;
  rtEnd = 0;
  hrTime = pSample->GetTime(&rtStart, &rtEnd);
  bSyncPoint = pSample->IsSyncPoint() == S_OK;
  bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
  bPreroll = pSample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* pmt = nullptr;
  bHasType = pSample->GetMediaType(&pmt) == S_OK && pmt;
  if (pmt) {
    mt = *pmt;
    DeleteMediaType(pmt);
  }
  BYTE* pData = nullptr;
  const LONG cbLength = pSample->GetActualDataLength();
  if (cbLength > 0 && SUCCEEDED(pSample->GetPointer(&pData)) && pData) {
    bytes.assign(pData, pData + cbLength);
  } else {
    bytes.clear();
  }
}

bool VXSourcePin::KeptSample::GiveTo(IMediaSample* pSample) {
  bHeld = false;
  BYTE* pData = nullptr;
  if (bytes.size() > static_cast<size_t>(std::max<LONG>(pSample->GetSize(), 0)) ||
      FAILED(pSample->GetPointer(&pData)) || !pData) {
    return false;
  }
  if (!bytes.empty()) std::memcpy(pData, bytes.data(), bytes.size());
  pSample->SetActualDataLength(static_cast<LONG>(bytes.size()));
  if (hrTime == S_OK) {
    pSample->SetTime(&rtStart, &rtEnd);
  } else if (SUCCEEDED(hrTime)) {
    pSample->SetTime(&rtStart, nullptr);
  } else {
    pSample->SetTime(nullptr, nullptr);
  }
  pSample->SetSyncPoint(bSyncPoint);
  pSample->SetDiscontinuity(bDiscontinuity);
  pSample->SetPreroll(bPreroll);
  if (bHasType) pSample->SetMediaType(&mt);
  return true;
}
