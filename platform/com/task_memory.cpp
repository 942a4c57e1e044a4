// Task memory: blocks handed from one side of an interface to the other and
// freed by the receiver. Any thread may allocate or free; the failure seam is
// an atomic countdown so that tests on several threads see exactly one
// failure.
#include <atomic>
#include <cstdlib>

#include "platform/com/com.h"

namespace {

// -1: off; n >= 0: n more allocations succeed, then one fails.
std::atomic<int> g_failCountdown{-1};

// True when this allocation is the one the seam makes fail.
bool SeamFailsThisAllocation() {
  int current = g_failCountdown.load(std::memory_order_relaxed);
  while (current >= 0) {
    const int next = current == 0 ? -1 : current - 1;
    if (g_failCountdown.compare_exchange_weak(current, next, std::memory_order_relaxed)) {
      return current == 0;
    }
  }
  return false;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  if (SeamFailsThisAllocation()) return nullptr;
  // A zero-byte request still gets a distinct block that CoTaskMemFree takes.
  return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

void VxFailCoTaskMemAllocAfter(int countdown) {
  g_failCountdown.store(countdown < 0 ? -1 : countdown, std::memory_order_relaxed);
}
