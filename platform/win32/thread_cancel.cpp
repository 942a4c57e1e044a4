// The calling thread's give-way flag (see thread_cancel.h). It lives in the
// platform library, one copy per process, so the framework linked into a
// filter module and the reader in the platform see the same thread's flag.
#include "platform/win32/thread_cancel.h"

namespace {

thread_local const std::atomic<int>* t_cancelFlag = nullptr;

// The locks a worker holds, innermost last; deeper nesting than this is not
// watched (a worker's reads hold one or two).
constexpr int kWatchedLocks = 8;
thread_local const std::atomic<int>* t_held[kWatchedLocks] = {};
thread_local int t_heldCount = 0;

}  // namespace

bool VxThreadIsWorker() { return t_cancelFlag != nullptr; }

void VxNoteLockTaken(const std::atomic<int>* outsideWaiters) {
  if (!t_cancelFlag) return;
  if (t_heldCount < kWatchedLocks) t_held[t_heldCount] = outsideWaiters;
  ++t_heldCount;
}

void VxNoteLockReleased(const std::atomic<int>* outsideWaiters) {
  if (!t_cancelFlag || t_heldCount == 0) return;
  // Locks are let go of innermost first, nearly always; find it otherwise.
  const int watched = t_heldCount < kWatchedLocks ? t_heldCount : kWatchedLocks;
  for (int i = watched - 1; i >= 0; --i) {
    if (t_held[i] != outsideWaiters) continue;
    for (int j = i; j + 1 < watched; ++j) t_held[j] = t_held[j + 1];
    break;
  }
  --t_heldCount;
}

void VxSetThreadCancelFlag(const std::atomic<int>* pending) {
  t_cancelFlag = pending;
  t_heldCount = 0;
}

bool VxThreadCancelRequested() {
  const std::atomic<int>* pending = t_cancelFlag;
  if (!pending) return false;
  if (pending->load(std::memory_order_acquire) > 0) return true;
  const int watched = t_heldCount < kWatchedLocks ? t_heldCount : kWatchedLocks;
  for (int i = 0; i < watched; ++i) {
    if (t_held[i]->load(std::memory_order_acquire) > 0) return true;
  }
  return false;
}
