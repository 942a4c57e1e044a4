// Watchdog: fails a test that blocks instead of letting a deadlock hang
// the suite. Actors mark the call they are in; one that stays in a call
// longer than the limit fails the test with the actor and the step it is
// stuck in, and ends the program (a deadlocked thread cannot be unwound).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vxtest {

using namespace std::chrono_literals;

// Watches the calls of a few actors; one that stays in a call longer than
// the limit fails the test with the actor and the step it is stuck in, and
// ends the program (a deadlocked thread cannot be unwound).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  class Step {
   public:
    Step(Watchdog* dog, size_t actor) : dog_(dog), actor_(actor) {}
    ~Step() {
      std::lock_guard<std::mutex> lock(dog_->mutex_);
      dog_->slots_[actor_].busy = false;
    }

   private:
    Watchdog* dog_;
    size_t actor_;
  };

  // The actor is inside `what` until the returned Step goes.
  [[nodiscard]] Step Enter(size_t actor, std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[actor] = Slot{true, std::move(what), std::chrono::steady_clock::now()};
    return Step(this, actor);
  }

 private:
  struct Slot {
    bool busy = false;
    std::string what;
    std::chrono::steady_clock::time_point since;
  };

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, 50ms, [this] { return stop_; })) {
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].busy || now - slots_[i].since < limit_) continue;
        ADD_FAILURE() << "actor " << i << " blocked for more than " << limit_.count()
                      << " s in: " << slots_[i].what;
        std::fprintf(stderr, "watchdog: actor %zu blocked in: %s\n", i, slots_[i].what.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;  // guards slots_ and stop_
  std::condition_variable wake_;
  std::array<Slot, 4> slots_{};  // one per actor
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace vxtest
