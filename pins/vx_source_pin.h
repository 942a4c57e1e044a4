// VXSourcePin: an output pin of VXSourceReader, one per stream. It is the
// framework's CSourceStream (a worker thread that pushes samples) and its
// CSourceSeeking (the pin's IMediaSeeking). Every reader access goes
// through the filter.
//
// Threads: negotiation and IMediaSeeking on application / graph threads;
// FillBuffer, Deliver and OnThreadStartPlay on the pin's worker. A seek or a
// change of stop through the other pin also flushes and restarts this one
// (RunSeekProtocol, on that thread), and SetSegment / SetSegmentStop come
// from it under the filter's m_csReader. The lock order is beside
// m_csSeeking.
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

  // SetPositions hands a change of start, of stop or of both here as one
  // change: which pin's request moves the reader, and when, is decided
  // there and nowhere else (pin_seeking.cpp). ChangeStart and ChangeStop
  // are its two halves for a caller that has only one.
  HRESULT ChangePositions(bool bStartMoved, bool bStopMoved) override;
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

  // The seek protocol (pin_seeking.cpp): flush, stop, `change`, end flush,
  // run, on this pin and on pOther (may be null) as one operation. With
  // bReposition the change moves where the pins read, so what they kept is
  // dropped. `change` runs with m_csReader held. Returns what `change`
  // returns.
  HRESULT RunSeekProtocol(VXSourcePin* pOther, bool bReposition,
                          const std::function<HRESULT()>& change)
      REQUIRES(m_pSourceFilter->m_cStateLock);
  // The protocol's command steps for this pin and pOther (may be null):
  // the request goes to both workers before either answer is awaited. A
  // pin without a worker only has its command lock taken and let go.
  void SendWorkerCommand(VXSourcePin* pOther, Command command)
      ACQUIRE(m_AccessLock, pOther->m_AccessLock);
  void AwaitWorkerAnswers(VXSourcePin* pOther) RELEASE(m_AccessLock, pOther->m_AccessLock);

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
  // CSourceSeeking's m_pLock: start, stop, rate.
  //
  // The lock order of the filter and its pins, in the only order in which
  // they nest (each comment elsewhere points here):
  //   1. a pin's m_csSeeking: held by a change of position or stop for its
  //      whole run (ChangePositions);
  //   2. the filter's state lock (CSource::m_cStateLock): held by that
  //      change across the seek protocol, and by the framework's Active /
  //      Inactive while they start and end the workers;
  //   3. the filter's m_csReader: held by every sample read, by SeekStream
  //      and SetSegmentStop, and by the protocol across its change;
  //   4. a worker's command lock (CAMThread::m_AccessLock): held by a
  //      client from its request until the worker's answer; the protocol
  //      takes it with m_csReader held for the run request.
  // Leaves, which nest nothing: the worker channel's mutex (under 4),
  // m_csStreamType, and the framework's connection-type lock (taken by a
  // read under 3 for a format change).
  // Of these the workers take only m_csReader, never with another held, so
  // they can always answer the commands a seek waits for while it holds
  // 1 and 2; nothing waits for a worker's answer while it holds m_csReader
  // (the protocol lets it go before it waits for the run request's
  // answers), and no worker ever takes m_csSeeking. The analysis build
  // checks the order (ACQUIRED_BEFORE / ACQUIRED_AFTER here and on
  // m_csReader) wherever one function visibly nests two of these.
  CCritSec m_csSeeking ACQUIRED_BEFORE(VXSourceReader::m_cStateLock, VXSourceReader::m_csReader);
  // Segment-relative start of the latest sample read: written by the
  // worker (ReadStreamSample, under m_csReader) and by the seek protocol while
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
