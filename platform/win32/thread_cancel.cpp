// The calling thread's give-way flag (see thread_cancel.h). It lives in the
// platform library, one copy per process, so the framework linked into a
// filter module and the reader in the platform see the same thread's flag.
#include "platform/win32/thread_cancel.h"

namespace {

thread_local const std::atomic<int>* t_cancelFlag = nullptr;

}  // namespace

void VxSetThreadCancelFlag(const std::atomic<int>* pending) { t_cancelFlag = pending; }

bool VxThreadCancelRequested() {
  const std::atomic<int>* pending = t_cancelFlag;
  return pending && pending->load(std::memory_order_acquire) > 0;
}
