// IUnknown and IClassFactory: the root of every interface in the system.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  // Interfaces are released, never deleted through the interface.
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
VX_INTERFACE_IID(IUnknown, IID_IUnknown);

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};
VX_INTERFACE_IID(IClassFactory, IID_IClassFactory);

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

 protected:
  ~IPersist() = default;
};
VX_INTERFACE_IID(IPersist, IID_IPersist);

// Only named by IFilterMapper2::RegisterFilter / EnumMatchingFilters; the
// platform hands out no monikers of its own beyond what the mapper needs.
struct IMoniker : IUnknown {
 protected:
  ~IMoniker() = default;
};
VX_INTERFACE_IID(IMoniker, IID_IMoniker);

struct IEnumMoniker : IUnknown {
  STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

 protected:
  ~IEnumMoniker() = default;
};
VX_INTERFACE_IID(IEnumMoniker, IID_IEnumMoniker);
