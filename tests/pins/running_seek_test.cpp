// Seeks of a paused or running graph as a graph manager makes them: the
// request reaches both pins, one after the other, in either order, or one
// pin alone; renderers that block or run free; forward, backward, to the
// end and past it; after one stream or both have ended; with the stop
// lengthened and shortened, with a new start, with both together and a stop
// alone. After each change each pin must see exactly one flush and one new
// segment, the same segment on both pins, and then deliver exactly the
// samples the segment holds, each once, in order, with times relative to
// the segment start, and end with end-of-stream. Each row runs several
// times, so an ordering fault between the two pins' threads that shows in a
// fraction of the runs fails the row.
#include <gtest/gtest.h>

#include <algorithm>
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
// requested start, is within the segment both pins announce.
std::vector<size_t> Expected(DWORD stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
  const REFERENCE_TIME position = start > kDuration ? kDuration : start;
  size_t landing = 0;
  for (size_t i = 0; i < kCount; ++i) {
    if (TimeOf(i) <= position) landing = i;
  }
  const REFERENCE_TIME length = std::max(stop, position) - position;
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

// Who is asked: both pins directly, one after the other, as a graph would
// in its order; one pin alone; or the graph itself (which asks the video
// pin first).
enum class Order { kVideoFirst, kAudioFirst, kGraph, kVideoOnly, kAudioOnly };

struct Case {
  const char* name;
  Order order;
  bool paused;    // the graph is paused rather than running
  bool blocking;  // both renderers hold every sample until released
  Before before;
  REFERENCE_TIME priorStart, priorStop;  // the segment playing before
  std::optional<REFERENCE_TIME> start;   // the change: a new start,
  std::optional<REFERENCE_TIME> stop;    // a new stop, or both
};

constexpr REFERENCE_TIME S(double seconds) { return static_cast<REFERENCE_TIME>(seconds * 1e7); }

constexpr bool kRun = false;
constexpr bool kPause = true;
constexpr bool kFree = false;
constexpr bool kBlock = true;

// clang-format off
const Case kCases[] = {
    // name                                      order               state   renderers before           prior segment      start      stop
    {"forward, video first, free",               Order::kVideoFirst, kRun,   kFree,  Before::kStreaming,  S(10), kDuration, S(50),     {}},
    {"forward, audio first, free",               Order::kAudioFirst, kRun,   kFree,  Before::kStreaming,  S(10), kDuration, S(50.01),  {}},
    {"forward through the graph, free",          Order::kGraph,      kRun,   kFree,  Before::kStreaming,  S(10), kDuration, S(47.3),   {}},
    {"forward, master alone, blocking",          Order::kVideoOnly,  kRun,   kBlock, Before::kStreaming,  S(10), kDuration, S(47.3),   {}},
    {"backward, video first, blocking",          Order::kVideoFirst, kRun,   kBlock, Before::kStreaming,  S(40), kDuration, S(5),      {}},
    {"backward, audio first, blocking",          Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(40), kDuration, S(5.02),   {}},
    {"backward, paused, audio first, blocking",  Order::kAudioFirst, kPause, kBlock, Before::kStreaming,  S(40), kDuration, S(5.02),   {}},
    {"backward, paused, through the graph",      Order::kGraph,      kPause, kFree,  Before::kStreaming,  S(40), kDuration, S(5),      {}},
    {"to the end, video first, free",            Order::kVideoFirst, kRun,   kFree,  Before::kStreaming,  S(10), kDuration, kDuration, {}},
    {"to the end, audio first, blocking",        Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(10), kDuration, kDuration, {}},
    {"past the end, video first, blocking",      Order::kVideoFirst, kRun,   kBlock, Before::kStreaming,  S(10), kDuration, S(90),     {}},
    {"past the end, audio first, free",          Order::kAudioFirst, kRun,   kFree,  Before::kStreaming,  S(10), kDuration, S(90),     {}},
    {"past the end, through the graph, paused",  Order::kGraph,      kPause, kBlock, Before::kStreaming,  S(10), kDuration, S(90),     {}},
    {"past the end with a stop, graph",          Order::kGraph,      kRun,   kFree,  Before::kStreaming,  S(10), kDuration, S(90),     S(95)},
    {"past the end, the stop before it, graph",  Order::kGraph,      kRun,   kBlock, Before::kStreaming,  S(10), kDuration, S(90),     S(85)},
    {"after both ended, video first",            Order::kVideoFirst, kRun,   kFree,  Before::kBothEnded,  S(70), kDuration, S(20),     {}},
    {"after both ended, audio first",            Order::kAudioFirst, kRun,   kFree,  Before::kBothEnded,  S(70), kDuration, S(20.03),  {}},
    {"after both ended, to the end",             Order::kAudioFirst, kRun,   kFree,  Before::kBothEnded,  S(70), kDuration, kDuration, {}},
    {"after both ended, paused, graph",          Order::kGraph,      kPause, kFree,  Before::kBothEnded,  S(70), kDuration, S(20),     {}},
    {"the other pin ended, video first",         Order::kVideoFirst, kRun,   kBlock, Before::kAudioEnded, S(70), kDuration, S(30),     {}},
    {"the other pin ended, audio first",         Order::kAudioFirst, kRun,   kBlock, Before::kAudioEnded, S(70), kDuration, S(30),     {}},
    {"the master ended, audio first",            Order::kAudioFirst, kRun,   kBlock, Before::kVideoEnded, S(70), kDuration, S(30),     {}},
    {"the master ended, through the graph",      Order::kGraph,      kRun,   kBlock, Before::kVideoEnded, S(70), kDuration, S(30),     {}},
    {"new start, stop lengthened, video first",  Order::kVideoFirst, kRun,   kFree,  Before::kStreaming,  S(10), S(12),     S(30),     S(35)},
    {"new start, stop lengthened, audio first",  Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(10), S(12),     S(30),     S(35)},
    {"new start, stop shortened, audio first",   Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"new start, stop shortened, graph",         Order::kGraph,      kRun,   kFree,  Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"new start and stop, master alone, free",   Order::kVideoOnly,  kRun,   kFree,  Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"new start and stop, paused, video first",  Order::kVideoFirst, kPause, kBlock, Before::kStreaming,  S(10), S(60),     S(30),     S(31)},
    {"new start and stop, paused, audio first",  Order::kAudioFirst, kPause, kFree,  Before::kStreaming,  S(10), S(12),     S(30),     S(35)},
    {"new start and stop after both ended",      Order::kAudioFirst, kRun,   kFree,  Before::kBothEnded,  S(10), S(12),     S(3),      S(4)},
    {"stop alone lengthened, video first",       Order::kVideoFirst, kRun,   kBlock, Before::kStreaming,  S(10), S(12),     {},        S(14)},
    {"stop alone lengthened, audio first",       Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(10), S(12),     {},        S(14)},
    {"stop alone shortened, audio first",        Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  S(10), S(20),     {},        S(11)},
    {"stop alone, the other pin alone",          Order::kAudioOnly,  kRun,   kBlock, Before::kStreaming,  S(10), S(20),     {},        S(11)},
    {"stop alone, the master alone, paused",     Order::kVideoOnly,  kPause, kBlock, Before::kStreaming,  S(10), S(12),     {},        S(14)},
    {"stop alone lengthened after both ended",   Order::kAudioFirst, kRun,   kFree,  Before::kBothEnded,  S(10), S(12),     {},        S(14)},
    {"the same, through the graph",              Order::kGraph,      kRun,   kFree,  Before::kBothEnded,  S(10), S(12),     {},        S(14)},
    // From the start the joint end and each pin's own end fall on the same
    // sample, so a stop that did not reach the filter's segment would end
    // both pins at the old one.
    {"from 0, stop alone lengthened, blocking",  Order::kAudioFirst, kRun,   kBlock, Before::kStreaming,  0,     S(2),      {},        S(3)},
    {"from 0, lengthened after both ended",      Order::kGraph,      kRun,   kFree,  Before::kBothEnded,  0,     S(2),      {},        S(3)},
};
// clang-format on

// Each row is run this many times. A fault that shows in a third of the
// runs of a row escapes all of them less than once in a hundred (2/3 to
// the 12th); the table then takes about 8 s, and under TSan 80 s.
constexpr int kRepeats = 12;

// The calls after the last EndFlush: the run the last restart began.
std::vector<RecordedCall> LastRun(const std::vector<RecordedCall>& calls) {
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == RecordedCall::kEndFlush) from = i + 1;
  }
  return {calls.begin() + static_cast<ptrdiff_t>(from), calls.end()};
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RunningSeekTest : public ::testing::TestWithParam<Case> {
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
    if (order == Order::kVideoOnly) return Ask(kVideo, start, stop);
    if (order == Order::kAudioOnly) return Ask(kAudio, start, stop);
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
    ASSERT_EQ(c.paused ? g_.graph->Pause() : g_.graph->Run(), S_OK);

    // The segment playing before, and the pins brought where the case says.
    const bool holdVideo =
        c.before == Before::kAudioEnded || (c.before == Before::kStreaming && c.blocking);
    const bool holdAudio =
        c.before == Before::kVideoEnded || (c.before == Before::kStreaming && c.blocking);
    if (holdVideo) g_.videoSink->BlockReceive();
    if (holdAudio) g_.audioSink->BlockReceive();
    // The graph asks the video pin first, so that pin is the seek master.
    ASSERT_EQ(Change(Order::kGraph, c.priorStart, c.priorStop), S_OK);
    ASSERT_EQ(g_.f.Access().SeekStream(), kVideo);
    if (holdVideo) {
      ASSERT_TRUE(g_.videoSink->WaitUntilBlocked(kWait));
    }
    if (holdAudio) {
      ASSERT_TRUE(g_.audioSink->WaitUntilBlocked(kWait));
    }
    for (DWORD stream : {kVideo, kAudio}) {
      // The old segment's announcement has arrived, so everything recorded
      // from the change on is the change's.
      ASSERT_TRUE(g_.WaitFor(stream, [](const auto& calls) {
        const auto run = LastRun(calls);
        return !run.empty() && run.front().kind == RecordedCall::kNewSegment;
      }));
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

      // One change, one protocol: a single flush and a single new segment
      // on each pin, whichever pins the change came through and in which
      // order, and nothing of the old segment announced after the flush.
      size_t flushes = 0;
      size_t segments = 0;
      for (const RecordedCall& call : calls) {
        flushes += call.kind == RecordedCall::kBeginFlush;
        segments += call.kind == RecordedCall::kNewSegment;
      }
      const size_t changes = c.start || stopChanged ? 1 : 0;
      EXPECT_EQ(flushes, changes) << "one flush for the change, whichever pin it came through";
      EXPECT_EQ(segments, changes) << "one new segment for the change";

      // Both pins announce the one segment: from where the reader went, to
      // the stop, and never ending before it begins.
      ASSERT_FALSE(run.empty());
      ASSERT_EQ(run.front().kind, RecordedCall::kNewSegment);
      const REFERENCE_TIME position = start > kDuration ? kDuration : start;
      EXPECT_EQ(run.front().segmentStart, position);
      EXPECT_EQ(run.front().segmentStop, std::max(stop, position));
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

TEST_P(RunningSeekTest, EverySampleOfTheNewSegmentReachesBothPinsOnce) {
  const Case& c = GetParam();
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(repeat + 1));
    Run(c);
    g_.Release();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeks, RunningSeekTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "Row" + std::to_string(info.index);
                         });

}  // namespace
