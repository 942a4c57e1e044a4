// VxComObject: the one IUnknown for the platform's, graph's and tools' own
// COM objects (everything that is not a framework CUnknown): reference
// counting and a QueryInterface that answers each listed interface with
// its own cast. An object is born with one reference, which its creator
// adopts (ComPtr::attach), and is deleted at its last Release.
//
// Usage: derive from VxComObject<Base, Interface...>. Base is what the
// object would otherwise derive from: the interface itself, a base that
// implements part of it (MFAttributesImpl<IMFSample>), or, for an object
// with several unrelated interfaces, VxInterfaces<I1, I2>. The Interfaces
// are those QueryInterface answers besides IUnknown; the first is the one
// IUnknown is answered with, the object's identity.
//
//   class FilterGraph final
//       : public VxComObject<VxInterfaces<IFilterGraph, IMediaEventSink>, IFilterGraph,
//                            IMediaEventSink> { ... };
//
// Any thread may call any of the three methods.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

// Derives from every interface of an object with more than one chain.
template <class... Interfaces>
struct VxInterfaces : Interfaces... {
 protected:
  ~VxInterfaces() = default;
};

template <class Base, class Interface, class... OtherInterfaces>
class VxComObject : public Base {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<Interface*>(this);
    } else if (!(Answer<Interface>(riid, ppv) || (Answer<OtherInterfaces>(riid, ppv) || ...))) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (refs == 0) {
      // A destructor that takes and drops a reference to its own object
      // (a graph whose filters call back while it lets go of them) must not
      // bring the count to zero a second time.
      m_refs.store(1, std::memory_order_relaxed);
      delete this;
    }
    return refs;
  }

 protected:
  VxComObject() = default;
  VxComObject(const VxComObject&) = delete;
  VxComObject& operator=(const VxComObject&) = delete;
  // Virtual, so that Release deletes the whole object it belongs to.
  virtual ~VxComObject() = default;

 private:
  template <class I>
  bool Answer(REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, InterfaceIdOf<I>::value())) return false;
    *ppv = static_cast<I*>(this);
    return true;
  }

  std::atomic<ULONG> m_refs{1};  // atomic: counted from any thread
};
