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
#include "tests/support/watchdog.h"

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

using vxtest::Watchdog;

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

// The audio stream changes format on every other sample while another
// thread keeps reading the pin's connection type: each copy it gets is one
// of the types whole, never a mix of two, and the worker never waits for
// the filter's state lock to replace it.
TEST(PinStressTest, FormatChangesWhileOtherThreadsReadTheConnectionType) {
  vxtest::LeakCheck leaks;
  {
    constexpr size_t kCount = 1000;
    const vxtest::ScriptedMediaType types[2] = {
        vxtest::MakeAudioType(MFAudioFormat_PCM, 6, 44100, 16, std::vector<BYTE>(40, 0x11)),
        vxtest::MakeAudioType(MFAudioFormat_PCM, 1, 8000, 8, std::vector<BYTE>(3, 0x22))};
    auto reads = vxtest::Regular(kCount);
    for (size_t i = 0; i < kCount; i += 2) {
      reads[i].flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
      reads[i].newCurrentType = types[(i / 2) % 2];
    }
    ReaderScript script;
    script.video = VideoStream(vxtest::Regular(kCount));
    script.audio = AudioStream(reads);
    script.duration = kCount * kInterval;
    vxtest::StreamingGraph g;
    ASSERT_EQ(g.Build(script), S_OK);
    g.audioSink->RecordBytes(false);

    CMediaType allowed[3];
    ASSERT_EQ(g.OutPin(kAudio)->ConnectionMediaType(&allowed[0]), S_OK);
    for (int t = 0; t < 2; ++t) {
      allowed[t + 1] = types[t].representation.header;
      allowed[t + 1].SetFormat(types[t].representation.format.data(),
                               static_cast<ULONG>(types[t].representation.format.size()));
    }

    std::atomic<bool> done{false};
    std::atomic<size_t> torn{0}, copies{0};
    std::thread reader([&] {
      while (!done.load()) {
        CMediaType copy;
        if (g.OutPin(kAudio)->ConnectionMediaType(&copy) != S_OK) {
          ++torn;
          continue;
        }
        const bool whole = copy == allowed[0] || copy == allowed[1] || copy == allowed[2];
        if (!whole || copy.cbFormat != (copy == allowed[1] ? allowed[1].cbFormat : copy.cbFormat))
          ++torn;
        ++copies;
      }
    });
    ASSERT_EQ(g.graph->Run(), S_OK);
    LONG code = 0;
    const HRESULT waited = g.graph->WaitForCompletion(60s, &code);
    done = true;
    reader.join();
    ASSERT_EQ(waited, S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(copies.load(), 0u);

    const auto samples = g.Calls(kAudio, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(samples[i].typeChanged, i % 2 == 0) << i;
      if (i % 2 == 0) {
        ASSERT_TRUE(samples[i].type == allowed[1 + (i / 2) % 2]) << i;
      }
    }
    CMediaType last;
    ASSERT_EQ(g.OutPin(kAudio)->ConnectionMediaType(&last), S_OK);
    EXPECT_TRUE(last == allowed[1 + ((kCount - 2) / 2) % 2]);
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
  // first, and checks what each pin delivers next against the segment: on
  // a running graph both pins restart together after the reader has moved,
  // and from a stopped graph both workers start after the seek, so either
  // way each pin delivers exactly the samples from the new position to the
  // stop, nothing missing and nothing twice.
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
      EXPECT_EQ(run.absolute, expected);
      // One flush on each pin on a running graph (the master's seek, for
      // both), none from a stopped one.
      size_t flushes = 0;
      for (const RecordedCall& c : g_.Sink(stream)->Calls())
        flushes += c.kind == RecordedCall::kBeginFlush;
      EXPECT_EQ(flushes, running ? 1u : 0u);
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
