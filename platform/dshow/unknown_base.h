// CBaseObject and CUnknown: the object base of every framework object. Each
// CBaseObject counts itself in the module's live-object count, which
// DllCanUnloadNow reads. CUnknown gives reference counting and interface
// lookup, owned either by itself or by an outer unknown.
//
// Every object has a non-delegating IUnknown (NonDelegatingUnknown()); when
// the object is not aggregated, its owner is that same unknown, so the three
// IUnknown methods of any interface reach NonDelegatingQueryInterface,
// NonDelegatingAddRef and NonDelegatingRelease.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};

class CBaseObject {
 public:
  explicit CBaseObject(LPCSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  // Framework objects of this module alive right now.
  static LONG ObjectsActive();

 private:
  LPCSTR m_pName;  // debug name, not owned
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CUnknown();

  // Answers IID_IUnknown with the non-delegating unknown, else E_NOINTERFACE.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // Deletes the object when the count reaches 0.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // The unknown that the IUnknown methods of this object's interfaces go to.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's own IUnknown, whose methods are the non-delegating ones.
  LPUNKNOWN NonDelegatingUnknown() { return &m_nonDelegating; }

 protected:
  std::atomic<LONG> m_cRef{0};  // atomic: counted from any thread

 private:
  // An IUnknown whose methods call the non-delegating ones of the object.
  class NonDelegatingShim final : public IUnknown {
   public:
    explicit NonDelegatingShim(CUnknown* object) : m_pObject(object) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   private:
    CUnknown* m_pObject;
  };

  NonDelegatingShim m_nonDelegating{this};
  LPUNKNOWN m_pUnknown;  // the owner: the outer unknown, or &m_nonDelegating
};

// Stores `pUnk` in *ppv with a reference added; E_POINTER for a null ppv.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown methods of an interface implemented by a CUnknown-derived
// class: they go to the owner.
#define DECLARE_IUNKNOWN                                                  \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {         \
    return GetOwner()->QueryInterface(riid, ppv);                         \
  }                                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
