// The class factory, DllGetClassObject, DllCanUnloadNow and DllEntryPoint of
// the framework's module support.
#include "platform/dshow/class_factory.h"

#include <atomic>
#include <new>

#include "platform/com/exception_barrier.h"
#include "platform/win32/module_path.h"

HINSTANCE g_hInst = nullptr;
OSVERSIONINFOW g_osInfo{};

namespace {
std::atomic<LONG> g_cServerLocks{0};  // atomic: LockServer count of this module
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CUnknown("Class factory", nullptr), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IClassFactory))
    return GetInterface(static_cast<IClassFactory*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can hand its outer object only its inner IUnknown.
  if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  // A constructor that throws (a name, a pin list) has freed its object.
  CUnknown* object = nullptr;
  const HRESULT hrNew = VxNoThrow([&] {
    object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    return S_OK;
  });
  if (FAILED(hrNew)) return hrNew;
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // Hold the object across the query so that a refused interface still
  // frees it.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    ++g_cServerLocks;
  } else {
    --g_cServerLocks;
  }
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return g_cServerLocks.load() > 0 ? TRUE : FALSE; }

HRESULT VxDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pTemplate = &g_Templates[i];
    if (!pTemplate->IsClassID(rClsID)) continue;
    auto* factory = new (std::nothrow) CClassFactory(pTemplate);
    if (!factory) return E_OUTOFMEMORY;
    factory->NonDelegatingAddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT VxDllCanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      g_hInst = hInstance;
      DisableThreadLibraryCalls(hInstance);
      g_osInfo = OSVERSIONINFOW{};
      g_osInfo.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      GetVersionExW(&g_osInfo);
      for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

#ifndef _WIN32
// This platform's loader sends no DllMain notifications: a module's load and
// unload hooks stand in for process attach and detach. A program that links
// the framework without being a module has no DllMain, and nothing is sent.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, ULONG ulReason, LPVOID pv)
    __attribute__((weak));

namespace {

HINSTANCE ThisModule() {
  return VxModuleFromAddress(reinterpret_cast<const void*>(&DllEntryPoint));
}

__attribute__((constructor)) void OnModuleLoad() {
  if (DllMain) DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnModuleUnload() {
  if (DllMain) DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
#endif
