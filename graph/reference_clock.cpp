// The real-time clock behind FilterGraph::UseRealtimeClock (see
// reference_clock.h).
#include "graph/reference_clock.h"

#include <chrono>

#include "platform/com/com_object.h"

namespace {

// Each GetTime call samples the steady clock afresh and nothing is kept between calls, so the
// times compare only with one another, not with the time of day.
class RealtimeClock final : public VxComObject<IReferenceClock, IReferenceClock> {
 public:
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    // Whole 100 ns units, the remainder dropped: 1,250 ns gives 12, so two close reads may return
    // equal times.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    *pTime = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                          DWORD_PTR* pdwAdviseCookie) override {
    // The cookie is optional; zeroing it leaves no stale value beside the failure.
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
  ~RealtimeClock() override = default;
};

}  // namespace

ComPtr<IReferenceClock> CreateRealtimeClock() {
  ComPtr<IReferenceClock> clock;
  // attach takes over the new object's first reference without adding another.
  clock.attach(new RealtimeClock());
  return clock;
}
