// Seeks of a running graph as a graph manager makes them: the request
// reaches both pins, one after the other, in either order; renderers that
// block or run free; forward, backward, to the end and past it; after one
// stream or both have ended; with the stop lengthened and shortened, with a
// new start and alone. After each change both pins must deliver exactly the
// samples the segment holds, each once, in order, with times relative to
// the segment start, after a new segment that announces it, and end with
// end-of-stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/pins/streaming_graph.h"

namespace {

using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::kWait;
using vxtest::ReaderScript;
using vxtest::VideoStream;

constexpr size_t kCount = 2000;                // samples per stream
constexpr REFERENCE_TIME kInterval = 400'000;  // 40 ms, each lasting as long
constexpr REFERENCE_TIME kDuration = kCount * kInterval;
constexpr size_t kBytes = 8;
constexpr BYTE kSeed[2] = {1, 2};  // video, audio

REFERENCE_TIME TimeOf(size_t i) { return static_cast<REFERENCE_TIME>(i) * kInterval; }
BYTE SeedOf(DWORD stream) { return kSeed[stream == kVideo ? 0 : 1]; }

// The samples (indices) a pin delivers for the filter's segment (start,
// stop), worked out from what the filter promises rather than from how it
// does it: the reader lands on the last sample at or before the start (the
// end of the file for a later start); the video pin (the seek master)
// plays from there, the audio pin from the first sample that does not end
// before the start; each up to the last sample whose start, relative to the
// segment, is within the pin's segment: the master's from the start, the
// audio pin's from where the reader went.
std::vector<size_t> Expected(DWORD stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
  const REFERENCE_TIME position = start > kDuration ? kDuration : start;
  size_t landing = 0;
  for (size_t i = 0; i < kCount; ++i) {
    if (TimeOf(i) <= position) landing = i;
  }
  const REFERENCE_TIME length = stop - (stream == kVideo ? start : position);
  std::vector<size_t> out;
  for (size_t i = landing; i < kCount; ++i) {
    if (stream == kAudio && TimeOf(i) + kInterval < start) continue;
    if (TimeOf(i) - start > length) break;
    out.push_back(i);
  }
  return out;
}

// What the pins are doing when the change comes.
enum class Before {
  kStreaming,   // both workers mid-stream (held in delivery when blocking)
  kAudioEnded,  // the audio pin (not the seek master) ended, video held
  kVideoEnded,  // the seek master ended, audio held
  kBothEnded,   // both ended: the graph has completed
};

// Who is asked first: the pins directly, as a graph would in its order, or
// the graph itself (which asks the video pin first).
enum class Order { kVideoFirst, kAudioFirst, kGraph };

struct Case {
  const char* name;
  Order order;
  bool blocking;  // both renderers hold every sample until released
  Before before;
  REFERENCE_TIME priorStart, priorStop;  // the segment playing before
  std::optional<REFERENCE_TIME> start;   // the change: a new start,
  std::optional<REFERENCE_TIME> stop;    // a new stop, or both
};

constexpr REFERENCE_TIME S(double seconds) { return static_cast<REFERENCE_TIME>(seconds * 1e7); }

// clang-format off
const Case kCases[] = {
    // name                                      order               blocking  before              prior segment      start      stop
    {"forward, video first, free",               Order::kVideoFirst, false, Before::kStreaming,  S(10), kDuration, S(50),     {}},
    {"forward, audio first, free",               Order::kAudioFirst, false, Before::kStreaming,  S(10), kDuration, S(50.01),  {}},
    {"forward through the graph, free",          Order::kGraph,      false, Before::kStreaming,  S(10), kDuration, S(47.3),   {}},
    {"backward, video first, blocking",          Order::kVideoFirst, true,  Before::kStreaming,  S(40), kDuration, S(5),      {}},
    {"backward, audio first, blocking",          Order::kAudioFirst, true,  Before::kStreaming,  S(40), kDuration, S(5.02),   {}},
    {"to the end, video first, free",            Order::kVideoFirst, false, Before::kStreaming,  S(10), kDuration, kDuration, {}},
    {"to the end, audio first, blocking",        Order::kAudioFirst, true,  Before::kStreaming,  S(10), kDuration, kDuration, {}},
    {"past the end, video first, blocking",      Order::kVideoFirst, true,  Before::kStreaming,  S(10), kDuration, S(90),     {}},
    {"past the end, audio first, free",          Order::kAudioFirst, false, Before::kStreaming,  S(10), kDuration, S(90),     {}},
    {"after both ended, video first",            Order::kVideoFirst, false, Before::kBothEnded,  S(70), kDuration, S(20),     {}},
    {"after both ended, audio first",            Order::kAudioFirst, false, Before::kBothEnded,  S(70), kDuration, S(20.03),  {}},
    {"after both ended, to the end",             Order::kAudioFirst, false, Before::kBothEnded,  S(70), kDuration, kDuration, {}},
    {"the other pin ended, video first",         Order::kVideoFirst, true,  Before::kAudioEnded, S(70), kDuration, S(30),     {}},
    {"the other pin ended, audio first",         Order::kAudioFirst, true,  Before::kAudioEnded, S(70), kDuration, S(30),     {}},
    {"the master ended, audio first",            Order::kAudioFirst, true,  Before::kVideoEnded, S(70), kDuration, S(30),     {}},
    {"the master ended, through the graph",      Order::kGraph,      true,  Before::kVideoEnded, S(70), kDuration, S(30),     {}},
    {"new start, stop lengthened, video first",  Order::kVideoFirst, false, Before::kStreaming,  S(10), S(12),     S(30),     S(35)},
    {"new start, stop lengthened, audio first",  Order::kAudioFirst, true,  Before::kStreaming,  S(10), S(12),     S(30),     S(35)},
    {"new start, stop shortened, audio first",   Order::kAudioFirst, true,  Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"new start, stop shortened, graph",         Order::kGraph,      false, Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"stop alone lengthened, video first",       Order::kVideoFirst, true,  Before::kStreaming,  S(10), S(12),     {},        S(14)},
    {"stop alone lengthened, audio first",       Order::kAudioFirst, true,  Before::kStreaming,  S(10), S(12),     {},        S(14)},
    {"stop alone shortened, audio first",        Order::kAudioFirst, true,  Before::kStreaming,  S(10), S(20),     {},        S(11)},
    {"stop alone lengthened after both ended",   Order::kAudioFirst, false, Before::kBothEnded,  S(10), S(12),     {},        S(14)},
    {"the same, through the graph",              Order::kGraph,      false, Before::kBothEnded,  S(10), S(12),     {},        S(14)},
    // From the start the joint end and each pin's own end fall on the same
    // sample, so a stop that did not reach the filter's segment would end
    // both pins at the old one.
    {"from 0, stop alone lengthened, blocking",  Order::kAudioFirst, true,  Before::kStreaming,  0,     S(2),      {},        S(3)},
    {"from 0, lengthened after both ended",      Order::kGraph,      false, Before::kBothEnded,  0,     S(2),      {},        S(3)},
};
// clang-format on

// The calls after the last EndFlush: the run the last restart began.
std::vector<RecordedCall> LastRun(const std::vector<RecordedCall>& calls) {
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == RecordedCall::kEndFlush) from = i + 1;
  }
  return {calls.begin() + static_cast<ptrdiff_t>(from), calls.end()};
}

class RunningSeekTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_.Release();
    leaks_.Verify();
  }

  // The graph's way: every pin gets the caller's values afresh.
  HRESULT Ask(DWORD stream, std::optional<REFERENCE_TIME> start,
              std::optional<REFERENCE_TIME> stop) {
    LONGLONG current = start.value_or(0);
    LONGLONG last = stop.value_or(0);
    return g_.Seeking(stream)->SetPositions(
        &current, start ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning, &last,
        stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  }
  HRESULT Change(Order order, std::optional<REFERENCE_TIME> start,
                 std::optional<REFERENCE_TIME> stop) {
    if (order == Order::kGraph) {
      LONGLONG current = start.value_or(0);
      LONGLONG last = stop.value_or(0);
      return g_.graph->SetPositions(
          &current, start ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning, &last,
          stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    }
    const DWORD first = order == Order::kVideoFirst ? kVideo : kAudio;
    const DWORD second = first == kVideo ? kAudio : kVideo;
    RETURN_IF_FAILED(Ask(first, start, stop));
    return Ask(second, start, stop);
  }

  void Run(const Case& c) {
    ReaderScript script;
    script.video = VideoStream(vxtest::Regular(kCount, kBytes, kSeed[0]));
    script.audio = AudioStream(vxtest::Regular(kCount, kBytes, kSeed[1]));
    script.duration = kDuration;
    ASSERT_EQ(g_.Build(script), S_OK);
    ASSERT_EQ(g_.graph->Run(), S_OK);  // its start-up seek makes the video pin the master
    ASSERT_EQ(g_.f.Access().SeekStream(), kVideo);

    // The segment playing before, and the pins brought where the case says.
    const bool holdVideo =
        c.before == Before::kAudioEnded || (c.before == Before::kStreaming && c.blocking);
    const bool holdAudio =
        c.before == Before::kVideoEnded || (c.before == Before::kStreaming && c.blocking);
    if (holdVideo) g_.videoSink->BlockReceive();
    if (holdAudio) g_.audioSink->BlockReceive();
    ASSERT_EQ(Change(Order::kGraph, c.priorStart, c.priorStop), S_OK);
    if (holdVideo) {
      ASSERT_TRUE(g_.videoSink->WaitUntilBlocked(kWait));
    }
    if (holdAudio) {
      ASSERT_TRUE(g_.audioSink->WaitUntilBlocked(kWait));
    }
    for (DWORD stream : {kVideo, kAudio}) {
      const bool ends = c.before == Before::kBothEnded ||
                        (c.before == Before::kAudioEnded && stream == kAudio) ||
                        (c.before == Before::kVideoEnded && stream == kVideo);
      if (ends) {
        ASSERT_TRUE(g_.WaitFor(stream, [](const auto& calls) {
          const auto run = LastRun(calls);
          return !run.empty() && run.back().kind == RecordedCall::kEndOfStream;
        }));
      }
    }
    if (c.blocking) {
      g_.videoSink->BlockReceive();
      g_.audioSink->BlockReceive();
    }
    // Where each pin stood in the old segment: what it had delivered is
    // cleared with the record, what it still holds comes after.
    const std::vector<size_t> before[2] = {Expected(kVideo, c.priorStart, c.priorStop),
                                           Expected(kAudio, c.priorStart, c.priorStop)};
    g_.videoSink->ClearCalls();
    g_.audioSink->ClearCalls();

    ASSERT_EQ(Change(c.order, c.start, c.stop), S_OK);
    g_.videoSink->UnblockReceive();
    g_.audioSink->UnblockReceive();

    if (c.order == Order::kGraph) {
      LONG code = 0;
      ASSERT_EQ(g_.graph->WaitForCompletion(kWait, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
    }

    const REFERENCE_TIME start = c.start.value_or(c.priorStart);
    const REFERENCE_TIME stop = c.stop.value_or(c.priorStop);
    const bool stopChanged = c.stop && *c.stop != c.priorStop;
    for (DWORD stream : {kVideo, kAudio}) {
      SCOPED_TRACE(stream == kVideo ? "VideoOut" : "AudioOut");
      ASSERT_TRUE(g_.WaitFor(stream, [](const auto& calls) {
        for (const RecordedCall& call : LastRun(calls))
          if (call.kind == RecordedCall::kEndOfStream) return true;
        return false;
      })) << "no end-of-stream after the change";
      const auto calls = g_.Sink(stream)->Calls();
      const auto run = LastRun(calls);

      size_t flushes = 0;
      for (const RecordedCall& call : calls) flushes += call.kind == RecordedCall::kBeginFlush;
      EXPECT_EQ(flushes, (c.start ? 1u : 0u) + (stopChanged ? 1u : 0u))
          << "one flush for each change, whichever pin it came through";

      ASSERT_FALSE(run.empty());
      ASSERT_EQ(run.front().kind, RecordedCall::kNewSegment);
      const REFERENCE_TIME position = start > kDuration ? kDuration : start;
      EXPECT_EQ(run.front().segmentStart, stream == kVideo ? start : position);
      EXPECT_EQ(run.front().segmentStop, stop);
      EXPECT_EQ(run.back().kind, RecordedCall::kEndOfStream);

      // A new start: exactly the new segment after the flush. A stop alone:
      // the stream goes on where it stood, so everything since the change,
      // across the restart, is the old segment's rest and then the new.
      std::vector<size_t> expected = Expected(stream, start, stop);
      std::vector<RecordedCall> samples;
      for (const RecordedCall& call : c.start ? run : calls) {
        if (call.kind == RecordedCall::kSample) samples.push_back(call);
      }
      if (!c.start && !c.blocking) {
        // Ended before the change: what the old stop let through is gone.
        const size_t played = before[stream == kVideo ? 0 : 1].size();
        ASSERT_LE(played, expected.size());
        expected.erase(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(played));
      }
      ASSERT_EQ(samples.size(), expected.size());
      for (size_t n = 0; n < samples.size(); ++n) {
        SCOPED_TRACE("sample " + std::to_string(n) + ", file sample " +
                     std::to_string(expected[n]));
        const size_t i = expected[n];
        EXPECT_EQ(samples[n].bytes, vxtest::ScriptedBytes(i, kBytes, SeedOf(stream)));
        if (TimeOf(i) + kInterval - start < 0) {
          EXPECT_TRUE(samples[n].preroll);
          EXPECT_FALSE(samples[n].hasStart);
        } else {
          EXPECT_FALSE(samples[n].preroll);
          ASSERT_TRUE(samples[n].hasStart);
          EXPECT_EQ(samples[n].start, TimeOf(i) - start);
        }
        if (HasFailure()) return;
      }
    }
  }

  vxtest::LeakCheck leaks_;
  vxtest::StreamingGraph g_;
};

TEST_F(RunningSeekTest, EverySampleOfTheNewSegmentReachesBothPinsOnce) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Run(c);
    g_.Release();
    if (HasFailure()) return;
  }
}

}  // namespace
