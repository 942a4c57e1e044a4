// Module support of the framework: the class-factory template a module fills
// in (g_Templates, g_cTemplates), the class factory built from it, and the
// framework's halves of a module's entry points. The module exports
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer with C linkage and has each call the function here;
// its load and unload hooks call DllEntryPoint.
//
// The module lock count and the live-object count are per module (this
// library is linked statically into each one). Any thread may call.
#pragma once

#include "platform/dshow/dshow_types.h"
#include "platform/dshow/unknown_base.h"
#include "platform/win32/os_version.h"

using LPFNNewCOMObject = CUnknown*(WINAPI*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

// One class the module publishes. A plain record so that a module can fill
// its table with braces.
struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's own handle, recorded by DllEntryPoint on process attach, and
// the operating system version read then.
extern HINSTANCE g_hInst;
extern OSVERSIONINFOW g_osInfo;

// A class object bound to one template. It is a framework object, so it
// counts as alive for DllCanUnloadNow while it exists.
class CClassFactory final : public IClassFactory, public CUnknown {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_POINTER for a null ppv; E_NOINTERFACE for an outer unknown with an
  // interface other than IID_IUnknown; E_OUTOFMEMORY (or the creation
  // status, when that is a failure) for a null object; a failing status
  // deletes the new object and is returned; otherwise the object's answer
  // for riid.
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  // Raises (TRUE) or lowers (FALSE) the module's lock count.
  STDMETHODIMP LockServer(BOOL fLock) override;

  // True while LockServer(TRUE) calls outnumber LockServer(FALSE) ones.
  static BOOL IsLocked();

 private:
  const CFactoryTemplate* m_pTemplate;
};

// Process attach records the module handle, turns thread notifications off,
// reads the OS version and calls each template's m_lpfnInit(TRUE); detach
// calls them with FALSE. Returns TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// The framework's DllGetClassObject: null out pointer first; E_NOINTERFACE
// for an interface other than IID_IUnknown / IID_IClassFactory, before the
// class is looked at; a new class factory for a class in g_Templates;
// CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT VxDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
// S_FALSE while the module is locked or any framework object is alive.
HRESULT VxDllCanUnloadNow();

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates: the
// COM server entries under HKCR\CLSID\{clsid} and the filter mapper entry.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
