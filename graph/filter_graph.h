// FilterGraph: a filter graph manager for running filters outside Windows.
// It adds filters (JoinFilterGraph), connects pins directly, changes state
// in the order the real thing does (Stop and Pause downstream first; Run
// pauses first), collects events (EC_COMPLETE once every connected sink has
// seen end-of-stream; EC_ERRORABORT and the others as filters raise them),
// and seeks through the sinks' upstream pins.
//
// Threads: any thread may call; one lock serialises the control calls.
// Filters raise events from their worker threads through IMediaEventSink;
// Notify takes only the event lock, never the control lock, because the
// control lock is held while a state change waits for those workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

// AddFilter gave the filter another name because the one asked for is taken.

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// IUnknown: IFilterGraph, IMediaEventSink.
class FilterGraph final : public VxComObject<VxInterfaces<IFilterGraph, IMediaEventSink>,
                                             IFilterGraph, IMediaEventSink> {
 public:
  static ComPtr<FilterGraph> Create();

  // IFilterGraph. AddFilter (stopped graph) holds a reference and calls
  // JoinFilterGraph with a name unique in the graph: a taken name gets " 0001",
  // " 0002" ... appended (VFW_S_DUPLICATE_NAME), no name a generated one.
  // RemoveFilter (stopped graph) disconnects the filter's pins, leaves and
  // releases it.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // Output pin to input pin, as IPin::Connect does it; VFW_E_NOT_STOPPED
  // unless stopped, VFW_E_INVALID_DIRECTION for pins the wrong way round.
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  // Disconnects one side (call it for both pins, as with the real graph).
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink: queues the event; EC_COMPLETE from each renderer is
  // counted and one EC_COMPLETE is queued once every connected sink sent it.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // Control. Stop and Pause go to the renderers (filters without connected
  // output pins) first and then upstream; Run from stopped pauses every
  // filter first and then runs each with a start time from the graph's
  // clock. Stop from running pauses every filter first, and once every
  // filter has stopped it seeks the sources to the current position, as
  // Windows' and Wine's graph managers do; leaving the stopped state seeks
  // them there again (so stop then run resumes where playback stopped,
  // and a first run starts where the sources were put). A filter that
  // fails Pause or Run stops the whole graph again and its code is
  // returned; Stop stops every filter and returns the first failure.
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  FILTER_STATE State();

  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT since the graph
  // last left the stopped state (or was last seeked); E_ABORT on time out,
  // VFW_E_WRONG_STATE when the graph is (or becomes) stopped with none
  // pending. The event code goes to *pEvCode (0 when there is none); an
  // EC_ERRORABORT that follows the EC_COMPLETE of the same run replaces it,
  // since a failing source ends its stream just before it aborts.
  HRESULT WaitForCompletion(std::chrono::milliseconds timeout, LONG* pEvCode);
  // Next queued event, waiting up to `timeout`; false on time out.
  bool GetEvent(GraphEvent* event, std::chrono::milliseconds timeout);
  // Every event queued so far (kept after GetEvent too), in order.
  std::vector<GraphEvent> EventLog();

  // Seeking as a graph manager does it: the request goes to the upstream
  // pin of every connected sink that offers IMediaSeeking (so each source
  // pin receives it), stopping at nothing; the result is the first failure,
  // else S_OK; E_NOTIMPL when no pin can seek. A change of start while
  // running pauses the graph around the seek and runs it again with a new
  // start time, so stream time begins again with the new segment.
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                       DWORD dwStopFlags);
  HRESULT SetRate(double dRate);
  // From the first seekable source pin; E_NOTIMPL when there is none.
  HRESULT GetCurrentPosition(LONGLONG* pCurrent);
  HRESULT GetDuration(LONGLONG* pDuration);
  HRESULT GetStopPosition(LONGLONG* pStop);

  // A real-time clock for the graph's filters (SetSyncSource); off by
  // default, so renderers present samples as fast as they come.
  // VFW_E_NOT_STOPPED unless stopped.
  HRESULT UseRealtimeClock(bool on);

 private:
  FilterGraph();
  ~FilterGraph() override;
  struct Impl;
  Impl* m_impl;
};
