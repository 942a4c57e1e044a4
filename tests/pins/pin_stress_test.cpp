// Both pins streaming under load: thousands of samples at once through the
// one shared reader, and streaming while two threads throw random seeks,
// stop changes, rate changes and state changes at both pins. Meant for
// ThreadSanitizer as much as for the plain build: a data race or a lock
// cycle here is a fault of the pins' or the filter's locking.
//
// A watchdog fails the run (naming the blocked call) if any call takes
// longer than a few seconds, instead of letting a deadlock hang the suite.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tests/pins/streaming_graph.h"

namespace {

using namespace std::chrono_literals;
using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::kWait;
using vxtest::ReaderScript;
using vxtest::VideoStream;

constexpr REFERENCE_TIME kInterval = 400'000;  // the scripted samples' spacing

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
  std::array<Slot, 3> slots_{};
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

// Every scripted sample of both streams arrives exactly once, in order, on
// its own pin, while both workers share the reader.
TEST(PinStressTest, ThousandsOfSamplesOnBothPinsAtOnce) {
  vxtest::LeakCheck leaks;
  {
    constexpr size_t kCount = 3000;
    ReaderScript script;
    script.video = VideoStream(vxtest::Regular(kCount, 12, 1));
    script.audio = AudioStream(vxtest::Regular(kCount, 8, 2));
    script.duration = kCount * kInterval;
    vxtest::StreamingGraph g;
    ASSERT_EQ(g.Build(script), S_OK);
    ASSERT_EQ(g.graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.graph->WaitForCompletion(60s, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    for (DWORD stream : {kVideo, kAudio}) {
      SCOPED_TRACE(stream == kVideo ? "video" : "audio");
      const auto calls = g.Sink(stream)->Calls();
      ASSERT_EQ(calls.size(), kCount + 2);
      EXPECT_EQ(calls.front().kind, RecordedCall::kNewSegment);
      EXPECT_EQ(calls.back().kind, RecordedCall::kEndOfStream);
      for (size_t i = 0; i < kCount; ++i) {
        const RecordedCall& s = calls[i + 1];
        ASSERT_EQ(s.kind, RecordedCall::kSample) << i;
        ASSERT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * kInterval) << i;
        ASSERT_EQ(s.bytes,
                  vxtest::ScriptedBytes(i, stream == kVideo ? 12 : 8, stream == kVideo ? 1 : 2))
            << i;
      }
    }
  }
  leaks.Verify();
}

// What one sink saw after a verification seek: the segment announced (after
// the flush, when the seek was made on a running graph), the samples after
// it, and whether the run ended.
struct SeenRun {
  bool complete = false;
  RecordedCall segment{};
  std::vector<REFERENCE_TIME> absolute;  // sample start + segment start
  bool allTimed = true;
};

SeenRun ParseRun(const std::vector<RecordedCall>& calls, bool afterFlush) {
  SeenRun run;
  // A segment counts only after the flush has ended: a notice that a
  // worker started just before the flush may still land inside it.
  bool flushed = !afterFlush, segmented = false;
  for (const RecordedCall& c : calls) {
    if (afterFlush && c.kind == RecordedCall::kBeginFlush) {
      flushed = false;
      segmented = false;
      run.absolute.clear();
    } else if (afterFlush && c.kind == RecordedCall::kEndFlush) {
      flushed = true;
    } else if (flushed && !segmented && c.kind == RecordedCall::kNewSegment) {
      segmented = true;
      run.segment = c;
    } else if (segmented && c.kind == RecordedCall::kSample) {
      run.allTimed = run.allTimed && c.hasStart;
      run.absolute.push_back(c.start + run.segment.segmentStart);
    } else if (segmented && c.kind == RecordedCall::kEndOfStream) {
      run.complete = true;
      return run;
    }
  }
  return run;
}

class ChaosTest : public ::testing::Test {
 protected:
  static constexpr size_t kCount = 2000;  // 80 s of 40 ms samples per stream
  static constexpr REFERENCE_TIME kDuration = kCount * kInterval;

  void SetUp() override {
    ReaderScript script;
    script.video = VideoStream(vxtest::Regular(kCount, 8, 1));
    script.audio = AudioStream(vxtest::Regular(kCount, 8, 2));
    script.duration = kDuration;
    ASSERT_EQ(g_.Build(script), S_OK);
    g_.videoSink->RecordBytes(false);
    g_.audioSink->RecordBytes(false);
  }
  void TearDown() override {
    g_.Release();
    leaks_.Verify();
  }

  // One random control call by `actor`; every result is checked.
  void RandomOp(size_t actor, std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> pick(0, 11);
    std::uniform_int_distribution<REFERENCE_TIME> time(0, kDuration - 10 * kSecond);
    const DWORD stream = rng() % 2 ? kVideo : kAudio;
    const char* pin = stream == kVideo ? "video pin" : "audio pin";
    IMediaSeeking* seeking = g_.Seeking(stream);
    char what[160];
    const int op = pick(rng);
    if (op < 3) {
      LONGLONG start = time(rng);
      LONGLONG stop = start + (rng() % 3 + 1) * kSecond;
      const bool withStop = rng() % 2;
      std::snprintf(what, sizeof what, "op %zu: graph SetPositions(%" PRId64 ", %s)", n,
                    static_cast<int64_t>(start), withStop ? "stop" : "no stop");
      auto step = dog_->Enter(actor, what);
      EXPECT_EQ(g_.graph->SetPositions(
                    &start, AM_SEEKING_AbsolutePositioning, withStop ? &stop : nullptr,
                    withStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning),
                S_OK)
          << what;
    } else if (op < 5) {
      LONGLONG start = time(rng);
      std::snprintf(what, sizeof what, "op %zu: %s SetPositions(start %" PRId64 ")", n, pin,
                    static_cast<int64_t>(start));
      auto step = dog_->Enter(actor, what);
      EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
                S_OK)
          << what;
    } else if (op < 7) {
      LONGLONG stop = time(rng) + 5 * kSecond;
      std::snprintf(what, sizeof what, "op %zu: %s SetPositions(stop %" PRId64 ")", n, pin,
                    static_cast<int64_t>(stop));
      auto step = dog_->Enter(actor, what);
      EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                      AM_SEEKING_AbsolutePositioning),
                S_OK)
          << what;
    } else if (op < 9) {
      static constexpr double kRates[] = {1.0, 1.25, 2.0, 0.5};
      const double rate = kRates[rng() % 4];
      std::snprintf(what, sizeof what, "op %zu: %s SetRate(%g)", n, pin, rate);
      auto step = dog_->Enter(actor, what);
      EXPECT_EQ(seeking->SetRate(rate), rate < 1.0 ? E_INVALIDARG : S_OK) << what;
    } else if (op < 10) {
      std::snprintf(what, sizeof what, "op %zu: %s queries", n, pin);
      auto step = dog_->Enter(actor, what);
      LONGLONG value = 0;
      EXPECT_EQ(seeking->GetCurrentPosition(&value), S_OK) << what;
      EXPECT_EQ(seeking->GetDuration(&value), S_OK) << what;
      EXPECT_EQ(value, kDuration);
      EXPECT_EQ(seeking->GetStopPosition(&value), S_OK) << what;
    } else {
      static constexpr const char* kNames[] = {"Stop", "Pause", "Run"};
      const int which = static_cast<int>(rng() % 3);
      std::snprintf(what, sizeof what, "op %zu: graph %s()", n, kNames[which]);
      auto step = dog_->Enter(actor, what);
      const HRESULT hr = which == 0   ? g_.graph->Stop()
                         : which == 1 ? g_.graph->Pause()
                                      : g_.graph->Run();
      EXPECT_EQ(hr, S_OK) << what;
    }
  }

  // Seeks through the graph, which asks the video pin (the seek master)
  // first, and checks what each pin delivers next against the segment.
  //
  // On a running graph the master restarts after the reader has moved, so
  // it delivers exactly the samples from the new position to the stop. The
  // other pin's worker reads on from the new position, with the mirrored
  // segment, until its own restart flushes: what it read in between is
  // flushed away, so its run is the tail of the same list. From a stopped
  // graph both workers start after the seek and both lists are whole.
  void VerifySeek(std::mt19937& rng, size_t round, bool running) {
    constexpr size_t kMain = 2;
    {
      auto step = dog_->Enter(kMain, running ? "verify: graph Run()" : "verify: graph Stop()");
      ASSERT_EQ(running ? g_.graph->Run() : g_.graph->Stop(), S_OK);
    }
    // Off the sample grid, so a segment start that does not match the
    // filter's shows in the absolute times.
    const LONGLONG start =
        std::uniform_int_distribution<REFERENCE_TIME>(kSecond, 60 * kSecond)(rng);
    LONGLONG stop = start + kSecond / 2;
    {
      auto step = dog_->Enter(kMain, "verify: stop-only SetPositions");
      ASSERT_EQ(g_.graph->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
                S_OK);
    }
    g_.videoSink->ClearCalls();
    g_.audioSink->ClearCalls();
    {
      LONGLONG current = start;
      auto step = dog_->Enter(kMain, "verify: graph SetPositions(start)");
      ASSERT_EQ(g_.graph->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning),
                S_OK);
    }
    ASSERT_EQ(g_.f.Access().SeekStream(), kVideo) << "the graph seeks the video pin first";
    if (!running) {
      EXPECT_TRUE(g_.videoSink->Calls().empty());
      EXPECT_TRUE(g_.audioSink->Calls().empty());
      auto step = dog_->Enter(kMain, "verify: graph Run() after the seek");
      ASSERT_EQ(g_.graph->Run(), S_OK);
    }

    std::vector<REFERENCE_TIME> expected;
    for (REFERENCE_TIME t = start / kInterval * kInterval; t <= stop; t += kInterval)
      expected.push_back(t);
    for (DWORD stream : {kVideo, kAudio}) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << (running ? " running" : " from stopped")
                   << (stream == kVideo ? " video" : " audio") << " seek to " << start);
      auto step = dog_->Enter(kMain, "verify: waiting for the run to end");
      ASSERT_TRUE(g_.WaitFor(
          stream, [running](const auto& calls) { return ParseRun(calls, running).complete; }));
      const SeenRun run = ParseRun(g_.Sink(stream)->Calls(), running);
      double rate = 0;
      ASSERT_EQ(g_.Seeking(stream)->GetRate(&rate), S_OK);
      EXPECT_EQ(run.segment.segmentStart, start);
      EXPECT_EQ(run.segment.segmentStop, stop);
      EXPECT_EQ(run.segment.rate, rate);
      EXPECT_TRUE(run.allTimed);
      if (stream == kVideo || !running) {
        EXPECT_EQ(run.absolute, expected);
      } else {
        ASSERT_LE(run.absolute.size(), expected.size());
        const std::vector<REFERENCE_TIME> tail(
            expected.end() - static_cast<ptrdiff_t>(run.absolute.size()), expected.end());
        EXPECT_EQ(run.absolute, tail);
      }
    }
  }

  vxtest::LeakCheck leaks_;
  vxtest::StreamingGraph g_;
  std::unique_ptr<Watchdog> dog_ = std::make_unique<Watchdog>(5s);
};

TEST_F(ChaosTest, RandomSeeksRatesAndStateChangesOnBothPins) {
  constexpr size_t kRounds = 8;
  constexpr size_t kOpsPerActor = 25;
  const unsigned seed = 20240611;
  std::printf("chaos seed %u\n", seed);
  std::mt19937 main(seed);
  ASSERT_EQ(g_.graph->Run(), S_OK);  // the graph's start-up seek makes the video pin master

  for (size_t round = 0; round < kRounds; ++round) {
    g_.videoSink->ClearCalls();
    g_.audioSink->ClearCalls();
    std::vector<std::thread> actors;
    for (size_t actor = 0; actor < 2; ++actor) {
      actors.emplace_back([this, actor, round, seed] {
        std::mt19937 rng(seed + static_cast<unsigned>(round * 2 + actor + 1));
        for (size_t n = 0; n < kOpsPerActor; ++n) RandomOp(actor, rng, n);
      });
    }
    for (std::thread& t : actors) t.join();
    VerifySeek(main, round, /*running=*/round % 2 == 0);
    if (HasFatalFailure()) return;
  }
  auto step = dog_->Enter(2, "graph Stop() at the end");
  EXPECT_EQ(g_.graph->Stop(), S_OK);
}

}  // namespace
