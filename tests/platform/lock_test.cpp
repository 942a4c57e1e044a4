// The platform's locks know which thread holds them: CCritSec through its
// recursion, VxMutex through a condition-variable wait. That is what lets a
// function that must be called with a lock held check it (AssertHeld), and
// such a check stops a caller without the lock in every build with
// assertions (the sanitizer builds run the suite so).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/win32/critical_section.h"
#include "platform/win32/vx_mutex.h"

namespace {

template <class Lock>
bool OwnedOnAnotherThread(const Lock& lock) {
  bool owned = true;
  std::thread([&] { owned = lock.IsOwnedByCurrentThread(); }).join();
  return owned;
}

TEST(LockOwnership, CritSecIsOwnedUntilItsLastUnlock) {
  CCritSec lock;
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
  lock.Lock();
  EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  EXPECT_FALSE(OwnedOnAnotherThread(lock));
  lock.Lock();  // recursive, as a critical section is
  lock.Unlock();
  EXPECT_TRUE(lock.IsOwnedByCurrentThread()) << "one Lock is still outstanding";
  lock.AssertHeld();
  lock.Unlock();
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
  {
    CAutoLock held(&lock);
    EXPECT_TRUE(CritCheckIn(&lock));
  }
  EXPECT_FALSE(CritCheckIn(&lock));
}

// While a thread waits on a condition variable the lock is another's to
// take; once the wait returns it is the waiter's again, timed out or not.
TEST(LockOwnership, MutexGoesToWhoeverHoldsItAcrossWaits) {
  VxMutex lock;
  std::condition_variable changed;
  std::atomic<bool> waiting{false};
  bool sawItself = false;
  bool done = false;  // guarded by lock
  std::thread other([&] {
    while (!waiting.load()) std::this_thread::yield();
    VxMutexLock held(&lock);
    sawItself = lock.IsOwnedByCurrentThread();
    done = true;
    changed.notify_all();
  });
  {
    VxMutexLock held(&lock);
    waiting = true;
    while (!done) lock.Wait(changed);
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
    lock.AssertHeld();
    EXPECT_FALSE(lock.WaitUntil(changed, std::chrono::steady_clock::now()))
        << "a deadline already past times out";
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
  }
  other.join();
  EXPECT_TRUE(sawItself) << "the other thread owned the lock while this one waited";
  EXPECT_FALSE(lock.IsOwnedByCurrentThread());
}

TEST(LockOwnershipDeathTest, AssertHeldStopsACallerWithoutTheLock) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CCritSec critSec;
  VxMutex mutex;
  EXPECT_DEATH(critSec.AssertHeld(), "IsOwnedByCurrentThread");
  EXPECT_DEATH(mutex.AssertHeld(), "IsOwnedByCurrentThread");
  // Held, but by another thread: still not the caller's.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    VxMutexLock lockMutex(&mutex);
    CAutoLock lockCritSec(&critSec);
    held = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_DEATH(critSec.AssertHeld(), "IsOwnedByCurrentThread");
  EXPECT_DEATH(mutex.AssertHeld(), "IsOwnedByCurrentThread");
  release = true;
  holder.join();
#endif
}

}  // namespace
