// The reference count of the platform's own Media Foundation objects
// (attribute stores, media types, buffers, samples). Atomic: references are
// taken and dropped on any thread.
#pragma once

#include <atomic>

#include "platform/com/types.h"

class VxRefCount {
 public:
  ULONG Increment() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The caller deletes the object when this returns 0.
  ULONG Decrement() { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> m_refs{1};  // atomic
};
