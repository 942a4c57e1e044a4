// The pin's worker-thread callbacks on the framework's push loop:
// FillBuffer for every media sample, OnThreadStartPlay at the start of each
// run. Both run on the pin's worker only and take no lock of the pin's; the
// segment fields they read are atomics, so the worker never waits for
// m_csSeeking (a seek holds it while it waits for this worker to stop).
#include "pins/vx_source_pin.h"
#include "platform/com/reference_time.h"

// Worker thread. S_OK delivers the sample, S_FALSE ends the stream with
// end-of-stream (the filled sample is not delivered), a failure ends it
// with end-of-stream and EC_ERRORABORT.
HRESULT VXSourcePin::FillBuffer(IMediaSample* pSample) {
  DWORD dwStreamFlags = 0;
  const HRESULT hr = m_pSourceFilter->ReadStreamSample(m_dwStreamIndex, &dwStreamFlags, pSample,
                                                       &m_rtLastSampleTime);
  if (dwStreamFlags & MF_SOURCE_READERF_ENDOFSTREAM) return S_FALSE;

  // The pin's own end: a sample starting past the segment's length. It is
  // tested also when the read gave no sample or failed, with the time the
  // read has just written. Both ends are the caller's, so the length
  // saturates rather than wrapping (a start near the lowest time and a large
  // stop would otherwise overflow and end the stream at once).
  const REFERENCE_TIME rtLength = SaturatingSubtract(m_rtStop.load(), m_rtStart.load());
  if (m_rtLastSampleTime.load(std::memory_order_relaxed) > rtLength) return S_FALSE;
  return hr;
}

// Worker thread, first act of every run: the pin's segment in stream time.
// The framework ignores the result.
HRESULT VXSourcePin::OnThreadStartPlay() {
  return DeliverNewSegment(m_rtStart.load(), m_rtStop.load(), m_dRateSeeking.load());
}

HRESULT VXSourcePin::OnThreadCreate() { return S_OK; }

HRESULT VXSourcePin::OnThreadDestroy() { return S_OK; }
