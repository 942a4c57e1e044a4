// FilterGraph: a filter graph manager for running filters outside Windows.
// It adds filters (JoinFilterGraph), connects pins directly, changes state
// in the order the real thing does (Stop and Pause downstream first; Run
// pauses first), collects events (EC_COMPLETE once every connected sink has
// seen end-of-stream; EC_ERRORABORT and the others as filters raise them),
// and seeks through the sinks' upstream pins.
//
// Threads: any thread may call; one lock serialises the control calls.
// Filters raise events from their worker threads through IMediaEventSink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class FilterGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  static ComPtr<FilterGraph> Create();

  // IUnknown: IFilterGraph, IMediaEventSink.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph. AddFilter holds a reference and calls JoinFilterGraph;
  // RemoveFilter (stopped graph) disconnects the filter's pins, leaves and
  // releases it.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // Output pin to input pin, as IPin::Connect does it; VFW_E_NOT_STOPPED
  // unless stopped.
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  // Disconnects one side (call it for both pins, as with the real graph).
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink: queues the event; EC_COMPLETE from each renderer is
  // counted and one EC_COMPLETE is queued once every connected sink sent it.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // Control. Leaving the stopped state first seeks the sources to the
  // current position (so stop then run resumes where playback stopped).
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  FILTER_STATE State();

  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time
  // out. The event code goes to *pEvCode.
  HRESULT WaitForCompletion(std::chrono::milliseconds timeout, LONG* pEvCode);
  // Next queued event, waiting up to `timeout`; false on time out.
  bool GetEvent(GraphEvent* event, std::chrono::milliseconds timeout);
  // Every event queued so far (kept after GetEvent too), in order.
  std::vector<GraphEvent> EventLog();

  // Seeking as a graph manager does it: the request goes to the upstream
  // pin of every connected sink that offers IMediaSeeking (so each source
  // pin receives it), stopping at nothing; the result is the first failure,
  // else S_OK.
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags);
  HRESULT SetRate(double dRate);
  // From the first seekable source pin.
  HRESULT GetCurrentPosition(LONGLONG* pCurrent);
  HRESULT GetDuration(LONGLONG* pDuration);
  HRESULT GetStopPosition(LONGLONG* pStop);

  // A real-time clock for the graph's filters (SetSyncSource); off by
  // default, so renderers present samples as fast as they come.
  HRESULT UseRealtimeClock(bool on);

 private:
  FilterGraph();
  ~FilterGraph();
  struct Impl;
  Impl* m_impl;
};
