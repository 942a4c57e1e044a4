// VxMutex: a plain (not recursive) lock that clang's thread-safety analysis
// knows (thread_annotations.h), for platform code whose lock needs no
// recursion: std::mutex with the capability annotations and an owner, so
// that a function that must be called with it held can check that in debug
// builds (AssertHeld), and waits on a condition variable that give the lock
// up and take it back as the analysis expects. VxMutexLock is its scope
// guard.
//
// Our locks of this kind are held for a queue's push or pop, never across a
// wait, yet a demuxing thread and two readers taking one for every packet
// met each other on it about once a sample, and each meeting cost a futex
// sleep and wake-up (most of a run's system calls). So Lock, finding it
// held, spins a few microseconds first (as CCritSec does, and not at all
// with one processor to run on) before it blocks.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/spin_wait.h"
#include "platform/win32/thread_annotations.h"

// The lock's own workings (a mutex and its owner) are not analysed; what its
// methods promise is in their annotations.
class CAPABILITY("mutex") VxMutex {
 public:
  VxMutex() = default;
  VxMutex(const VxMutex&) = delete;
  VxMutex& operator=(const VxMutex&) = delete;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_mutex.try_lock()) LockContended();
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

  // Waits for `changed` with this lock held, as std::condition_variable's
  // wait does: the lock is given up while waiting and held again on return,
  // and a wake-up may come without a notification, so the caller looks at
  // its condition again in a loop. WaitUntil says false once `deadline` has
  // passed.
  void Wait(std::condition_variable& changed) REQUIRES(this) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(m_mutex, std::adopt_lock);
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    changed.wait(lock);
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lock.release();
  }
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& changed,
                 const std::chrono::time_point<Clock, Duration>& deadline)
      REQUIRES(this) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lock(m_mutex, std::adopt_lock);
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    const std::cv_status status = changed.wait_until(lock, deadline);
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lock.release();
    return status == std::cv_status::no_timeout;
  }

 private:
  // About 15 µs of pauses: several times a push or pop.
  static constexpr int kSpins = 500;

  // Spins while the lock is seen held (reading only), tries whenever it
  // looks free, and blocks once the spins are spent.
  void LockContended() {
    if (SpinningPays()) {
      for (int spins = 0; spins < kSpins; ++spins) {
        if (m_owner.load(std::memory_order_relaxed) == std::thread::id() && m_mutex.try_lock())
          return;
        CpuRelax();
      }
    }
    m_mutex.lock();
  }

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
