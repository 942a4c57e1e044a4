// CBasePin: IPin's connection protocol, media-type negotiation and pin
// information. Connection calls arrive on application or graph threads and
// run under the filter's state lock; the connection type has its own lock
// (m_csConnectionType) because a worker replaces it during a format change.
#include "platform/dshow/base_pin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/enumerators.h"

namespace {

// A refusal of a proposed type by CheckMediaType becomes the one code that
// says so; other failures (no memory, a broken peer) pass through.
HRESULT TypeRefusal(HRESULT hr) {
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

}  // namespace

CBasePin::CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_name(pName ? pName : TEXT("")),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) {
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
  return static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
  return static_cast<IBaseFilter*>(m_pFilter)->Release();
}

BOOL CBasePin::IsConnected() const {
  return m_bConnected.load(std::memory_order_acquire) ? TRUE : FALSE;
}

ComPtr<IPin> CBasePin::GetConnected() const {
  CAutoLock lock(&m_csConnectionType);
  return m_Connected;
}

void CBasePin::SetConnected(IPin* pPin) {
  ComPtr<IPin> peer(pPin);
  {
    CAutoLock lock(&m_csConnectionType);
    m_Connected.swap(peer);
    m_bConnected.store(m_Connected.get() != nullptr, std::memory_order_release);
  }
}

// Connect, the output side of the protocol:
//  1. refuse when connected, or when the filter is not stopped;
//  2. AgreeMediaType: a fully specified type alone, else the receiver's
//     types and then this pin's own (TryMediaTypes);
//  3. for each candidate, AttemptConnection: CheckConnect, CheckMediaType
//     (exactly S_OK), SetMediaType, the receiver's ReceiveConnection and
//     CompleteConnect; any failure undoes the attempt (BreakConnect,
//     m_Connected cleared) before the next candidate.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (!pmt) return AgreeMediaType(pReceivePin, nullptr);
  HRESULT hrCopy = S_OK;
  const CMediaType proposed(*pmt, &hrCopy);
  RETURN_IF_FAILED(hrCopy);
  return AgreeMediaType(pReceivePin, &proposed);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  m_pLock->AssertHeld();
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    const bool receiverTypes = (pass == 0) != m_bTryMyTypesFirst;
    ComPtr<IEnumMediaTypes> types;
    const HRESULT hrEnum =
        receiverTypes ? pReceivePin->EnumMediaTypes(types.put()) : EnumMediaTypes(types.put());
    if (FAILED(hrEnum) || !types) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types.get());
    if (SUCCEEDED(hr)) return S_OK;
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) hrFailure = hr;
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  m_pLock->AssertHeld();
  RETURN_IF_FAILED(pEnum->Reset());
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) {
      if (next) DeleteMediaType(next);
      return hrFailure;
    }
    HRESULT hrCopy = S_OK;
    const CMediaType candidate(*next, &hrCopy);
    DeleteMediaType(next);
    if (FAILED(hrCopy)) return hrCopy;
    if (pmt && !candidate.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return hr;
    // A plain refusal says nothing new; a specific failure (the receiver
    // already connected, no memory) is worth reporting if nothing works.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != E_FAIL && hr != E_INVALIDARG) hrFailure = hr;
  }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  m_pLock->AssertHeld();
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    SetConnected(pReceivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The receiver took the connection; it must let go of it too.
        pReceivePin->Disconnect();
      }
    }
  } else {
    hr = TypeRefusal(hr);
  }
  BreakConnect();
  SetConnected(nullptr);
  return hr;
}

// ReceiveConnection, the input side: the connector proposes one type; it is
// taken only when CheckMediaType gives exactly S_OK.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  HRESULT hrCopy = S_OK;
  const CMediaType proposed(*pmt, &hrCopy);
  if (FAILED(hrCopy)) {
    BreakConnect();
    return hrCopy;
  }
  hr = CheckMediaType(&proposed);
  if (hr != S_OK) {
    BreakConnect();
    return TypeRefusal(hr);
  }
  SetConnected(pConnector);
  hr = SetMediaType(&proposed);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  SetConnected(nullptr);
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  m_pLock->AssertHeld();
  if (!IsConnected()) return S_FALSE;
  RETURN_IF_FAILED(BreakConnect());
  SetConnected(nullptr);
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  const ComPtr<IPin> peer = GetConnected();
  peer.CopyTo(pPin);
  return peer ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(&m_csConnectionType);
  if (!m_Connected) {
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  GetInterface(static_cast<IBaseFilter*>(m_pFilter), reinterpret_cast<void**>(&pInfo->pFilter));
  pInfo->dir = m_dir;
  const size_t n = std::min(m_name.size(), static_cast<size_t>(MAX_PIN_NAME - 1));
  std::copy_n(m_name.data(), n, pInfo->achName);
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  const size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_name.c_str(), bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  HRESULT hrCopy = S_OK;
  const CMediaType proposed(*pmt, &hrCopy);
  if (FAILED(hrCopy)) return S_FALSE;
  return CheckMediaType(&proposed) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  if (!pEnum) return E_OUTOFMEMORY;
  return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(&m_csConnectionType);
  if (pmt == &m_mt) return S_OK;
  return m_mt.Set(*pmt);
}

HRESULT CBasePin::CopyConnectionType(CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(&m_csConnectionType);
  return pmt->Set(m_mt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  m_pLock->AssertHeld();
  PIN_DIRECTION dir = PINDIR_INPUT;
  RETURN_IF_FAILED(pPin->QueryDirection(&dir));
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* /*pMediaType*/) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }
