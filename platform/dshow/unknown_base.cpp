// CBaseObject and CUnknown: the live-object count that DllCanUnloadNow reads,
// and reference counting with interface lookup for every framework object.
// Called from any thread; the counts are atomic.
#include "platform/dshow/unknown_base.h"

namespace {
// Every framework object alive in this module. A module answers
// DllCanUnloadNow from it, so it must never miss an object or count one twice.
std::atomic<LONG> g_cActiveObjects{0};
}  // namespace

CBaseObject::CBaseObject(LPCSTR pName) : m_pName(pName) { ++g_cActiveObjects; }

CBaseObject::~CBaseObject() { --g_cActiveObjects; }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects.load(); }

CUnknown::CUnknown(LPCSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : &m_nonDelegating) {}

CUnknown::CUnknown(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(NonDelegatingUnknown(), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG count = --m_cRef;
  if (count == 0) {
    // A destructor that takes and drops a reference to itself (through a
    // QueryInterface on the way out, say) must not delete the object twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

STDMETHODIMP CUnknown::NonDelegatingShim::QueryInterface(REFIID riid, void** ppv) {
  return m_pObject->NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingShim::AddRef() {
  return m_pObject->NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingShim::Release() {
  return m_pObject->NonDelegatingRelease();
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
