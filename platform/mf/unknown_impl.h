// VxMFUnknown: IUnknown for the platform's own Media Foundation objects
// (attribute stores, media types, buffers, samples). Each is one object with
// one chain of interfaces, counted with VxRefCount and deleted at its last
// Release.
//
// Usage: derive from VxMFUnknown<Base, Interface...>, where Base is what the
// object would otherwise derive from (the interface itself, or
// MFAttributesImpl<interface>) and the Interfaces are those QueryInterface
// answers besides IUnknown, the first being the one it hands out:
//
//   class Sample final : public VxMFUnknown<MFAttributesImpl<IMFSample>, IMFSample,
//                                           IMFAttributes> { ... };
//
// Any thread may call any method.
#pragma once

#include "platform/com/com.h"
#include "platform/mf/ref_count.h"

template <class Base, class Interface, class... OtherInterfaces>
class VxMFUnknown : public Base {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceIdOf<Interface>::value()) ||
        (IsEqualIID(riid, InterfaceIdOf<OtherInterfaces>::value()) || ...)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Increment(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = m_refs.Decrement();
    if (refs == 0) delete this;
    return refs;
  }

 protected:
  VxMFUnknown() = default;
  // Virtual, so that Release deletes the whole object it belongs to.
  virtual ~VxMFUnknown() = default;

 private:
  VxRefCount m_refs;
};
