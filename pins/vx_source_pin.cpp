// VXSourcePin's object and format negotiation: construction (registration
// with the filter, the file's duration as the initial stop), interface
// lookup, the one media type it offers, the check of proposed types, the
// fixed allocator request, and the segment the filter mirrors into it.
// Streaming and the IMediaSeeking overrides live in pin_streaming.cpp and
// pin_seeking.cpp.
//
// Threads: negotiation on application / graph threads; SetSegment on the
// thread seeking through the other pin, while the filter holds m_csReader.
#include "pins/vx_source_pin.h"

#include <algorithm>

namespace {

// Buffers are sized by stream kind: room for the largest compressed frames
// we expect, and two video buffers so decoding and reading can overlap. A
// stream whose largest sample is known to be bigger (raw frames, an index
// listing a bigger frame) gets buffers of that size instead, up to a bound
// that keeps a file's claim from reserving any amount of memory; a sample
// beyond it fails its stream rather than arriving empty.
constexpr LONG kVideoBuffers = 2;
constexpr LONG kVideoBufferSize = 0x400000;  // 4 MiB
constexpr LONG kAudioBuffers = 1;
constexpr LONG kAudioBufferSize = 0x100000;      // 1 MiB
constexpr LONG kLargestBufferSize = 0x10000000;  // 256 MiB

}  // namespace

VXSourcePin::VXSourcePin(VXSourceReader* pFilter, LPCWSTR pName, DWORD dwStreamIndex, HRESULT* phr)
    : CSourceStream(nullptr, phr, pFilter, pName),
      // IMediaSeeking's IUnknown goes through the pin's IPin, so both
      // interfaces reach one object and count on the filter.
      CSourceSeeking(nullptr, static_cast<IPin*>(this), phr, &m_csSeeking),
      m_pSourceFilter(pFilter),
      m_dwStreamIndex(dwStreamIndex) {
  // The status reports the registration only; an unknown duration leaves
  // the framework's "unbounded" value as duration and stop.
  REFERENCE_TIME duration = m_rtDuration.load();
  if (SUCCEEDED(m_pSourceFilter->GetFileDuration(&duration))) m_rtDuration.store(duration);
  m_rtStop.store(m_rtDuration.load());
  m_rtSegmentStop.store(m_rtStop.load());
}

// m_csSeeking and m_mtStream go with the members; the CSourceStream base
// then takes the pin out of the filter's list.
VXSourcePin::~VXSourcePin() = default;

STDMETHODIMP VXSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  }
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT VXSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // Only the kind of stream matters: the format block of a downstream
  // proposal may differ in details the reader's type does not pin down.
  CAutoLock lock(&m_csStreamType);
  if (!IsEqualGUID(pmt->majortype, m_mtStream.majortype)) return E_FAIL;
  if (!IsEqualGUID(pmt->subtype, m_mtStream.subtype)) return E_FAIL;
  return S_OK;
}

HRESULT VXSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (!pMediaType) return E_POINTER;

  CAutoLock lock(&m_csStreamType);
  HRESULT hr = S_OK;
  // The reader is asked once; after that the cached type is the answer, even
  // when the stream changes format later (the connection type follows such a
  // change, the offered type does not).
  if (IsEqualGUID(m_mtStream.majortype, GUID_NULL)) {
    m_mtStream.InitMediaType();
    hr = m_pSourceFilter->GetStreamMediaType(m_dwStreamIndex, &m_mtStream, &m_cbLargestSample);
    if (FAILED(hr)) {
      m_mtStream.InitMediaType();  // stays empty, so the next call asks again
      m_cbLargestSample = 0;
      return hr;
    }
  }
  // A copy that lost its format block is not the offered type.
  if (FAILED(pMediaType->Set(m_mtStream))) return E_OUTOFMEMORY;
  return hr;
}

HRESULT VXSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_INVALIDARG;

  if (m_dwStreamIndex == m_pSourceFilter->VideoStream()) {
    pRequest->cBuffers = kVideoBuffers;
    pRequest->cbBuffer = std::max(kVideoBufferSize, LargestSampleSize());
  } else if (m_dwStreamIndex == m_pSourceFilter->AudioStream()) {
    pRequest->cBuffers = kAudioBuffers;
    pRequest->cbBuffer = std::max(kAudioBufferSize, LargestSampleSize());
  }
  // cbAlign and cbPrefix stay as the downstream pin asked.

  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers only slow things down; smaller ones would not hold a
  // sample. The framework then tries the pin's own allocator.
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

LONG VXSourcePin::LargestSampleSize() {
  CAutoLock lock(&m_csStreamType);
  DWORD cbLargest = m_cbLargestSample;
  if (m_mtStream.bFixedSizeSamples && m_mtStream.lSampleSize > cbLargest)
    cbLargest = m_mtStream.lSampleSize;
  return static_cast<LONG>(std::min<DWORD>(cbLargest, kLargestBufferSize));
}

void VXSourcePin::SetSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) {
  m_pSourceFilter->AssertReaderLockHeld();
  // All four fields are atomic: the worker reads the segment whole in its
  // end test without any lock, and the caller already holds m_csReader.
  // What IMediaSeeking reports follows what the pin plays.
  m_rtStart.store(rtStart);
  m_rtStop.store(rtStop);
  m_rtSegmentStart.store(rtStart);
  m_rtSegmentStop.store(rtStop);
}

void VXSourcePin::SetSegmentStop(REFERENCE_TIME rtStop) {
  m_pSourceFilter->AssertReaderLockHeld();
  m_rtStop.store(rtStop);
  m_rtSegmentStop.store(rtStop);
}
