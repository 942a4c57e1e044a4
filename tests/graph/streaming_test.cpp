// Streaming from the test source into the recording sink: the push loop's
// answers to FillBuffer, the worker's commands and its restart, a sink that
// blocks in Receive, and tearing the graph down while it runs.
#include <gtest/gtest.h>

#include "tests/graph/graph_fixture.h"

namespace vxgraphtest {
namespace {

class StreamingTest : public GraphTest {};

constexpr HRESULT kReadFailure = MAKE_HRESULT_CODE(0x80070017);  // ERROR_CRC: a data error

// S_OK delivers the sample as filled; S_FALSE ends the stream; a failure
// ends it too and raises EC_ERRORABORT with the code. Neither the sample
// of S_FALSE nor that of a failure is delivered, and nothing after it.
TEST_F(StreamingTest, PushLoopAnswersFillBuffer) {
  struct Case {
    const char* what;
    std::vector<FillAnswer> script;
    size_t delivered;
    LONG terminal;
    HRESULT abortCode;
  };
  std::vector<FillAnswer> endsWithFalse = Seconds(2);
  endsWithFalse.push_back(SampleAnswer(2 * kSecond, 3 * kSecond, {9, 9}, S_FALSE));
  endsWithFalse.push_back(SampleAnswer(3 * kSecond, 4 * kSecond, {7}));
  std::vector<FillAnswer> endsWithFailure = Seconds(1);
  endsWithFailure.push_back(SampleAnswer(kSecond, 2 * kSecond, {9, 9}, kReadFailure));
  endsWithFailure.push_back(SampleAnswer(2 * kSecond, 3 * kSecond, {7}));
  const std::vector<Case> cases = {
      {"S_FALSE ends the stream", endsWithFalse, 2, EC_COMPLETE, S_OK},
      {"a failure ends it and aborts", endsWithFailure, 1, EC_ERRORABORT, kReadFailure},
      {"the script runs out", Seconds(3), 3, EC_COMPLETE, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graph = FilterGraph::Create();
    Chain chain = BuildChain({VideoPin(c.script)});
    RecordingSink* sink = chain.sinks[0];
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
    // The abort follows the end-of-stream it causes; once it is in, it is
    // what the run ended with, ahead of the sink's EC_COMPLETE.
    if (c.terminal == EC_ERRORABORT) {
      ASSERT_TRUE(WaitUntil([&] { return CountEvents(graph->EventLog(), EC_ERRORABORT) > 0; }));
    }
    LONG code = -1;
    ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(code, c.terminal);

    const auto calls = sink->Calls();
    std::vector<RecordedCall::Kind> expected = {RecordedCall::kNewSegment};
    expected.insert(expected.end(), c.delivered, RecordedCall::kSample);
    expected.push_back(RecordedCall::kEndOfStream);
    EXPECT_EQ(KindsOf(calls), expected);
    const auto samples = OfKind(calls, RecordedCall::kSample);
    for (size_t i = 0; i < samples.size(); ++i) {
      const BYTE b = static_cast<BYTE>(i);
      EXPECT_EQ(samples[i].bytes, (std::vector<BYTE>{b, b, b, b}));
      EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * kSecond);
    }
    const auto log = graph->EventLog();
    EXPECT_EQ(CountEvents(log, EC_ERRORABORT), c.terminal == EC_ERRORABORT ? 1u : 0u);
    for (const GraphEvent& e : log) {
      if (e.code == EC_ERRORABORT) {
        EXPECT_EQ(e.param1, c.abortCode);
      }
    }
    EXPECT_EQ(chain.pin(0)->FillCalls(), static_cast<LONG>(c.delivered + 1));
    ASSERT_EQ(graph->Stop(), S_OK);
  }
}

// What a sample carries arrives as the source set it, and a fresh sample
// from the allocator carries nothing of the one before it.
TEST_F(StreamingTest, SamplesCarryTimesFlagsBytesAndTypeChanges) {
  std::vector<FillAnswer> script;
  FillAnswer flagged = SampleAnswer(0, 400000, {1, 2, 3});
  flagged.syncPoint = true;
  flagged.discontinuity = true;
  script.push_back(flagged);
  FillAnswer untimed = SampleAnswer(0, 0, {4});
  untimed.hasTime = false;
  untimed.preroll = true;
  script.push_back(untimed);
  FillAnswer retyped = SampleAnswer(800000, 1200000, {5, 6});
  retyped.type = VideoType(kSubtypeB);
  script.push_back(retyped);
  script.push_back(SampleAnswer(1200000, 1600000, {}));

  TestPinConfig config = VideoPin(script);
  config.buffers = 2;
  Chain chain = BuildChain({config});
  RecordingSink* sink = chain.sinks[0];
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));

  const auto samples = OfKind(sink->Calls(), RecordedCall::kSample);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].timeResult, S_OK);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].stop, 400000);
  EXPECT_TRUE(samples[0].syncPoint);
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_FALSE(samples[0].preroll);
  EXPECT_EQ(samples[0].actualLength, 3);
  EXPECT_EQ(samples[0].bytes, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_FALSE(samples[0].typeChanged);

  EXPECT_EQ(samples[1].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_FALSE(samples[1].hasStart);
  EXPECT_FALSE(samples[1].syncPoint);
  EXPECT_FALSE(samples[1].discontinuity);
  EXPECT_TRUE(samples[1].preroll);

  EXPECT_TRUE(samples[2].typeChanged);
  EXPECT_EQ(samples[2].type.subtype, kSubtypeB);
  EXPECT_FALSE(samples[3].typeChanged);
  EXPECT_EQ(samples[3].actualLength, 0);
  EXPECT_TRUE(samples[3].bytes.empty());

  // The sink took the new type as its connection type.
  CMediaType connected;
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, kSubtypeB);
  EXPECT_EQ(chain.pin(0)->DirtySamples(), 0);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// A delivery the sink refuses ends the loop quietly: no end-of-stream, no
// abort; a restart streams again.
TEST_F(StreamingTest, RefusedDeliveryEndsTheLoopQuietly) {
  TestPinConfig config = VideoPin();
  config.endless = true;
  Chain chain = BuildChain({config});
  RecordingSink* sink = chain.sinks[0];
  sink->FailReceive(E_FAIL);
  ASSERT_EQ(graph->Run(), S_OK);
  // Once the worker has answered a stop, its loop has ended.
  ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kNewSegment, 1, kWait));
  ASSERT_TRUE(WaitUntil([&] { return sink->RefusedSamples() > 0; }));
  ASSERT_EQ(chain.pin(0)->SendCommand(CMD_STOP), S_OK);
  EXPECT_EQ(chain.pin(0)->FillCalls(), 1);
  EXPECT_EQ(sink->RefusedSamples(), 1u);
  EXPECT_TRUE(OfKind(sink->Calls(), RecordedCall::kEndOfStream).empty());
  EXPECT_EQ(CountEvents(graph->EventLog(), EC_ERRORABORT), 0u);

  sink->FailReceive(S_OK);
  sink->BlockReceiveAfter(2);
  ASSERT_EQ(chain.pin(0)->SendCommand(CMD_RUN), S_OK);
  ASSERT_TRUE(sink->WaitUntilBlocked(kWait));
  EXPECT_EQ(OfKind(sink->Calls(), RecordedCall::kSample).size(), 2u);
  EXPECT_EQ(chain.pin(0)->StartPlays(), 2);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// The worker restart a seek performs (begin flush, CMD_STOP, end flush,
// CMD_RUN), while streaming and after end-of-stream: each step answers
// S_OK, a Receive blocked in the sink comes free with the flush, and the
// loop begins again with OnThreadStartPlay and its new segment.
TEST_F(StreamingTest, WorkerRestartWhileStreamingAndAfterEndOfStream) {
  TestPinConfig endless = VideoPin();
  endless.endless = true;
  Chain chain = BuildChain({endless, VideoPin(Seconds(2), u"Short")});
  RecordingSink* streaming = chain.sinks[0];
  RecordingSink* ended = chain.sinks[1];
  streaming->BlockReceiveAfter(3);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(streaming->WaitUntilBlocked(kWait));
  ASSERT_TRUE(ended->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "while streaming" : "after end-of-stream");
    TestSourcePin* pin = chain.pin(i);
    RecordingSink* sink = chain.sinks[i];
    sink->ClearCalls();
    const TestSourcePin::RestartResults r = pin->RestartWorker();
    EXPECT_TRUE(r.workerExisted);
    EXPECT_EQ(r.beginFlush, S_OK);
    EXPECT_EQ(r.stop, S_OK);
    EXPECT_EQ(r.endFlush, S_OK);
    EXPECT_EQ(r.run, S_OK);
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kNewSegment, 1, kWait));
    const auto kinds = KindsOf(sink->Calls());
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], RecordedCall::kBeginFlush);
    EXPECT_EQ(kinds[1], RecordedCall::kEndFlush);
    EXPECT_EQ(kinds[2], RecordedCall::kNewSegment);
    EXPECT_EQ(pin->StartPlays(), 2);
    EXPECT_EQ(pin->ThreadCreates(), 1);
  }
  // The blocked sample was released by the flush, not recorded; the new
  // loop blocks again in the same sink.
  EXPECT_EQ(streaming->RefusedSamples(), 1u);
  ASSERT_TRUE(streaming->WaitUntilBlocked(kWait));
  // The ended stream read on from where it stood: its script was used up,
  // so it ends again at once.
  ASSERT_TRUE(ended->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
  EXPECT_TRUE(OfKind(ended->Calls(), RecordedCall::kSample).empty());
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(chain.pin(0)->ThreadDestroys(), 1);
  EXPECT_FALSE(chain.pin(0)->WorkerExists());
}

// Commands between samples: run and pause are answered S_OK and streaming
// goes on; anything else is E_UNEXPECTED and streaming goes on too.
TEST_F(StreamingTest, CommandsWhileStreaming) {
  TestPinConfig config = VideoPin();
  config.endless = true;
  Chain chain = BuildChain({config});
  RecordingSink* sink = chain.sinks[0];
  sink->RecordBytes(false);
  ASSERT_EQ(graph->Run(), S_OK);
  struct Case {
    Command command;
    HRESULT expected;
  };
  for (const Case& c : {Case{CMD_RUN, S_OK}, Case{CMD_PAUSE, S_OK}, Case{CMD_INIT, E_UNEXPECTED}}) {
    SCOPED_TRACE(static_cast<int>(c.command));
    const LONG before = chain.pin(0)->FillCalls();
    EXPECT_EQ(chain.pin(0)->SendCommand(c.command), c.expected);
    // Still streaming: more samples keep coming, without a new segment.
    const LONG wanted = before + 5;
    EXPECT_TRUE(WaitUntil([&] { return chain.pin(0)->FillCalls() >= wanted; }));
  }
  EXPECT_EQ(chain.pin(0)->StartPlays(), 1);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// A sink blocked in Receive is let go by Stop: the graph stops the sink
// before its source, so the source's worker can answer its stop.
TEST_F(StreamingTest, StopReleasesASinkBlockedInReceive) {
  Chain chain = BuildChain({VideoPin(Seconds(5))});
  RecordingSink* sink = chain.sinks[0];
  sink->BlockReceive();
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->WaitUntilBlocked(kWait));
  EXPECT_EQ(graph->Stop(), S_OK);
  EXPECT_FALSE(chain.pin(0)->WorkerExists());
  EXPECT_EQ(sink->RefusedSamples(), 1u);
  EXPECT_TRUE(OfKind(sink->Calls(), RecordedCall::kSample).empty());
}

// Stop then run through the graph: a new worker, a new segment, and
// delivery goes on where it stopped (the source is not seekable, so the
// script simply continues).
TEST_F(StreamingTest, StopAndRunAgain) {
  Chain chain = BuildChain({VideoPin(Seconds(6))});
  RecordingSink* sink = chain.sinks[0];
  sink->BlockReceiveAfter(2);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->WaitUntilBlocked(kWait));
  ASSERT_EQ(graph->Stop(), S_OK);
  sink->UnblockReceive();
  sink->ClearCalls();
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
  const auto samples = OfKind(sink->Calls(), RecordedCall::kSample);
  // Sample 2 was filled and refused at the stop; 3, 4 and 5 follow.
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].start, 3 * kSecond);
  EXPECT_EQ(chain.pin(0)->ThreadCreates(), 2);
  EXPECT_EQ(chain.pin(0)->StartPlays(), 2);
  EXPECT_EQ(KindsOf(sink->Calls()).front(), RecordedCall::kNewSegment);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// Releasing the graph while it runs stops and disconnects everything:
// nothing hangs, and no framework object is left (checked in TearDown).
TEST_F(StreamingTest, ReleasingARunningGraphTearsDown) {
  struct Case {
    const char* what;
    bool block;
  };
  for (const Case& c : {Case{"streaming", false}, Case{"sink blocked in Receive", true}}) {
    SCOPED_TRACE(c.what);
    graph = FilterGraph::Create();
    TestPinConfig endless = VideoPin();
    endless.endless = true;
    endless.seekable = true;
    Chain chain = BuildChain({endless, VideoPin(Seconds(1), u"Second")});
    chain.sinks[0]->RecordBytes(false);
    if (c.block) chain.sinks[0]->BlockReceive();
    ASSERT_EQ(graph->Run(), S_OK);
    if (c.block) {
      ASSERT_TRUE(chain.sinks[0]->WaitUntilBlocked(kWait));
    } else {
      ASSERT_TRUE(chain.sinks[0]->WaitForCalls(RecordedCall::kSample, 10, kWait));
    }
    graph = nullptr;
    EXPECT_FALSE(chain.pin(0)->WorkerExists());
    ComPtr<IPin> peer;
    EXPECT_EQ(chain.pin(0)->AsPin()->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
  }
}

}  // namespace
}  // namespace vxgraphtest
