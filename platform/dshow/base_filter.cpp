// CBaseFilter's state machine, graph links and registration, and CSource's
// pin list. Application and graph threads call in here under the state
// lock; the streaming threads only reach NotifyEvent, which takes no lock.
#include "platform/dshow/base_filter.h"

#include <algorithm>
#include <new>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/dshow/base_pin.h"
#include "platform/dshow/enumerators.h"
#include "platform/dshow/source_stream.h"

namespace {

// One-shot flag set by VxFailNextAddPin; AddPin reads and clears it in a single exchange, so one
// request fails one call even when several threads add pins.
std::atomic<bool> g_failNextAddPin{false};

// Copies a name into a fixed record field, cut to fit and always ended.
void CopyName(const std::basic_string<WCHAR>& name, WCHAR* out, size_t capacity) {
  // One slot is kept for the terminator: with a capacity of 4, "Video" is stored as "Vid" and
  // out[3] is 0. The capacity must be at least 1, since capacity - 1 would wrap around at 0.
  const size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.data(), n, out);
  out[n] = 0;
}

// Reads a pin identifier of the form "1", "2", ...; -1 for anything else.
int ParsePinNumber(LPCWSTR id) {
  if (!id || !*id) return -1;
  int64_t value = 0;
  for (const WCHAR* p = id; *p; ++p) {
    if (*p < u'0' || *p > u'9') return -1;
    value = value * 10 + (*p - u'0');
    // Checking after each digit keeps value within int range before the next multiplication, so
    // the 64-bit arithmetic cannot overflow however long the text is. "12" goes 1, then 12;
    // "2147483648" is refused at its last digit.
    if (value > 0x7FFFFFFF) return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

void VxFailNextAddPin() { g_failNextAddPin = true; }

// --- CBaseFilter ----------------------------------------------------------

CBaseFilter::CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// The result pointer is ignored and never written, so callers must set their HRESULT before
// constructing.
CBaseFilter::CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() = default;

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
      IsEqualIID(riid, IID_IPersist)) {
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMovieSetup)) {
    return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// The state becomes stopped even when a pin fails; the first failure is what the caller gets. The
// state lock must allow re-entry, because CSource's GetPinCount and GetPin take the same lock
// again.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    // Every connected pin is told, even after one fails, so that no worker
    // is left running behind a stopped filter.
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hrPin = pin->Inactive();
      if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Pins are activated while m_State still reads stopped, and the state changes only after all of
// them succeed. From running, no pin is called and only the state changes.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      // If pin 2 fails, pins 0 and 1 get Inactive but pin 2 does not, so a failing Active has to
      // undo its own partial work.
      if (FAILED(hr)) {
        // Leave the filter as it was: stopped, with no pin active.
        for (int j = 0; j < i; ++j) {
          CBasePin* started = GetPin(j);
          if (started && started->IsConnected()) started->Inactive();
        }
        return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  // Pause takes the same lock again and leaves the state paused, so control falls into the next
  // block and the pins are run in this same call.
  if (m_State == State_Stopped) RETURN_IF_FAILED(Pause());
  if (m_State == State_Paused) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      // A failure here returns with the state still paused.
      RETURN_IF_FAILED(pin->Run(tStart));
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is unused and no lock is taken: the atomic state is read at once, so a call made
// during a transition on another thread sees the old state.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  m_pClock = ComPtr<IReferenceClock>(pClock);
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  return m_pClock.CopyTo(pClock);
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
  if (!pEnum) return E_OUTOFMEMORY;
  return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  CAutoLock lock(m_pLock);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (!pin) continue;
    LPWSTR pinId = nullptr;
    // A pin that cannot give its identifier is skipped, so the search goes on to the others.
    if (FAILED(pin->QueryId(&pinId)) || !pinId) continue;
    const bool same = std::basic_string_view<WCHAR>(pinId) == std::basic_string_view<WCHAR>(Id);
    // QueryId allocates a new string for each pin, so it is freed before the result is acted on,
    // match or not.
    CoTaskMemFree(pinId);
    if (same) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(m_pLock);
  CopyName(m_name, pInfo->achName, MAX_FILTER_NAME);
  // m_pGraph carries no reference, so a temporary ComPtr is used to hand out one that the caller
  // must release.
  return ComPtr<IFilterGraph>(m_pGraph).CopyTo(&pInfo->pGraph);
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // The name first: a name that cannot be copied leaves the filter as it was.
  std::basic_string<WCHAR> name;
  RETURN_IF_FAILED(VxNoThrow([&] {
    if (pName) name = pName;
    return S_OK;
  }));
  m_pGraph = pGraph;
  ComPtr<IMediaEventSink> sink;
  // A graph without an event sink can still be joined; NotifyEvent then answers E_NOTIMPL. A null
  // graph, passed when the filter leaves, clears both links.
  if (pGraph && FAILED(pGraph->QueryInterface(IID_IMediaEventSink, sink.put_void()))) {
    sink = nullptr;
  }
  // The graph holds the filter; a reference back would keep both alive, so
  // the filter keeps the sink without one.
  m_pSink = sink.get();
  // Swapping cannot fail, so nothing after the graph links are set can leave the join half done. A
  // null pName leaves the name empty.
  m_name.swap(name);
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (!pVendorInfo) return E_POINTER;
  *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  ComPtr<IFilterMapper2> mapper;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper2, mapper.put_void()));
  REGFILTER2 rf2{};
  // Version 1 selects the cPins and rgPins form of the record, which takes the setup data's
  // REGFILTERPINS array as it is.
  rf2.dwVersion = 1;
  rf2.dwMerit = setup->dwMerit;
  rf2.cPins = setup->nPins;
  rf2.rgPins = setup->lpPin;
  return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr,
                                &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  ComPtr<IFilterMapper2> mapper;
  RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper2, mapper.put_void()));
  // The category and class ID must match those Register used, or the entry would not be found.
  const HRESULT hr =
      mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
  // Removing a registration that is not there leaves what was asked for.
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* rtStream) {
  if (!rtStream) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  RETURN_IF_FAILED(m_pClock->GetTime(&now));
  *rtStream = now - m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // The pointer is loaded once, so the one tested is the one called even if JoinFilterGraph
  // changes it meanwhile. Taking the state lock here would block a worker for as long as Stop
  // holds it.
  IMediaEventSink* sink = m_pSink.load();
  if (!sink) return E_NOTIMPL;
  // A completion says which filter completed, as the graph counts them.
  if (EventCode == EC_COMPLETE) {
    // This replaces whatever the caller passed. The cast matters because the filter has several
    // bases, whose addresses can differ.
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  }
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// --- CSource --------------------------------------------------------------

CSource::CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

// The lock member is not yet constructed when its address is passed; this works because the
// CBaseFilter constructor only stores the pointer.
CSource::CSource(LPCSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::~CSource() {
  // A filter released while streaming would otherwise delete pins whose
  // workers are still running.
  if (!IsStopped()) Stop();
  for (;;) {
    CSourceStream* pin = nullptr;
    {
      CAutoLock lock(&m_cStateLock);
      if (m_paStreams.empty()) break;
      pin = m_paStreams.back();
      m_paStreams.pop_back();
    }
    delete pin;  // its destructor's RemovePin finds it gone already
  }
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<size_t>(n)];
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  const int number = ParsePinNumber(Id);
  CAutoLock lock(&m_cStateLock);
  // "1" names position 0, and "0" or malformed text finds nothing. Identifiers follow list
  // positions, so removing a pin renumbers those after it.
  CBasePin* pin = number >= 1 ? GetPin(number - 1) : nullptr;
  if (!pin) return VFW_E_NOT_FOUND;
  return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  if (g_failNextAddPin.exchange(false)) return E_OUTOFMEMORY;
  try {
    // A push_back that throws leaves the list unchanged, and the pin version then stays the same
    // too.
    m_paStreams.push_back(pStream);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  IncrementPinVersion();
  return S_OK;
}

// Only the list entry goes; the pin itself is not deleted.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  IncrementPinVersion();
  return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (size_t i = 0; i < m_paStreams.size(); ++i) {
    // The comparison is between IPin addresses, since a stream object's own address may differ
    // from that of its IPin base. The result is one less than the number FindPin accepts.
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return static_cast<int>(i);
  }
  return -1;
}
