// A minimal in-process server for the activation tests: one class whose
// objects count themselves, so a test can watch CoFreeUnusedLibraries keep
// the module while an object lives and unload it afterwards.
#include <atomic>
#include <new>

#include "platform/com/unknown.h"

namespace {

// {6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}
constexpr GUID kTestClass = {
    0x6F1C2D3E, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// The constructors of both classes raise it and their destructors lower it, so a factory somebody
// still holds keeps the module loaded just as an object does.
std::atomic<LONG> g_live{0};   // atomic: objects and factories alive
std::atomic<LONG> g_locks{0};  // atomic: LockServer count

// Starts with one reference, which belongs to whoever created it, and deletes itself when the last
// one goes.
class TestObject final : public IUnknown {
 public:
  TestObject() { ++g_live; }
  ~TestObject() { --g_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_ref is gone once the object has deleted itself.
    const LONG left = --m_ref;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<LONG> m_ref{1};
};

class TestFactory final : public IClassFactory {
 public:
  TestFactory() { ++g_live; }
  ~TestFactory() { --g_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --m_ref;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) TestObject;
    if (!object) return E_OUTOFMEMORY;
    // On success the query adds the caller's reference (1 to 2) and the Release below drops the
    // creator's (2 to 1). If riid is refused, that Release takes the count from 1 to 0 and frees
    // the object, so neither path needs its own cleanup.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    // Calls must balance, since DllCanUnloadNow looks for exactly zero.
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  std::atomic<LONG> m_ref{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,
                                                                            REFIID riid,
                                                                            void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, kTestClass)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) TestFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // Drops the creator's reference, leaving only the one the query gave out; after a refused riid
  // this deletes the factory and g_live falls back.
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // One living object, one living factory or one outstanding server lock is enough to answer
  // S_FALSE.
  return g_live.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}
