// Pins of the framework: CBasePin (IPin, IQualityControl, the connection
// protocol), CBaseOutputPin (allocator agreement and the Deliver* calls)
// and CBaseInputPin (IMemInputPin, for sinks).
//
// A pin's reference count is its filter's. The filter's state lock
// (m_pLock) serialises connecting and disconnecting; the connected pin and
// the connection type m_mt have a small lock of their own
// (m_csConnectionType), so that a worker thread can read the peer or
// replace the type during a format change while other threads read them,
// without anyone taking the state lock.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/media_type.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin, IQualityControl, else CUnknown's answer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Both go to the filter: the filter lives while any pin is referenced.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. Connect: with a fully specified type, that type alone; otherwise
  // the receiving pin's types first, then this pin's own (or the other way
  // round when m_bTryMyTypesFirst). A candidate is taken only when
  // CheckMediaType gives exactly S_OK; then SetMediaType, the receiver's
  // ReceiveConnection and CompleteConnect. VFW_E_ALREADY_CONNECTED,
  // VFW_E_NOT_STOPPED, VFW_E_TYPE_NOT_ACCEPTED (fully specified type
  // refused), VFW_E_NO_ACCEPTABLE_TYPES.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  // A deep copy of m_mt; VFW_E_NOT_CONNECTED (and a zeroed record) when
  // unconnected.
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // S_OK when CheckMediaType gives S_OK, S_FALSE for every other answer.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  // Hands out GetMediaType(0), (1), ... and stops at the first answer that
  // is not S_OK.
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Stores the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Negotiation hooks.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Replaces m_mt by a deep copy (under m_csConnectionType); E_OUTOFMEMORY
  // when the format block cannot be allocated (m_mt then has the new
  // fields and no block). Copying m_mt onto itself changes nothing.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // The connection hooks run inside Connect / ReceiveConnection /
  // Disconnect, under the state lock.
  virtual HRESULT CheckConnect(IPin* pPin) REQUIRES(m_pLock);
  virtual HRESULT BreakConnect() REQUIRES(m_pLock);
  virtual HRESULT CompleteConnect(IPin* pReceivePin) REQUIRES(m_pLock);
  // The pin's own types by position: S_OK, VFW_S_NO_MORE_ITEMS past the
  // last, E_INVALIDARG below 0. The default has none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

  // State changes, called by the filter under its state lock (the same
  // lock as m_pLock, under the filter's name for it: the overrides check it
  // with AssertHeld).
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const;
  // The connected pin, with a reference, or null.
  ComPtr<IPin> GetConnected() const;
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  LPCWSTR Name() const { return m_name.c_str(); }
  CBaseFilter* Filter() const { return m_pFilter; }

  // A deep copy of the connection type, taken under m_csConnectionType.
  HRESULT CopyConnectionType(CMediaType* pmt);

  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) REQUIRES(m_pLock);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) REQUIRES(m_pLock);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
      REQUIRES(m_pLock);
  virtual HRESULT DisconnectInternal() REQUIRES(m_pLock);
  // Sets or clears the connected pin, under m_csConnectionType. The pin
  // let go of is released after the lock, since its release may end a
  // filter.
  void SetConnected(IPin* pPin);

  std::basic_string<WCHAR> m_name;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;                         // the filter's state lock
  std::atomic<bool> m_bRunTimeError{false};  // atomic: set on the streaming thread
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;               // the owning filter, no reference
  IQualityControl* m_pQSink = nullptr;  // no reference
  std::atomic<LONG> m_TypeVersion{1};
  // Held only to copy the connection's fields.
  mutable CCritSec m_csConnectionType;
  // The connected pin; set under m_pLock as well.
  ComPtr<IPin> m_Connected GUARDED_BY(m_csConnectionType);
  // Whether m_Connected is set, for IsConnected without the lock (a worker
  // asks once per sample); written with m_Connected. Atomic.
  std::atomic<bool> m_bConnected{false};
  CMediaType m_mt GUARDED_BY(m_csConnectionType);  // the connection type
  // The latest NewSegment; written and read on the streaming thread.
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  double m_dRate = 1.0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                 LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Agrees the allocator (DecideAllocator) with the receiving pin.
  HRESULT CompleteConnect(IPin* pReceivePin) REQUIRES(m_pLock) override;
  // Zero-fills an ALLOCATOR_PROPERTIES, lets the input pin fill in its
  // requirements (an alignment of 0 becomes 1), then DecideBufferSize with
  // the input pin's allocator and NotifyAllocator; when either fails, once
  // more with this pin's own allocator (InitAllocator) and the same, already
  // modified, request.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc) REQUIRES(m_pLock);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                                   ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // The input pin's Receive; VFW_E_NOT_CONNECTED without one.
  virtual HRESULT Deliver(IMediaSample* pSample);

  // The receiving pin must offer IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) REQUIRES(m_pLock) override;
  HRESULT BreakConnect() REQUIRES(m_pLock) override;
  // Commits / decommits the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // E_UNEXPECTED: these are input-pin calls.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Calls on the connected pin; VFW_E_NOT_CONNECTED without one.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

 protected:
  // Set while connecting and cleared by BreakConnect, both under m_pLock
  // while the filter is stopped; the worker reads them while it streams.
  ComPtr<IMemAllocator> m_pAllocator;
  ComPtr<IMemInputPin> m_pInputPin;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // IMemInputPin, else CBasePin's answer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin. GetAllocator makes a CMemAllocator on first use.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Checks CheckStreaming; a sample that carries a type must pass
  // CheckMediaType (then it becomes the connection type). Derived sinks
  // call this first and then consume the sample.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                               LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  // Sets and clears the flushing flag; derived sinks release what they hold.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // S_FALSE while flushing, VFW_E_WRONG_STATE while the filter is stopped,
  // VFW_E_RUNTIME_ERROR after a run-time error, else S_OK.
  virtual HRESULT CheckStreaming();
  HRESULT Inactive() override;
  HRESULT BreakConnect() REQUIRES(m_pLock) override;

  BOOL IsFlushing() const { return m_bFlushing.load(); }
  BOOL IsReadOnly() const { return m_bReadOnly; }

 protected:
  ComPtr<IMemAllocator> m_pAllocator GUARDED_BY(m_pLock);
  BOOL m_bReadOnly = FALSE;
  std::atomic<bool> m_bFlushing{false};
};
