// A thread's interrupt: raised, it is seen by the code running on the
// thread that names it, and it wakes a wait in progress there; a thread
// that names none is never interrupted; the count follows raises and
// lowers.
#include "platform/win32/thread_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/watchdog.h"

namespace {

// A wait as a blocking reader makes one: on a condition, looking at the
// thread's interrupt each time it wakes.
struct Waiter {
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;  // guarded by lock; never set here: only the interrupt ends the wait

  static void Wake(void* self) {
    auto* waiter = static_cast<Waiter*>(self);
    { std::lock_guard<std::mutex> guard(waiter->lock); }
    waiter->changed.notify_all();
  }
};

}  // namespace

TEST(ThreadInterrupt, ARaiseIsSeenOnlyByTheThreadThatNamesIt) {
  VxThreadInterrupt interrupt;
  EXPECT_FALSE(interrupt.Requested());
  interrupt.Raise();
  interrupt.Raise();
  EXPECT_TRUE(interrupt.Requested());
  std::thread unnamed([] { EXPECT_FALSE(VxThreadInterruptRequested()); });
  unnamed.join();
  std::thread named([&] {
    VxSetThreadInterrupt(&interrupt);
    EXPECT_TRUE(VxThreadInterruptRequested());
    interrupt.Lower();
    EXPECT_TRUE(VxThreadInterruptRequested()) << "one of two requests is still waiting";
    interrupt.Lower();
    EXPECT_FALSE(VxThreadInterruptRequested());
    VxSetThreadInterrupt(nullptr);
  });
  named.join();
}

// The wait registers its wake-up before it takes its lock and looks at the
// interrupt under it, so a raise that comes at any moment ends it.
TEST(ThreadInterrupt, ARaiseEndsAWaitInProgressOnTheThread) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    VxThreadInterrupt interrupt;
    Waiter waiter;
    std::atomic<bool> waiting{false};
    vxtest::Watchdog dog(std::chrono::seconds(10));
    std::thread worker([&] {
      auto step = dog.Enter(0, "waiting for the interrupt");
      VxSetThreadInterrupt(&interrupt);
      {
        VxInterruptibleWait interruptible(&Waiter::Wake, &waiter);
        std::unique_lock<std::mutex> lock(waiter.lock);
        waiting.store(true);
        waiter.changed.wait(lock, [&] { return waiter.ready || VxThreadInterruptRequested(); });
      }
      VxSetThreadInterrupt(nullptr);
    });
    // Every other round the raise comes before the wait may have begun.
    if (round % 2) {
      while (!waiting.load()) std::this_thread::yield();
    }
    interrupt.Raise();
    worker.join();
    EXPECT_TRUE(interrupt.Requested());
  }
}

// Without an interrupt of its own the thread's wait registers nothing, and a
// raise elsewhere reaches nobody.
TEST(ThreadInterrupt, AWaitOnAThreadWithoutAnInterruptIsLeftAlone) {
  VxThreadInterrupt elsewhere;
  Waiter waiter;
  std::thread worker([&] {
    VxInterruptibleWait interruptible(&Waiter::Wake, &waiter);
    elsewhere.Raise();
    EXPECT_FALSE(VxThreadInterruptRequested());
  });
  worker.join();
  EXPECT_TRUE(elsewhere.Requested());
}
