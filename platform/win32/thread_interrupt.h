// Asking a thread to stop waiting, as CancelSynchronousIo does on Windows
// (the thread's blocking call then fails with ERROR_OPERATION_ABORTED). The
// owner of a thread that takes requests (the framework's workers) names,
// once, on that thread, its VxThreadInterrupt, and raises it while a
// request waits for the thread; a blocking wait on the thread (the media
// reader's wait for a packet) looks at it and, while it waits, is woken by
// it. Neither side holds a lock of the other's across the call: the waiter
// registers its wake-up before it takes its own lock and removes it after.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/com/hresult.h"

// What a wait that was interrupted reports.
inline constexpr HRESULT VX_E_OPERATION_ABORTED = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

class VxThreadInterrupt {
 public:
  // Any thread: one more request waits for the thread; a wait in progress
  // on it is woken.
  void Raise();
  // Any thread: a request has been taken up (or withdrawn).
  void Lower() { m_requests.fetch_sub(1, std::memory_order_acq_rel); }
  bool Requested() const { return m_requests.load(std::memory_order_acquire) > 0; }

 private:
  friend class VxInterruptibleWait;
  std::atomic<int> m_requests{0};  // atomic
  std::mutex m_wakeLock;           // guards the two below, and is held while waking
  void (*m_wake)(void*) = nullptr;
  void* m_wakeContext = nullptr;
};

// Names `interrupt` (null: none) as the calling thread's. It must outlive
// the thread's use of it; the thread clears it before it ends.
void VxSetThreadInterrupt(VxThreadInterrupt* interrupt);

// True when the calling thread has an interrupt and it is raised.
bool VxThreadInterruptRequested();

// For the length of a blocking wait on the calling thread: raising the
// thread's interrupt calls `wake(context)`, which must make the wait look
// at VxThreadInterruptRequested again. Made before the waiter takes the
// lock its wait uses, destroyed after it lets that lock go: `wake` takes
// that lock. Does nothing on a thread without an interrupt.
class VxInterruptibleWait {
 public:
  VxInterruptibleWait(void (*wake)(void*), void* context);
  ~VxInterruptibleWait();
  VxInterruptibleWait(const VxInterruptibleWait&) = delete;
  VxInterruptibleWait& operator=(const VxInterruptibleWait&) = delete;

 private:
  VxThreadInterrupt* m_interrupt;
};
