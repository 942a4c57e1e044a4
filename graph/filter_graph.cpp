// FilterGraph (filter_graph.h): the filter list and names, direct
// connections, state changes in graph order, the event queue with the
// EC_COMPLETE count, and seeking through the sinks' upstream pins.
//
// Locks: `control` (recursive, so a filter may call back into the graph from
// a state change) serialises every control call and guards the filter list,
// the state and the time base. `events` guards the queue, the log and the
// completion count; Notify takes only it, so a worker thread that raises an
// event never waits for a controller that holds `control` while it stops
// that worker. `events` is never held while calling into a filter.
#include "graph/filter_graph.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "graph/reference_clock.h"
#include "platform/dshow/media_type.h"

namespace {

struct FilterEntry {
  ComPtr<IBaseFilter> filter;
  IUnknown* identity;  // the filter's IUnknown, valid while `filter` is held
  std::u16string name;
};

IUnknown* IdentityOf(IUnknown* object) {
  ComPtr<IUnknown> unknown;
  if (!object || FAILED(object->QueryInterface(IID_IUnknown, unknown.put_void()))) return nullptr;
  return unknown.get();  // the object stays alive through a reference held elsewhere
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (FAILED(filter->EnumPins(pinEnum.put())) || !pinEnum) return pins;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pinEnum->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) break;
    pins.push_back(pin);
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.put()))) peer = nullptr;
  return peer;
}

IUnknown* OwnerIdentityOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  ComPtr<IBaseFilter> owner;
  owner.attach(info.pFilter);
  return IdentityOf(owner.get());
}

class FilterEnumerator final : public VxComObject<IEnumFilters, IEnumFilters> {
 public:
  FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position)
      : m_filters(std::move(filters)), m_position(position) {}

  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (!ppFilter || (!pcFetched && cFilters != 1)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cFilters && m_position < m_filters.size()) {
      m_filters[m_position++].CopyTo(&ppFilter[fetched++]);
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    const size_t left = m_filters.size() - m_position;
    m_position += std::min<size_t>(cFilters, left);
    return cFilters <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new FilterEnumerator(m_filters, m_position);  // born with the caller's reference
    return S_OK;
  }

 private:
  ~FilterEnumerator() override = default;
  // An enumerator is used by one thread at a time, as COM enumerators are.
  std::vector<ComPtr<IBaseFilter>> m_filters;
  size_t m_position;
};

bool IsTerminalEvent(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

}  // namespace

struct FilterGraph::Impl {
  // Guarded by `control`.
  std::recursive_mutex control;
  std::vector<FilterEntry> filters;                // in the order they were added
  std::atomic<FILTER_STATE> state{State_Stopped};  // written under `control`, read anywhere
  ComPtr<IReferenceClock> timeBase = CreateRealtimeClock();
  bool clockToFilters = false;
  REFERENCE_TIME runStart = 0;  // the start time handed to Run
  REFERENCE_TIME pausedAt = 0;  // stream time reached when the graph paused
  unsigned generatedNames = 0;

  // Guarded by `events`.
  std::mutex events;
  std::condition_variable eventsChanged;
  std::deque<GraphEvent> queue;
  std::vector<GraphEvent> log;
  bool completionArmed = false;             // counting EC_COMPLETE for this run
  std::vector<IBaseFilter*> expectedSinks;  // no references: the graph holds them
  std::vector<IBaseFilter*> completedSinks;
  size_t anonymousCompletes = 0;  // EC_COMPLETE from senders that are not known sinks
  HRESULT completionStatus = S_OK;
  bool completeQueued = false;
  bool hasTerminal = false;
  LONG terminalCode = 0;

  // ---- topology (callers hold `control`) ----

  int IndexOfIdentity(IUnknown* identity) const {
    for (size_t i = 0; i < filters.size(); ++i) {
      if (filters[i].identity == identity) return static_cast<int>(i);
    }
    return -1;
  }

  // Downstream filters of each filter, and whether it has a connected
  // output / input pin.
  struct Links {
    std::vector<std::vector<int>> downstream;
    std::vector<bool> connectedOutput;
    std::vector<bool> connectedInput;
  };
  Links LinksOf() const {
    Links links;
    links.downstream.resize(filters.size());
    links.connectedOutput.assign(filters.size(), false);
    links.connectedInput.assign(filters.size(), false);
    for (size_t i = 0; i < filters.size(); ++i) {
      for (const ComPtr<IPin>& pin : PinsOf(filters[i].filter.get())) {
        ComPtr<IPin> peer = PeerOf(pin.get());
        if (!peer) continue;
        if (DirectionOf(pin.get()) == PINDIR_INPUT) {
          links.connectedInput[i] = true;
          continue;
        }
        links.connectedOutput[i] = true;
        const int j = IndexOfIdentity(OwnerIdentityOf(peer.get()));
        if (j >= 0 && j != static_cast<int>(i)) links.downstream[i].push_back(j);
      }
    }
    return links;
  }

  // Renderers first, then each filter once everything downstream of it is
  // listed; a filter caught in a loop (which a sane graph never has) goes
  // last, in the order it was added.
  std::vector<IBaseFilter*> DownstreamFirst() const {
    const Links links = LinksOf();
    std::vector<bool> placed(filters.size(), false);
    std::vector<IBaseFilter*> order;
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t i = 0; i < filters.size(); ++i) {
        if (placed[i]) continue;
        const auto& down = links.downstream[i];
        if (std::all_of(down.begin(), down.end(), [&](int j) { return placed[j]; })) {
          placed[i] = true;
          order.push_back(filters[i].filter.get());
          progress = true;
        }
      }
    }
    for (size_t i = 0; i < filters.size(); ++i) {
      if (!placed[i]) order.push_back(filters[i].filter.get());
    }
    return order;
  }

  // Sinks: filters with a connected input pin and no connected output pin.
  std::vector<IBaseFilter*> Sinks() const {
    const Links links = LinksOf();
    std::vector<IBaseFilter*> sinks;
    for (size_t i = 0; i < filters.size(); ++i) {
      if (links.connectedInput[i] && !links.connectedOutput[i])
        sinks.push_back(filters[i].filter.get());
    }
    return sinks;
  }

  // The IMediaSeeking of the pin upstream of each connected sink input, in
  // the order the sinks were added.
  std::vector<ComPtr<IMediaSeeking>> SeekingPins() const {
    std::vector<ComPtr<IMediaSeeking>> pins;
    for (IBaseFilter* sink : Sinks()) {
      for (const ComPtr<IPin>& pin : PinsOf(sink)) {
        if (DirectionOf(pin.get()) != PINDIR_INPUT) continue;
        ComPtr<IPin> peer = PeerOf(pin.get());
        if (!peer) continue;
        ComPtr<IMediaSeeking> seeking;
        if (FAILED(peer.As(&seeking)) || !seeking) continue;
        if (std::none_of(pins.begin(), pins.end(), [&](const auto& p) { return p == seeking; })) {
          pins.push_back(seeking);
        }
      }
    }
    return pins;
  }

  REFERENCE_TIME Now() const {
    REFERENCE_TIME now = 0;
    timeBase->GetTime(&now);
    return now;
  }

  // ---- completion (takes `events`) ----

  void ArmCompletion(std::vector<IBaseFilter*> sinks) {
    std::lock_guard<std::mutex> lock(events);
    completionArmed = true;
    expectedSinks = std::move(sinks);
    ResetCompletionLocked();
  }
  // After a seek every sink will report its end again.
  void RearmCompletion() {
    std::lock_guard<std::mutex> lock(events);
    if (completionArmed) ResetCompletionLocked();
  }
  void DisarmCompletion() {
    std::lock_guard<std::mutex> lock(events);
    completionArmed = false;
    expectedSinks.clear();
    completedSinks.clear();
    eventsChanged.notify_all();  // a WaitForCompletion learns the graph stopped
  }
  void ResetCompletionLocked() {
    completedSinks.clear();
    anonymousCompletes = 0;
    completionStatus = S_OK;
    completeQueued = false;
    hasTerminal = false;
    terminalCode = 0;
  }
  void QueueLocked(const GraphEvent& event) {
    queue.push_back(event);
    log.push_back(event);
    // The first end of a run is what WaitForCompletion reports, except that
    // an abort outranks a completion: a source that fails sends end-of-stream
    // first (so its renderer completes) and the abort just after it.
    if (IsTerminalEvent(event.code) &&
        (!hasTerminal || (event.code == EC_ERRORABORT && terminalCode == EC_COMPLETE))) {
      hasTerminal = true;
      terminalCode = event.code;
    }
    eventsChanged.notify_all();
  }

  // ---- state changes (callers hold `control`) ----

  // Seeks every source pin to where the first one stands, so that playback
  // resumes from there rather than from the position of the last seek. Its
  // result does not decide the state change: a source that cannot seek
  // still plays from where it stands.
  void SeekToCurrentPosition() {
    const auto pins = SeekingPins();
    if (pins.empty()) return;
    LONGLONG current = 0;
    if (FAILED(pins.front()->GetCurrentPosition(&current))) return;
    for (const auto& pin : pins) {
      LONGLONG start = current;
      pin->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
  }

  // Stop as Windows' and Wine's graph managers do it: a running graph is
  // paused first, every filter is stopped (renderers first), and then the
  // sources are sought to where playback stopped, so whatever they had read
  // ahead is let go and the next run starts from there.
  HRESULT StopLocked() {
    const FILTER_STATE from = state;
    const std::vector<IBaseFilter*> order = DownstreamFirst();
    if (from == State_Running) {
      for (IBaseFilter* filter : order) filter->Pause();
    }
    HRESULT result = S_OK;
    for (IBaseFilter* filter : order) {
      const HRESULT hr = filter->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state = State_Stopped;
    pausedAt = 0;
    DisarmCompletion();
    if (from != State_Stopped) SeekToCurrentPosition();
    return result;
  }

  HRESULT PauseLocked() {
    const FILTER_STATE from = state;
    if (from == State_Paused) return S_OK;
    if (from == State_Stopped) {
      SeekToCurrentPosition();
      ArmCompletion(Sinks());
    }
    const REFERENCE_TIME streamTime = from == State_Running ? Now() - runStart : 0;
    for (IBaseFilter* filter : DownstreamFirst()) {
      const HRESULT hr = filter->Pause();
      if (FAILED(hr)) {
        StopLocked();
        return hr;
      }
    }
    pausedAt = streamTime;
    state = State_Paused;
    return S_OK;
  }

  HRESULT RunLocked() {
    if (state == State_Running) return S_OK;
    if (state == State_Stopped) RETURN_IF_FAILED(PauseLocked());
    // Stream time goes on from where the pause left it.
    const REFERENCE_TIME start = Now() - pausedAt;
    for (IBaseFilter* filter : DownstreamFirst()) {
      const HRESULT hr = filter->Run(start);
      if (FAILED(hr)) {
        StopLocked();
        return hr;
      }
    }
    runStart = start;
    state = State_Running;
    return S_OK;
  }

  void DisconnectAll(IBaseFilter* filter) {
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
      if (ComPtr<IPin> peer = PeerOf(pin.get())) {
        peer->Disconnect();
        pin->Disconnect();
      }
    }
  }

  std::u16string UniqueName(LPCWSTR asked, bool* renamed) {
    auto taken = [&](const std::u16string& name) {
      return std::any_of(filters.begin(), filters.end(),
                         [&](const FilterEntry& e) { return e.name == name; });
    };
    *renamed = false;
    std::u16string base = asked ? std::u16string(asked) : std::u16string();
    if (base.empty()) {
      for (;;) {
        std::u16string name = u"Filter " + Number(++generatedNames);
        if (!taken(name)) return name;
      }
    }
    if (!taken(base)) return base;
    *renamed = true;
    for (unsigned n = 1;; ++n) {
      std::u16string name = base + u" " + Number(n);
      if (!taken(name)) return name;
    }
  }
  static std::u16string Number(unsigned n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return std::u16string(digits.begin(), digits.end());
  }
};

ComPtr<FilterGraph> FilterGraph::Create() {
  ComPtr<FilterGraph> graph;
  graph.attach(new FilterGraph());
  return graph;
}

FilterGraph::FilterGraph() : m_impl(new Impl()) {}

// The graph goes away with its filters: stopped (so no worker is left
// running), disconnected (pins hold references on each other's filters, so
// connected filters would keep each other alive) and told to leave.
FilterGraph::~FilterGraph() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_impl->control);
    m_impl->StopLocked();
    for (const FilterEntry& entry : m_impl->filters) m_impl->DisconnectAll(entry.filter.get());
    for (const FilterEntry& entry : m_impl->filters) {
      if (m_impl->clockToFilters) entry.filter->SetSyncSource(nullptr);
      entry.filter->JoinFilterGraph(nullptr, nullptr);
    }
    m_impl->filters.clear();
  }
  delete m_impl;
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  IUnknown* identity = IdentityOf(pFilter);
  if (!identity) return E_NOINTERFACE;
  if (m_impl->IndexOfIdentity(identity) >= 0) return E_INVALIDARG;  // already in this graph
  bool renamed = false;
  std::u16string name = m_impl->UniqueName(pName, &renamed);
  ComPtr<IBaseFilter> held(pFilter);
  RETURN_IF_FAILED(pFilter->JoinFilterGraph(this, name.c_str()));
  if (m_impl->clockToFilters) pFilter->SetSyncSource(m_impl->timeBase.get());
  m_impl->filters.push_back(FilterEntry{held, identity, std::move(name)});
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  const int index = m_impl->IndexOfIdentity(IdentityOf(pFilter));
  if (index < 0) return VFW_E_NOT_FOUND;
  ComPtr<IBaseFilter> leaving = m_impl->filters[index].filter;
  m_impl->filters.erase(m_impl->filters.begin() + index);
  m_impl->DisconnectAll(leaving.get());
  if (m_impl->clockToFilters) leaving->SetSyncSource(nullptr);
  leaving->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> snapshot;
  {
    std::lock_guard<std::recursive_mutex> lock(m_impl->control);
    for (const FilterEntry& entry : m_impl->filters) snapshot.push_back(entry.filter);
  }
  *ppEnum = new FilterEnumerator(std::move(snapshot), 0);  // born with the caller's reference
  return S_OK;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  for (const FilterEntry& entry : m_impl->filters) {
    if (entry.name == pName) return entry.filter.CopyTo(ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  return ppinOut->Connect(ppinIn, pmt);
}

// Breaks the connection of `ppin` and makes it again with the same type.
STDMETHODIMP FilterGraph::Reconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer = PeerOf(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  CMediaType type;
  RETURN_IF_FAILED(ppin->ConnectionMediaType(&type));
  ComPtr<IPin> out(ppin);
  ComPtr<IPin> in = peer;
  if (DirectionOf(ppin) == PINDIR_INPUT) std::swap(out, in);
  out->Disconnect();
  in->Disconnect();
  return out->Connect(in.get(), &type);
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  return ppin->Disconnect();
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() { return UseRealtimeClock(true); }

STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(m_impl->events);
  if (EventCode != EC_COMPLETE) {
    m_impl->QueueLocked(GraphEvent{EventCode, EventParam1, EventParam2});
    return S_OK;
  }
  // A renderer's EC_COMPLETE names the renderer (param2); the application
  // hears one EC_COMPLETE once every sink has ended. One that comes while
  // no run is counted (stopped graph) or after the count is full is stale.
  if (!m_impl->completionArmed || m_impl->completeQueued) return S_OK;
  auto* sender = reinterpret_cast<IBaseFilter*>(EventParam2);
  auto& expected = m_impl->expectedSinks;
  auto& completed = m_impl->completedSinks;
  if (sender && std::find(expected.begin(), expected.end(), sender) != expected.end()) {
    if (std::find(completed.begin(), completed.end(), sender) != completed.end()) return S_OK;
    completed.push_back(sender);
  } else {
    ++m_impl->anonymousCompletes;
  }
  if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(m_impl->completionStatus)) {
    m_impl->completionStatus = static_cast<HRESULT>(EventParam1);
  }
  if (completed.size() + m_impl->anonymousCompletes >= expected.size()) {
    m_impl->completeQueued = true;
    m_impl->QueueLocked(GraphEvent{EC_COMPLETE, m_impl->completionStatus, 0});
  }
  return S_OK;
}

HRESULT FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  return m_impl->RunLocked();
}

HRESULT FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  return m_impl->PauseLocked();
}

HRESULT FilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  return m_impl->StopLocked();
}

FILTER_STATE FilterGraph::State() { return m_impl->state.load(); }

HRESULT FilterGraph::WaitForCompletion(std::chrono::milliseconds timeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  std::unique_lock<std::mutex> lock(m_impl->events);
  const bool done = m_impl->eventsChanged.wait_for(
      lock, timeout, [&] { return m_impl->hasTerminal || m_impl->state.load() == State_Stopped; });
  if (m_impl->hasTerminal) {
    *pEvCode = m_impl->terminalCode;
    return S_OK;
  }
  return done ? VFW_E_WRONG_STATE : E_ABORT;
}

bool FilterGraph::GetEvent(GraphEvent* event, std::chrono::milliseconds timeout) {
  if (!event) return false;
  std::unique_lock<std::mutex> lock(m_impl->events);
  if (!m_impl->eventsChanged.wait_for(lock, timeout, [&] { return !m_impl->queue.empty(); })) {
    return false;
  }
  *event = m_impl->queue.front();
  m_impl->queue.pop_front();
  return true;
}

std::vector<GraphEvent> FilterGraph::EventLog() {
  std::lock_guard<std::mutex> lock(m_impl->events);
  return m_impl->log;
}

HRESULT FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                  DWORD dwStopFlags) {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  const auto pins = m_impl->SeekingPins();
  if (pins.empty()) return E_NOTIMPL;
  const bool moveStart = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != 0;
  const bool rebaseTime = moveStart && m_impl->state == State_Running;
  if (rebaseTime) {
    for (IBaseFilter* filter : m_impl->DownstreamFirst()) filter->Pause();
  }
  // Counted again from here: every sink ends once more after the restart.
  // Before the fan-out, not after it: a pin restarted early may reach its
  // end while later pins are still being seeked, and that end must count.
  // (An end delivered at the very moment of the seek may still be counted
  // for the new run; the sink cannot tell the graph which run it ended.)
  m_impl->RearmCompletion();
  HRESULT result = S_OK;
  for (const auto& pin : pins) {
    // Each pin gets the caller's values afresh, whatever an earlier pin did.
    LONGLONG current = pCurrent ? *pCurrent : 0;
    LONGLONG stop = pStop ? *pStop : 0;
    const HRESULT hr = pin->SetPositions(pCurrent ? &current : nullptr, dwCurrentFlags,
                                         pStop ? &stop : nullptr, dwStopFlags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (moveStart) m_impl->pausedAt = 0;
  if (rebaseTime) {
    const REFERENCE_TIME start = m_impl->Now();
    for (IBaseFilter* filter : m_impl->DownstreamFirst()) filter->Run(start);
    m_impl->runStart = start;
  }
  return result;
}

HRESULT FilterGraph::SetRate(double dRate) {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  const auto pins = m_impl->SeekingPins();
  if (pins.empty()) return E_NOTIMPL;
  m_impl->RearmCompletion();
  HRESULT result = S_OK;
  for (const auto& pin : pins) {
    const HRESULT hr = pin->SetRate(dRate);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  const auto pins = m_impl->SeekingPins();
  if (pins.empty()) return E_NOTIMPL;
  return pins.front()->GetCurrentPosition(pCurrent);
}

HRESULT FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  const auto pins = m_impl->SeekingPins();
  if (pins.empty()) return E_NOTIMPL;
  return pins.front()->GetDuration(pDuration);
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  const auto pins = m_impl->SeekingPins();
  if (pins.empty()) return E_NOTIMPL;
  return pins.front()->GetStopPosition(pStop);
}

HRESULT FilterGraph::UseRealtimeClock(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_impl->control);
  if (m_impl->state != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT result = S_OK;
  for (const FilterEntry& entry : m_impl->filters) {
    const HRESULT hr = entry.filter->SetSyncSource(on ? m_impl->timeBase.get() : nullptr);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_impl->clockToFilters = on;
  return result;
}
