// The real-time clock behind FilterGraph::UseRealtimeClock (see
// reference_clock.h).
#include "graph/reference_clock.h"

#include <atomic>
#include <chrono>

namespace {

class RealtimeClock final : public IReferenceClock {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IReferenceClock)) {
      *ppv = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    *pTime = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                          DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                              DWORD_PTR* pdwAdviseCookie) override {
    if (pdwAdviseCookie) *pdwAdviseCookie = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  ~RealtimeClock() = default;
  std::atomic<ULONG> m_cRef{0};  // atomic: counted from any thread
};

}  // namespace

ComPtr<IReferenceClock> CreateRealtimeClock() {
  return ComPtr<IReferenceClock>(new RealtimeClock());
}
