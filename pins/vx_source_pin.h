// VXSourcePin: an output pin of VXSourceReader, one per stream. It is the
// framework's CSourceStream (a worker thread that pushes samples) and its
// CSourceSeeking (the pin's IMediaSeeking). Every reader access goes
// through the filter.
//
// Threads: negotiation and IMediaSeeking on application / graph threads;
// FillBuffer, Deliver and OnThreadStartPlay on the pin's worker. A seek or a
// change of stop through the other pin also flushes and restarts this one
// (RunSeekProtocol, on that thread), and SetSegment / SetSegmentStop come
// from it under the filter's m_csReader.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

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
  // The same for a change of stop alone.
  void SetSegmentStop(REFERENCE_TIME rtStop);

  // IMediaSeeking overrides.
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetRate(double dRate) override;

  DWORD StreamIndex() const { return m_dwStreamIndex; }

  // Makes the filter's stream list entry lEntry the stream this pin serves
  // (IAMStreamSelect::Enable). Stopped, the choice takes effect at the next
  // run; paused or running, this pin alone is flushed and restarted on the
  // new stream, which goes on from where the delivered samples ended. A new
  // type must pass the connected pin's QueryAccept, else
  // VFW_E_TYPE_NOT_ACCEPTED and nothing changes. Application threads.
  HRESULT ServeStream(LONG lEntry);

 protected:
  // Worker thread.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  // Worker thread: the framework's delivery, keeping a sample that a flush
  // of ours refuses (see m_kept).
  HRESULT Deliver(IMediaSample* pSample) override;

  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

  // The seek protocol (pin_seeking.cpp): flush, stop, `change`, end flush,
  // run, on this pin and on pOther (may be null) as one operation. With
  // bReposition the change moves where the pins read, so what they kept is
  // dropped. Returns what `change` returns. Not analysed: it takes and lets
  // go of the workers' command locks (BeginCall / EndCall) in loops over
  // the pins, which the analysis cannot follow.
  HRESULT RunSeekProtocol(VXSourcePin* pOther, bool bReposition,
                          const std::function<HRESULT()>& change) NO_THREAD_SAFETY_ANALYSIS;

  // A sample this pin read and did not deliver: refused by downstream while
  // a flush of ours was under way, or read past the segment's stop. When the
  // worker runs again without the reader having moved (a change of stop or
  // rate), that sample is the next one of the stream, so it is delivered
  // first rather than lost. Worker thread only while the worker streams;
  // RunSeekProtocol drops it while the worker is stopped, and a new worker
  // starts without one.
  struct KeptSample {
    bool bHeld = false;
    REFERENCE_TIME rtRelative = 0;  // as ReadStreamSample gave it
    HRESULT hrTime = S_OK;          // what GetTime answered
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtEnd = 0;
    BOOL bSyncPoint = FALSE;
    BOOL bDiscontinuity = FALSE;
    BOOL bPreroll = FALSE;
    BOOL bHasType = FALSE;
    CMediaType mt;
    std::vector<BYTE> bytes;

    void Keep(IMediaSample* pSample, REFERENCE_TIME rtRelativeStart);
    // Copies the sample into pSample and lets it go; false when it does not
    // fit (it is let go all the same).
    bool GiveTo(IMediaSample* pSample);
    void Drop() { bHeld = false; }
  };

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
  CMediaType m_mtStream GUARDED_BY(m_csStreamType);
  DWORD m_cbLargestSample GUARDED_BY(m_csStreamType) = 0;  // filled with m_mtStream
  CCritSec m_csSeeking;  // CSourceSeeking's m_pLock: start, stop, rate
  // Segment-relative start of the latest sample read: written by the
  // worker (ReadStreamSample, under m_csReader) and by ChangeStart while
  // the worker is stopped; read by GetCurrentPosition on other threads.
  std::atomic<REFERENCE_TIME> m_rtLastSampleTime{0};
  // The segment the worker plays: its NewSegment and its end test. The
  // framework's m_rtStart and m_rtStop are what IMediaSeeking was asked;
  // they become the segment only once the change has gone through the seek
  // protocol (an ignored request never does), while the worker is stopped,
  // or through SetSegment. Atomic: the worker reads them without a lock.
  std::atomic<REFERENCE_TIME> m_rtSegmentStart{0};
  std::atomic<REFERENCE_TIME> m_rtSegmentStop{0};
  // Set by RunSeekProtocol from before its flush until the worker has
  // stopped: a sample refused meanwhile is kept. Atomic.
  std::atomic<bool> m_bKeepRefused{false};
  // Segment-relative end of the latest-ending sample downstream accepted
  // since the run or the last reposition, or VXSourceReader::kNoDeliveredEnd: where a
  // switch of stream takes up. Written by the worker (Deliver) and by the
  // seek protocol while the worker is stopped. Atomic.
  std::atomic<REFERENCE_TIME> m_rtDeliveredEnd{VXSourceReader::kNoDeliveredEnd};
  KeptSample m_kept;  // see KeptSample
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
