// VxMutex: a plain (not recursive) lock that clang's thread-safety analysis
// knows (thread_annotations.h), for platform code whose lock needs neither
// recursion nor a spin: std::mutex with the capability annotations and an
// owner, so that a function that must be called with it held can check that
// in debug builds (AssertHeld). VxMutexLock is its scope guard.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "platform/win32/thread_annotations.h"

// The lock's own workings (a mutex and its owner) are not analysed; what its
// methods promise is in their annotations.
class CAPABILITY("mutex") VxMutex {
 public:
  VxMutex() = default;
  VxMutex(const VxMutex&) = delete;
  VxMutex& operator=(const VxMutex&) = delete;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }
  bool IsOwnedByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // At the top of a function that must be called with this lock held.
  void AssertHeld() const ASSERT_CAPABILITY(this) { assert(IsOwnedByCurrentThread()); }

 private:
  std::mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};  // atomic: asked from any thread
};

class SCOPED_CAPABILITY VxMutexLock {
 public:
  explicit VxMutexLock(VxMutex* lock) ACQUIRE(lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~VxMutexLock() RELEASE() { m_pLock->Unlock(); }
  VxMutexLock(const VxMutexLock&) = delete;
  VxMutexLock& operator=(const VxMutexLock&) = delete;

 private:
  VxMutex* m_pLock;
};
