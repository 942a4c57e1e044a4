// CBaseFilter, the filter object of the framework (IBaseFilter with
// IMediaFilter and IPersist, and IAMovieSetup), and CSource, the source
// filter that owns a list of CSourceStream output pins.
//
// Threads: the graph's and the application's threads call every method
// here; the state lock (m_pLock) guards the state, the pin list and the
// graph links. Worker threads never take it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown_base.h"
#include "platform/win32/critical_section.h"

class CBasePin;
class CSourceStream;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter and IPersist: the filter's IBaseFilter;
  // IAMovieSetup; else CUnknown's answer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Stop deactivates every connected pin (Inactive); Pause
  // from stopped activates them (Active); Run from stopped pauses first and
  // then runs each connected pin (CBasePin::Run).
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // Finds a pin by its QueryId: the default compares Id with each pin's
  // QueryId; CSource reads a decimal number n and answers the pin at
  // position n - 1. VFW_E_NOT_FOUND otherwise.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph and its IMediaEventSink without references (the graph
  // owns the filter, not the other way round), and copies the name.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMovieSetup: registers GetSetupData() with the filter mapper; S_FALSE
  // when there is none.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }
  virtual int GetPinCount() = 0;
  // The n-th pin (0-based) without a reference, or null.
  virtual CBasePin* GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }

  // Current stream time from the clock; VFW_E_NO_CLOCK without one.
  virtual HRESULT StreamTime(REFERENCE_TIME* rtStream);
  // Passes an event to the graph's IMediaEventSink; E_NOTIMPL without one.
  // Safe from any thread.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  // The graph (no reference) and the name JoinFilterGraph gave, read under
  // the state lock: the name is a copy, since a later join replaces it.
  IFilterGraph* GetFilterGraph() const {
    CAutoLock lock(m_pLock);
    return m_pGraph;
  }
  std::basic_string<WCHAR> Name() const {
    CAutoLock lock(m_pLock);
    return m_name;
  }
  CCritSec* StateLock() const RETURN_CAPABILITY(m_pLock) { return m_pLock; }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under m_pLock
  ComPtr<IReferenceClock> m_pClock GUARDED_BY(m_pLock);
  REFERENCE_TIME m_tStart GUARDED_BY(m_pLock) = 0;  // Run's start time
  CLSID m_clsid;
  CCritSec* m_pLock;  // the filter's state lock
  std::basic_string<WCHAR> m_name GUARDED_BY(m_pLock);
  IFilterGraph* m_pGraph GUARDED_BY(m_pLock) = nullptr;  // no reference
  std::atomic<IMediaEventSink*> m_pSink{nullptr};        // no reference
  std::atomic<LONG> m_PinVersion{1};
};

class CSource : public CBaseFilter {
 public:
  CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  // Deletes the pins still in the list, the last one first.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Adds a pin at the end of the list (under the state lock); E_OUTOFMEMORY
  // when the list cannot grow.
  HRESULT AddPin(CSourceStream* pStream);
  // Removes a pin from the list; S_FALSE when it was not listed.
  HRESULT RemovePin(CSourceStream* pStream);
  // The 0-based position of a pin in the list, or -1.
  int FindPinNumber(IPin* iPin);

  CCritSec* pStateLock() RETURN_CAPABILITY(m_cStateLock) { return &m_cStateLock; }

 protected:
  std::vector<CSourceStream*> m_paStreams GUARDED_BY(m_cStateLock);  // in creation order
  CCritSec m_cStateLock;
};

// Test seam: makes the next CSource::AddPin fail with E_OUTOFMEMORY once.
void VxFailNextAddPin();
