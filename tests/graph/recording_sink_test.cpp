// The recording sink as a renderer: its IMediaSeeking passes upstream, and
// on request it holds its end-of-stream report until it runs.
#include "tests/graph/graph_fixture.h"

namespace vxgraphtest {
namespace {

class RecordingSinkTest : public GraphTest {};

TEST_F(RecordingSinkTest, SeekingPassesToTheUpstreamPin) {
  TestPinConfig config = VideoPin(Seconds(3));
  config.seekable = true;
  TestSourceFilter* source = AddSource({config});
  RecordingSink* sink = AddSink();
  PIN_INFO info{};
  ASSERT_EQ(sink->InputPin()->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo hands back pFilter with a reference the caller owns. attach takes that reference
  // over without adding one, so it is dropped at the end of the test, before TearDown counts live
  // objects.
  filter.attach(info.pFilter);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(filter.As(&seeking), S_OK);

  LONGLONG duration = -1;
  // With the sink's pin unconnected there is no upstream pin to ask, so the call fails and leaves
  // the -1 in place.
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(duration, -1);

  ASSERT_EQ(Connect(source->Pin(0), sink), S_OK);
  ComPtr<IMediaSeeking> upstream;
  ASSERT_EQ(source->Pin(0)->AsPin()->QueryInterface(IID_IMediaSeeking, upstream.put_void()), S_OK);
  DWORD mine = 0, theirs = 0;
  EXPECT_EQ(seeking->GetCapabilities(&mine), S_OK);
  EXPECT_EQ(upstream->GetCapabilities(&theirs), S_OK);
  EXPECT_EQ(mine, theirs);
  // Set through the sink and read back from the source pin: a range of 1 s to 2 s, and later the
  // rate 2.0, must show up upstream.
  LONGLONG start = kSecond, stop = 2 * kSecond;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  LONGLONG gotStart = 0, gotStop = 0;
  EXPECT_EQ(upstream->GetPositions(&gotStart, &gotStop), S_OK);
  EXPECT_EQ(gotStart, kSecond);
  EXPECT_EQ(gotStop, 2 * kSecond);
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(upstream->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
}

TEST_F(RecordingSinkTest, EndOfStreamWhilePausedIsReportedAtRunWhenAsked) {
  for (const bool onlyWhenRunning : {false, true}) {
    SCOPED_TRACE(onlyWhenRunning ? "held until Run" : "reported while paused");
    // A new graph for each pass starts with its own event log, so the counts below cover one mode
    // only.
    graph = FilterGraph::Create();
    Chain chain = BuildChain({VideoPin(Seconds(2))});
    RecordingSink* sink = chain.sinks[0];
    // Set before Pause, because the two samples and the end-of-stream already reach the sink while
    // the graph is paused.
    sink->ReportEndOnlyWhenRunning(onlyWhenRunning);
    ASSERT_EQ(graph->Pause(), S_OK);
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
    if (onlyWhenRunning) {
      EXPECT_EQ(CountEvents(graph->EventLog(), EC_COMPLETE), 0u);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return CountEvents(graph->EventLog(), EC_COMPLETE) == 1; }));
    }
    ASSERT_EQ(graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // One completion in both modes: Run delivers the held report, but does not repeat one already
    // made while paused.
    EXPECT_EQ(CountEvents(graph->EventLog(), EC_COMPLETE), 1u);
    ASSERT_EQ(graph->Stop(), S_OK);
  }
}

}  // namespace
}  // namespace vxgraphtest
