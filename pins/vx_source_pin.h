// VXSourcePin: an output pin of VXSourceReader, one per stream. It is the
// framework's CSourceStream (a worker thread that pushes samples) and its
// CSourceSeeking (the pin's IMediaSeeking). Every reader access goes
// through the filter.
//
// Threads: negotiation and IMediaSeeking on application / graph threads;
// FillBuffer and OnThreadStartPlay on the pin's worker; SetSegment on the
// thread seeking through the other pin, under the filter's m_csReader.
#pragma once

#include <atomic>

#include "filter/vx_source_reader.h"
#include "platform/dshow/source_seeking.h"
#include "platform/dshow/source_stream.h"

class VXSourcePin : public CSourceStream, public CSourceSeeking {
 public:
  VXSourcePin(VXSourceReader* pFilter, LPCWSTR pName, DWORD dwStreamIndex, HRESULT* phr);
  ~VXSourcePin() override;

  // IUnknown of IPin and IMediaSeeking: both go to the pin's own unknown,
  // whose counts are the filter's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Negotiation.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  // The filter's mirror of a seek made through the other pin; no lock of the
  // pin's own, the caller holds the filter's m_csReader.
  void SetSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);

  // IMediaSeeking overrides.
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetRate(double dRate) override;

  DWORD StreamIndex() const { return m_dwStreamIndex; }

 protected:
  // Worker thread.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

  // Flush, stop the worker, end flush, run it again (its first act is a new
  // segment), under the filter's state lock so that no state change can
  // interleave. Nothing happens when the worker does not exist.
  void RestartWorker();

  // The size of the stream's largest sample as far as the offered type and
  // the reader told when the type was cached (0: not known), at most the
  // largest buffer a pin asks for. Negotiation threads.
  LONG LargestSampleSize();

  friend class VXSourcePinTestAccess;

  VXSourceReader* m_pSourceFilter;  // the owning filter, no reference
  const DWORD m_dwStreamIndex;
  // The offered type, filled once by GetMediaType(0); guarded by
  // m_csStreamType, a leaf lock of its own so that negotiation on any thread
  // never has to take the filter's state lock (which Inactive holds while it
  // waits for the worker).
  CCritSec m_csStreamType;
  CMediaType m_mtStream;
  DWORD m_cbLargestSample = 0;  // guarded by m_csStreamType; filled with m_mtStream
  CCritSec m_csSeeking;         // CSourceSeeking's m_pLock: start, stop, rate
  // Segment-relative start of the latest sample read: written by the
  // worker (ReadStreamSample, under m_csReader) and by ChangeStart while
  // the worker is stopped; read by GetCurrentPosition on other threads.
  std::atomic<REFERENCE_TIME> m_rtLastSampleTime{0};
};

class VXVideoSourcePin final : public VXSourcePin {
 public:
  VXVideoSourcePin(VXSourceReader* pFilter, LPCWSTR pName, DWORD dwStreamIndex, HRESULT* phr)
      : VXSourcePin(pFilter, pName, dwStreamIndex, phr) {}
  ~VXVideoSourcePin() override = default;

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override { return VXSourcePin::FillBuffer(pSample); }
};

class VXAudioSourcePin final : public VXSourcePin {
 public:
  VXAudioSourcePin(VXSourceReader* pFilter, LPCWSTR pName, DWORD dwStreamIndex, HRESULT* phr)
      : VXSourcePin(pFilter, pName, dwStreamIndex, phr) {}
  ~VXAudioSourcePin() override = default;

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override { return VXSourcePin::FillBuffer(pSample); }
};
