// CCritSec, a recursive lock as a Windows critical section is, and CAutoLock,
// its scope guard. The owner is tracked so debug code can assert "held by me"
// (AssertHeld, CritCheckIn). Both are capabilities for clang's thread-safety
// analysis (thread_annotations.h): fields name the CCritSec that guards them
// (GUARDED_BY) and functions the one they must be called with (REQUIRES).
//
// Like a critical section with a spin count, Lock spins for a short while
// when another thread holds the lock before it goes to sleep. Most of our
// locks are held for microseconds (one read and copy of a sample); putting
// the waiter to sleep and waking it again costs more than that, and when two
// streaming threads take turns on one lock for every sample, that sleep and
// wake-up took about a quarter of a long run's time. With one processor to
// run on the holder cannot run while we spin, so there Lock blocks at once.
//
// The spin adapts to how the lock is held, as glibc's adaptive mutexes do:
// a spin that ends with the lock taken keeps (or widens) the budget; one that
// runs out and blocks halves it when the hold lasted long (kFullSpinTime)
// and doubles it when it did not. A lock whose holder at times waits under it
// (a reader waiting for its demuxer while the filter's reader lock is held)
// then stops burning a whole budget on every contended Lock, while a lock
// held for microseconds keeps spinning.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/com/types.h"
#include "platform/win32/spin_wait.h"
#include "platform/win32/thread_annotations.h"

// The lock's own workings are below what the analysis can follow (a
// recursive mutex and an owner), so its four methods are not analysed; what
// they promise is in their annotations.
class CAPABILITY("mutex") CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (!m_mutex.try_lock()) LockContended();
    Taken();
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }
  bool TryLock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
    if (!m_mutex.try_lock()) return false;
    Taken();
    return true;
  }
  // True when the calling thread holds the lock.
  bool IsOwnedByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // At the top of a function that must be called with this lock held: in
  // debug builds it stops a caller that does not hold it, and it tells the
  // analysis what the function's REQUIRES already says.
  void AssertHeld() const ASSERT_CAPABILITY(this) { assert(IsOwnedByCurrentThread()); }

 private:
  // Spins while the lock is seen held (reading only, so the holder's cache
  // line is not stolen on every turn), tries again whenever it looks free,
  // and blocks once the spin budget is spent.
  void LockContended() {
    const int budget = m_spinBudget.load(std::memory_order_relaxed);
    int spins = 0;
    bool taken = false;
    for (; spins < budget && !taken; ++spins) {
      taken = m_owner.load(std::memory_order_relaxed) == std::thread::id() && m_mutex.try_lock();
      if (!taken) CpuRelax();
    }
    // Two contenders adjusting at once only lose one adjustment.
    if (taken) {
      // Room for twice what this wait took, up to the full budget.
      if (2 * spins > budget)
        m_spinBudget.store(std::min(2 * spins, SpinCount()), std::memory_order_relaxed);
      return;
    }
    if (SpinCount() == 0) {
      m_mutex.lock();
      return;
    }
    // Blocked: a hold that ended within kFullSpinTime would have been caught
    // by a longer spin; one that lasted longer would not.
    const auto start = std::chrono::steady_clock::now();
    m_mutex.lock();
    const bool brief = std::chrono::steady_clock::now() - start < kFullSpinTime;
    const int next = brief ? std::min(2 * budget, SpinCount()) : std::max(budget / 2, kLeastSpins);
    if (next != budget) m_spinBudget.store(next, std::memory_order_relaxed);
  }
  void Taken() {
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
  }
  static int SpinCount() {
    // About 30 µs of pause instructions on our machines (a pause is some
    // 30 ns on current x86 parts): longer than a sample's hand-off and copy,
    // even of a 144 KB DV frame, far shorter than a time slice. Spun much
    // longer, a worker waiting for the other's read and copy burnt more
    // processor time than a sleep and a wake-up cost.
    static const int count = SpinningPays() ? 1000 : 0;
    return count;
  }

  // The fewest spins the budget falls to (a few microseconds), and the
  // longest hold a blocked Lock still counts as one worth spinning for.
  static constexpr int kLeastSpins = 64;
  static constexpr std::chrono::microseconds kFullSpinTime{120};

  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  std::atomic<int> m_spinBudget{SpinCount()};  // atomic; see LockContended
  int m_depth = 0;                             // guarded by m_mutex
};

class SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() RELEASE() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

inline bool CritCheckIn(const CCritSec* lock) { return lock->IsOwnedByCurrentThread(); }
