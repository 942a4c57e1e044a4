// The pins' IMediaSeeking: rate, capabilities, duration and position, and
// the worker restart around every change of start, stop and rate, on
// stopped and running graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/pins/streaming_graph.h"

namespace {

using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::kWait;
using vxtest::ReaderMethod;
using vxtest::ReaderScript;
using vxtest::VideoStream;

// 100 samples of 40 ms on each stream: a 4 s file.
ReaderScript FourSeconds() {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(100));
  script.audio = AudioStream(vxtest::Regular(100));
  script.duration = 4 * kSecond;
  return script;
}

std::vector<RecordedCall::Kind> Kinds(const std::vector<RecordedCall>& calls, size_t max) {
  std::vector<RecordedCall::Kind> kinds;
  for (size_t i = 0; i < calls.size() && i < max; ++i) kinds.push_back(calls[i].kind);
  return kinds;
}

// The record from the first flush on: what a restart sent, without the
// samples a still-streaming worker delivered before it, nor anything that
// worker had already on its way when the flush began (a sample, an
// end-of-stream, the new segment of a run it had just started).
std::vector<RecordedCall> FromFirstFlush(const std::vector<RecordedCall>& calls) {
  std::vector<RecordedCall> out;
  bool flushing = false;
  for (const RecordedCall& c : calls) {
    if (c.kind == RecordedCall::kBeginFlush) flushing = true;
    if (c.kind == RecordedCall::kEndFlush) flushing = false;
    if (out.empty() && c.kind != RecordedCall::kBeginFlush) continue;
    if (flushing && (c.kind == RecordedCall::kSample || c.kind == RecordedCall::kEndOfStream ||
                     c.kind == RecordedCall::kNewSegment)) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

const std::vector<RecordedCall::Kind> kRestart = {
    RecordedCall::kBeginFlush, RecordedCall::kEndFlush, RecordedCall::kNewSegment};

class PinSeekingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_.Release();
    leaks_.Verify();
  }
  void Build(ReaderScript script = FourSeconds()) { ASSERT_EQ(g_.Build(std::move(script)), S_OK); }
  IMediaSeeking* Seeking(DWORD stream) { return g_.Seeking(stream); }
  size_t Repositions() { return g_.f.reader->CountCalls(ReaderMethod::SetCurrentPosition); }

  // Runs the graph with the video sink holding the first sample it gets,
  // so the video worker is busy in delivery when the test acts; the first
  // run's new segment has arrived and the records are cleared.
  void RunWithVideoHeld() {
    g_.videoSink->BlockReceive();
    ASSERT_EQ(g_.graph->Run(), S_OK);
    ASSERT_TRUE(g_.videoSink->WaitForCalls(RecordedCall::kNewSegment, 1, kWait));
    ASSERT_TRUE(g_.audioSink->WaitForCalls(RecordedCall::kNewSegment, 1, kWait));
    g_.videoSink->ClearCalls();
    g_.audioSink->ClearCalls();
    g_.f.reader->ClearCalls();
  }

  vxtest::LeakCheck leaks_;
  vxtest::StreamingGraph g_;
};

// Rates below 1.0 are refused, and rates that are not numbers or not
// finite; 1.0 itself is taken like any faster rate, so a pin can be brought
// back to normal speed.
TEST_F(PinSeekingTest, RateRules) {
  Build();
  IMediaSeeking* seeking = Seeking(kVideo);
  struct Step {
    double rate;
    HRESULT expected;
    double rateAfter;
  };
  const Step steps[] = {
      {2.0, S_OK, 2.0},
      {0.5, E_INVALIDARG, 2.0},
      {0.0, E_INVALIDARG, 2.0},
      {-1.0, E_INVALIDARG, 2.0},
      {0.999, E_INVALIDARG, 2.0},
      {std::nan(""), E_INVALIDARG, 2.0},
      {1.0, S_OK, 1.0},
      {1.5, S_OK, 1.5},
      {1.0, S_OK, 1.0},
      // No sample can be presented at these.
      {std::numeric_limits<double>::infinity(), E_INVALIDARG, 1.0},
      {-std::numeric_limits<double>::infinity(), E_INVALIDARG, 1.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "rate " << step.rate);
    EXPECT_EQ(seeking->SetRate(step.rate), step.expected);
    double rate = -7;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, step.rateAfter);
  }
  // A stopped graph: the pin has no worker, so nothing goes downstream.
  EXPECT_TRUE(g_.videoSink->Calls().empty());
}

// On a running graph an accepted rate restarts the worker, and the rate
// reaches downstream only with the new segment; a refused one changes
// nothing downstream.
TEST_F(PinSeekingTest, RateReachesDownstreamWithTheNewSegment) {
  Build();
  RunWithVideoHeld();
  EXPECT_EQ(Seeking(kVideo)->SetRate(2.0), S_OK);
  g_.videoSink->UnblockReceive();
  ASSERT_TRUE(g_.WaitFor(kVideo, [](const auto& calls) { return calls.size() >= 3; }));
  auto calls = g_.videoSink->Calls();
  EXPECT_EQ(Kinds(calls, 3), kRestart);
  EXPECT_EQ(calls[2].rate, 2.0);
  EXPECT_EQ(calls[2].segmentStart, 0);
  EXPECT_EQ(calls[2].segmentStop, 4 * kSecond);

  g_.videoSink->ClearCalls();
  EXPECT_EQ(Seeking(kVideo)->SetRate(0.5), E_INVALIDARG);
  EXPECT_EQ(Seeking(kVideo)->SetRate(1.0), S_OK);
  ASSERT_TRUE(g_.WaitFor(kVideo, [](const auto& calls) {
    for (const RecordedCall& c : calls) {
      if (c.kind == RecordedCall::kNewSegment) return true;
    }
    return false;
  }));
  calls = g_.videoSink->Calls();
  size_t segments = 0;
  for (const RecordedCall& c : calls) {
    if (c.kind != RecordedCall::kNewSegment) continue;
    ++segments;
    EXPECT_EQ(c.rate, 1.0);
  }
  EXPECT_EQ(segments, 1u);
  // The rate changes no sample time and does not move the reader.
  EXPECT_EQ(Repositions(), 0u);
  // The audio pin was not restarted.
  for (const RecordedCall& c : g_.audioSink->Calls()) EXPECT_NE(c.kind, RecordedCall::kBeginFlush);
}

TEST_F(PinSeekingTest, CapabilitiesPositionAndDuration) {
  ReaderScript script = FourSeconds();
  script.durationHr = MF_E_ATTRIBUTENOTFOUND;  // unknown while the pins are built
  Build(script);
  IMediaSeeking* seeking = Seeking(kAudio);

  DWORD caps = 0;
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  DWORD ask = AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking->CheckCapabilities(&ask), S_FALSE);
  LONGLONG position = -7;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(seeking->GetCurrentPosition(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);

  // The duration comes from the filter, which asks the reader again; the
  // framework's figure stays the one the pin was built with.
  LONGLONG duration = -7;
  EXPECT_EQ(seeking->GetDuration(&duration), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(duration, -7);
  g_.f.reader->Update([](ReaderScript& s) {
    s.durationHr = S_OK;
    s.duration = 7 * kSecond;
  });
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 7 * kSecond);
  LONGLONG earliest = -7, latest = -7;
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, kMaxReferenceTime);
  LONGLONG stop = -7;
  EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, kMaxReferenceTime);
}

// A stopped graph has no workers: the seek moves the reader at once and
// nothing goes downstream until the graph runs, which starts with the new
// segment.
TEST_F(PinSeekingTest, SeekOnAStoppedGraphMovesTheReaderAtOnce) {
  Build();
  VXSourcePinTestAccess(g_.Pin(kVideo)).LastSampleTime() = 12345;
  LONGLONG start = 2 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(g_.f.reader->LastPosition(), std::optional<LONGLONG>(2 * kSecond));
  EXPECT_EQ(g_.f.Access().SeekStream(), kVideo);
  EXPECT_TRUE(g_.videoSink->Calls().empty());
  EXPECT_TRUE(g_.audioSink->Calls().empty());
  LONGLONG position = -7;
  EXPECT_EQ(Seeking(kVideo)->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 2 * kSecond);
  EXPECT_EQ(VXSourcePinTestAccess(g_.Pin(kAudio)).Start().load(), 2 * kSecond);

  ASSERT_EQ(g_.graph->Run(), S_OK);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto calls = g_.Sink(stream)->Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, RecordedCall::kNewSegment);
    EXPECT_EQ(calls[0].segmentStart, 2 * kSecond);
    EXPECT_EQ(calls[1].kind, RecordedCall::kSample);
    EXPECT_EQ(calls[1].start, 0);
    // The samples from 2 s to the end of the script at 3.96 s.
    EXPECT_EQ(g_.Calls(stream, RecordedCall::kSample).size(), 50u);
  }
}

// A running seek on the seek-master pin: both pins are flushed, stopped,
// the reader moved, and both run again, each announcing the new segment;
// the held delivery comes free, and each pin then delivers exactly the
// samples from the new position to the end, relative to the new start.
TEST_F(PinSeekingTest, RunningSeekOnTheMasterPinRestartsBothPins) {
  Build();
  RunWithVideoHeld();
  ASSERT_EQ(g_.f.Access().SeekStream(), kVideo);  // the graph seeked the video pin first

  LONGLONG start = 2 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(g_.f.reader->LastPosition(), std::optional<LONGLONG>(2 * kSecond));
  EXPECT_EQ(Repositions(), 1u);
  EXPECT_EQ(VXSourcePinTestAccess(g_.Pin(kAudio)).Start().load(), 2 * kSecond);
  g_.videoSink->UnblockReceive();

  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto calls = FromFirstFlush(g_.Sink(stream)->Calls());
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Kinds(calls, 3), kRestart);
    EXPECT_EQ(calls[2].segmentStart, 2 * kSecond);
    EXPECT_EQ(calls[2].segmentStop, 4 * kSecond);
    EXPECT_EQ(calls[2].rate, 1.0);
    std::vector<RecordedCall> samples;
    for (const RecordedCall& c : calls) {
      if (c.kind == RecordedCall::kSample) samples.push_back(c);
    }
    ASSERT_EQ(samples.size(), 50u);
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400'000) << i;
    }
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_EQ(calls.back().kind, RecordedCall::kEndOfStream);
  }
}

// A seek as a graph manager sends it, to both pins one after the other and
// in either order (Wine's asks its renderers in an order of its own, which
// changes between calls), with both renderers holding their first sample,
// paused and running: one reposition, and each pin then delivers a flush,
// the new segment and exactly the samples from the new position to the
// end, the first a discontinuity; nothing read before the seek follows the
// new segment.
TEST_F(PinSeekingTest, SeekThroughBothPinsInEitherOrderPlaysOnlyTheNewSegment) {
  struct Case {
    const char* name;
    FILTER_STATE state;
    DWORD first;
  };
  const Case cases[] = {
      {"paused, master first", State_Paused, kVideo},
      {"paused, other pin first", State_Paused, kAudio},
      {"running, master first", State_Running, kVideo},
      {"running, other pin first", State_Running, kAudio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_.Release();
    Build();
    // The rewind a host makes before its first run: the video pin, asked
    // first, is the seek master.
    LONGLONG start = 0;
    ASSERT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(Seeking(kAudio)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
              S_OK);
    g_.videoSink->BlockReceive();
    g_.audioSink->BlockReceive();
    ASSERT_EQ(c.state == State_Paused ? g_.graph->Pause() : g_.graph->Run(), S_OK);
    ASSERT_TRUE(g_.videoSink->WaitUntilBlocked(kWait));
    ASSERT_TRUE(g_.audioSink->WaitUntilBlocked(kWait));
    g_.f.reader->ClearCalls();

    const DWORD second = c.first == kVideo ? kAudio : kVideo;
    for (DWORD stream : {c.first, second}) {
      start = 2 * kSecond;
      EXPECT_EQ(Seeking(stream)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning),
                S_OK);
    }
    EXPECT_EQ(Repositions(), 1u);
    g_.videoSink->UnblockReceive();
    g_.audioSink->UnblockReceive();
    if (c.state == State_Paused) {
      ASSERT_EQ(g_.graph->Run(), S_OK);
    }

    for (DWORD stream : {kVideo, kAudio}) {
      SCOPED_TRACE(stream == kVideo ? "video" : "audio");
      ASSERT_TRUE(g_.WaitForEndOfStream(stream));
      const auto calls = g_.Sink(stream)->Calls();
      // The first segment, its held sample released by the flush unrecorded,
      // then the restart.
      ASSERT_GE(calls.size(), 4u);
      EXPECT_EQ(calls[0].kind, RecordedCall::kNewSegment);
      EXPECT_EQ(calls[0].segmentStart, 0);
      const std::vector<RecordedCall> restart(calls.begin() + 1, calls.end());
      EXPECT_EQ(Kinds(restart, 3), kRestart);
      EXPECT_EQ(restart[2].segmentStart, 2 * kSecond);
      std::vector<RecordedCall> samples;
      for (const RecordedCall& call : restart) {
        if (call.kind == RecordedCall::kSample) samples.push_back(call);
      }
      ASSERT_EQ(samples.size(), 50u);
      for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400'000) << i;
      }
      EXPECT_TRUE(samples[0].discontinuity);
      EXPECT_EQ(restart.back().kind, RecordedCall::kEndOfStream);
    }
    ASSERT_EQ(g_.graph->Stop(), S_OK);
  }
}

// A start asked of the other pin alone, with or without a stop, moves
// nothing and loses nothing: no reposition, no flush, no restart, and the
// pin keeps (and reports) the segment it plays. A reposition the reader refuses on the master still
// restarts both pins and is reported.
TEST_F(PinSeekingTest, SeekOnTheOtherPinAloneChangesNothing) {
  Build();
  RunWithVideoHeld();
  LONGLONG start = 2 * kSecond;
  ASSERT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            S_OK);
  g_.videoSink->UnblockReceive();
  ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
  ASSERT_TRUE(g_.WaitForEndOfStream(kAudio));
  g_.videoSink->ClearCalls();
  g_.audioSink->ClearCalls();
  g_.f.reader->ClearCalls();

  start = kSecond;
  EXPECT_EQ(Seeking(kAudio)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(Repositions(), 0u);
  EXPECT_EQ(g_.f.Access().SeekStart(), 2 * kSecond);
  LONGLONG current = -7, stop = -7;
  EXPECT_EQ(Seeking(kAudio)->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 2 * kSecond);
  EXPECT_EQ(stop, 4 * kSecond);
  EXPECT_TRUE(g_.audioSink->Calls().empty());

  // With a stop: the stop belongs to the same ignored seek, so the filter's
  // segment and both pins keep theirs, and nothing restarts.
  start = kSecond;
  LONGLONG newStop = 3 * kSecond;
  EXPECT_EQ(Seeking(kAudio)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &newStop,
                                          AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(Repositions(), 0u);
  EXPECT_EQ(g_.f.Access().SeekStart(), 2 * kSecond);
  EXPECT_EQ(g_.f.Access().SeekStop(), 4 * kSecond);
  for (DWORD stream : {kVideo, kAudio}) {
    current = stop = -7;
    EXPECT_EQ(Seeking(stream)->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 2 * kSecond);
    EXPECT_EQ(stop, 4 * kSecond);
  }
  EXPECT_TRUE(g_.audioSink->Calls().empty());
  EXPECT_TRUE(g_.videoSink->Calls().empty());

  // A reposition the reader refuses: the code comes back, and both
  // workers have been restarted anyway.
  g_.f.reader->Update([](ReaderScript& s) { s.setPositionHr = MF_E_INVALIDREQUEST; });
  g_.videoSink->ClearCalls();
  start = 3 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            MF_E_INVALIDREQUEST);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(
        g_.WaitFor(stream, [](const auto& calls) { return FromFirstFlush(calls).size() >= 3; }));
    EXPECT_EQ(Kinds(FromFirstFlush(g_.Sink(stream)->Calls()), 3), kRestart);
  }
}

// Asked of the other pin while both pins stream, a start changes nothing
// either: neither pin is flushed or restarted, and each delivers every
// sample of the file once, in the one segment it was playing.
TEST_F(PinSeekingTest, SeekOnTheOtherPinWhileStreamingLosesNothing) {
  Build();
  g_.audioSink->BlockReceive();
  RunWithVideoHeld();
  ASSERT_TRUE(g_.audioSink->WaitUntilBlocked(kWait));
  LONGLONG start = 2 * kSecond;
  EXPECT_EQ(Seeking(kAudio)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(Repositions(), 0u);
  g_.videoSink->UnblockReceive();
  g_.audioSink->UnblockReceive();
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto calls = g_.Sink(stream)->Calls();
    std::vector<RecordedCall> samples;
    for (const RecordedCall& c : calls) {
      EXPECT_NE(c.kind, RecordedCall::kBeginFlush);
      EXPECT_NE(c.kind, RecordedCall::kNewSegment);
      if (c.kind == RecordedCall::kSample) samples.push_back(c);
    }
    ASSERT_EQ(samples.size(), 100u);
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400'000) << i;
    }
  }
}

// A stop alone leaves the reader where it is and goes into the filter's
// segment and both pins: both restart announcing it, the joint end comes at
// it, and the sample the held delivery was refused during the flush is
// delivered after the restart, so each pin plays every sample from 0 to the
// new stop once. Start and stop together restart once, around the
// reposition, and announce only the new segment.
TEST_F(PinSeekingTest, StopOnlyAndStartWithStop) {
  Build();
  g_.audioSink->BlockReceive();  // both workers hold their first sample
  RunWithVideoHeld();
  ASSERT_TRUE(g_.audioSink->WaitUntilBlocked(kWait));
  LONGLONG stop = 3 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(Repositions(), 0u);
  EXPECT_EQ(g_.f.Access().SeekStop(), 3 * kSecond);
  for (DWORD stream : {kVideo, kAudio}) {
    LONGLONG got = -7;
    EXPECT_EQ(Seeking(stream)->GetStopPosition(&got), S_OK);
    EXPECT_EQ(got, 3 * kSecond);
  }
  // The graph asks the audio pin too: it already plays to that stop.
  EXPECT_EQ(Seeking(kAudio)->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning),
            S_OK);
  g_.videoSink->UnblockReceive();
  g_.audioSink->UnblockReceive();
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto calls = FromFirstFlush(g_.Sink(stream)->Calls());
    EXPECT_EQ(Kinds(calls, 3), kRestart);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[2].segmentStart, 0);
    EXPECT_EQ(calls[2].segmentStop, 3 * kSecond);
    size_t flushes = 0;
    for (const RecordedCall& c : g_.Sink(stream)->Calls())
      flushes += c.kind == RecordedCall::kBeginFlush;
    EXPECT_EQ(flushes, 1u);
    // Every sample from the start to the stop, once, in order, across the
    // restart.
    const auto samples = g_.Calls(stream, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), 76u);
    for (size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400'000) << i;
    }
  }

  g_.videoSink->ClearCalls();
  LONGLONG start = kSecond;
  stop = 2 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning),
            S_OK);
  // One restart, the reposition's, announcing the new start with the new
  // stop; its run plays 1 s to 2 s and ends.
  ASSERT_TRUE(g_.WaitFor(kVideo, [](const std::vector<RecordedCall>& calls) {
    for (const RecordedCall& c : calls)
      if (c.kind == RecordedCall::kEndOfStream) return true;
    return false;
  }));
  const auto calls = g_.videoSink->Calls();
  size_t flushes = 0;
  std::vector<RecordedCall> segments;
  size_t samples = 0;
  for (const RecordedCall& c : calls) {
    if (c.kind == RecordedCall::kBeginFlush) ++flushes;
    if (c.kind == RecordedCall::kNewSegment) segments.push_back(c);
    if (c.kind == RecordedCall::kSample && !segments.empty()) {
      EXPECT_EQ(c.start, static_cast<REFERENCE_TIME>(samples) * 400'000) << samples;
      ++samples;
    }
  }
  EXPECT_EQ(flushes, 1u);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].segmentStart, kSecond);
  EXPECT_EQ(segments[0].segmentStop, 2 * kSecond);
  EXPECT_EQ(samples, 26u);  // 1 s to 2 s, the sample at 2 s included
  EXPECT_EQ(g_.f.Access().SeekStart(), kSecond);
  EXPECT_EQ(g_.f.Access().SeekStop(), 2 * kSecond);
}

// Both streams ended: a seek through the graph starts both workers again,
// each with a new segment, and each stream ends again.
TEST_F(PinSeekingTest, SeekAfterEndOfStreamResumesDelivery) {
  Build();
  ASSERT_EQ(g_.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(g_.graph->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_EQ(code, EC_COMPLETE);
  g_.videoSink->ClearCalls();
  g_.audioSink->ClearCalls();

  LONGLONG start = 3 * kSecond;
  ASSERT_EQ(g_.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning),
            S_OK);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto segments = g_.Calls(stream, RecordedCall::kNewSegment);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().segmentStart, 3 * kSecond);
    const auto samples = g_.Calls(stream, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), 25u);
    EXPECT_EQ(samples.front().start, 0);
    EXPECT_EQ(samples.back().start, 24 * 400'000);
  }
}

TEST_F(PinSeekingTest, IncrementalStartIsRefused) {
  Build();
  LONGLONG start = kSecond;
  LONGLONG stop = 2 * kSecond;
  EXPECT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_IncrementalPositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning),
            E_INVALIDARG);
  LONGLONG current = -7, last = -7;
  EXPECT_EQ(Seeking(kVideo)->GetPositions(&current, &last), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(last, 4 * kSecond);
  EXPECT_EQ(Repositions(), 0u);
  EXPECT_EQ(g_.f.Access().SeekStream(), 0u);
}

// A relative stop that would pass the largest time stops there instead of
// wrapping round to a time far before the start, so the stream still
// plays to its end; and the length of a segment from the lowest start to
// the highest stop holds as the highest, not as a negative length that
// ends every stream at once.
TEST_F(PinSeekingTest, PositionsAtTheLimitsSaturate) {
  Build();
  constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
  LONGLONG stop = kMax;
  ASSERT_EQ(Seeking(kVideo)->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                          AM_SEEKING_RelativePositioning),
            S_OK);
  LONGLONG got = 0;
  EXPECT_EQ(Seeking(kVideo)->GetStopPosition(&got), S_OK);
  EXPECT_EQ(got, kMax);
  ASSERT_EQ(g_.graph->Run(), S_OK);
  ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
  EXPECT_EQ(g_.Calls(kVideo, RecordedCall::kSample).size(), 100u);

  ASSERT_EQ(g_.graph->Stop(), S_OK);
  g_.videoSink->ClearCalls();
  LONGLONG start = std::numeric_limits<LONGLONG>::min();
  stop = kMax;
  ASSERT_EQ(Seeking(kVideo)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(g_.graph->Run(), S_OK);
  ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
  EXPECT_FALSE(g_.Calls(kVideo, RecordedCall::kSample).empty());
}

}  // namespace
