// FilterGraph itself: the filter list and its names, the order of state
// changes, the event queue and the EC_COMPLETE count, seeking through the
// sinks, and the real-time clock.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "graph/reference_clock.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/leak_check.h"

namespace vxgraphtest {
namespace {

class FilterGraphTest : public GraphTest {};

std::u16string NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

std::vector<ComPtr<IBaseFilter>> Enumerate(FilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> e;
  EXPECT_EQ(graph->EnumFilters(e.put()), S_OK);
  for (;;) {
    ComPtr<IBaseFilter> f;
    ULONG fetched = 7;
    if (e->Next(1, f.put(), &fetched) != S_OK) {
      EXPECT_EQ(fetched, 0u);
      break;
    }
    filters.push_back(f);
  }
  return filters;
}

TEST_F(FilterGraphTest, AddsFiltersUnderUniqueNames) {
  struct Case {
    const char16_t* asked;
    HRESULT expected;
    std::u16string given;
  };
  const std::vector<Case> cases = {
      {u"Sink", S_OK, u"Sink"},
      {u"Sink", VFW_S_DUPLICATE_NAME, u"Sink 0001"},
      {u"Sink", VFW_S_DUPLICATE_NAME, u"Sink 0002"},
      {nullptr, S_OK, u"Filter 0001"},
      {u"", S_OK, u"Filter 0002"},
  };
  std::vector<ComPtr<IBaseFilter>> added;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given.begin(), c.given.end()));
    ComPtr<IBaseFilter> filter;
    RecordingSink* sink = nullptr;
    ASSERT_EQ(CreateRecordingSink(&filter, &sink), S_OK);
    EXPECT_EQ(graph->AddFilter(filter.get(), c.asked), c.expected);
    EXPECT_EQ(NameOf(filter.get()), c.given);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(c.given.c_str(), found.put()), S_OK);
    EXPECT_EQ(found, filter);
    added.push_back(filter);
  }
  EXPECT_EQ(graph->AddFilter(added[0].get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(Enumerate(graph.get()).size(), added.size());
  EXPECT_EQ(Enumerate(graph.get())[1], added[1]);

  IBaseFilter* none = reinterpret_cast<IBaseFilter*>(0x1);  // poisoned: must be cleared
  EXPECT_EQ(graph->FindFilterByName(u"Nobody", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(none, nullptr);

  // Leaving: the filter no longer knows the graph, and its name is free.
  EXPECT_EQ(graph->RemoveFilter(added[0].get()), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(added[0]->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(added[0].get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph->AddFilter(added[0].get(), u"Sink"), S_OK);
}

TEST_F(FilterGraphTest, RemovingAFilterDisconnectsBothSides) {
  Chain chain = BuildChain({VideoPin(Seconds(1))});
  ComPtr<IBaseFilter> sinkFilter;
  ASSERT_EQ(graph->FindFilterByName(u"Sink 0", sinkFilter.put()), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(sinkFilter.get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->AddFilter(sinkFilter.get(), u"Late"), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(sinkFilter.get()), S_OK);
  ComPtr<IPin> peer;
  EXPECT_EQ(chain.pin(0)->AsPin()->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(chain.sinks[0]->InputPin()->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

// Stop and Pause reach the renderers before their sources; Run from stopped
// pauses every filter before it runs any.
TEST_F(FilterGraphTest, StateChangesGoDownstreamFirst) {
  // Shared with the observers, which the filters keep until TearDown.
  struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, FILTER_STATE>> entries;
  };
  auto shared = std::make_shared<Log>();
  auto& log = shared->entries;
  auto observer = [shared](std::string who) {
    return [shared, who](FILTER_STATE s) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->entries.emplace_back(who, s);
    };
  };
  // Added source first, so the order cannot come from the order of adding.
  Chain chain = BuildChain({VideoPin(Seconds(1)), VideoPin(Seconds(1), u"Second")});
  chain.source->SetStateObserver(observer("source"));
  chain.sinks[0]->SetStateObserver(observer("sink0"));
  chain.sinks[1]->SetStateObserver(observer("sink1"));
  auto index = [&](const std::string& who, FILTER_STATE s) {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].first == who && log[i].second == s) return static_cast<int>(i);
    }
    return -1;
  };

  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(graph->State(), State_Running);
  ASSERT_EQ(log.size(), 6u);
  for (const char* sink : {"sink0", "sink1"}) {
    SCOPED_TRACE(sink);
    EXPECT_LT(index(sink, State_Paused), index("source", State_Paused));
    EXPECT_LT(index(sink, State_Running), index("source", State_Running));
    EXPECT_LT(index("source", State_Paused), index(sink, State_Running));
  }
  log.clear();
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(graph->State(), State_Paused);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back().first, "source");
  log.clear();
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(graph->State(), State_Stopped);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back().first, "source");
  EXPECT_FALSE(chain.pin(0)->WorkerExists());
}

// One EC_COMPLETE once every connected sink has ended, not before; counted
// afresh for each run.
TEST_F(FilterGraphTest, CompletesOnceEverySinkHasEnded) {
  Chain chain = BuildChain({VideoPin(Seconds(1)), VideoPin(Seconds(2), u"Second")});
  RecordingSink* late = chain.sinks[1];
  late->BlockReceive();
  LONG code = -1;
  EXPECT_EQ(graph->WaitForCompletion(kWait, &code), VFW_E_WRONG_STATE);  // stopped, nothing pending
  EXPECT_EQ(code, 0);

  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(chain.sinks[0]->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
  ASSERT_TRUE(late->WaitUntilBlocked(kWait));
  // One sink has ended; the other holds its stream. Nothing may complete.
  code = -1;
  EXPECT_EQ(graph->WaitForCompletion(std::chrono::milliseconds(50), &code), E_ABORT);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(CountEvents(graph->EventLog(), EC_COMPLETE), 0u);

  late->UnblockReceive();
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  GraphEvent event{};
  ASSERT_TRUE(graph->GetEvent(&event, kWait));
  EXPECT_EQ(event.code, EC_COMPLETE);
  EXPECT_EQ(event.param1, S_OK);
  EXPECT_FALSE(graph->GetEvent(&event, std::chrono::milliseconds(0)));

  // A second run counts again: both sources are used up and end at once.
  ASSERT_EQ(graph->Stop(), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_TRUE(late->WaitForCalls(RecordedCall::kEndOfStream, 2, kWait));
  ASSERT_TRUE(chain.sinks[0]->WaitForCalls(RecordedCall::kEndOfStream, 2, kWait));
  EXPECT_EQ(CountEvents(graph->EventLog(), EC_COMPLETE), 2u);
  ASSERT_EQ(graph->Stop(), S_OK);
}

TEST_F(FilterGraphTest, PassesOtherEventsOnInOrder) {
  ComPtr<IMediaEventSink> events;
  ASSERT_EQ(graph.As(&events), S_OK);
  EXPECT_EQ(events->Notify(EC_PAUSED, 1, 2), S_OK);
  EXPECT_EQ(events->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  // A stray EC_COMPLETE while stopped counts for nothing.
  EXPECT_EQ(events->Notify(EC_COMPLETE, S_OK, 0), S_OK);
  const auto log = graph->EventLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, EC_PAUSED);
  EXPECT_EQ(log[0].param1, 1);
  EXPECT_EQ(log[0].param2, 2);
  EXPECT_EQ(log[1].code, EC_ERRORABORT);
  EXPECT_EQ(log[1].param1, E_FAIL);
  LONG code = -1;
  EXPECT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  GraphEvent event{};
  ASSERT_TRUE(graph->GetEvent(&event, kWait));
  EXPECT_EQ(event.code, EC_PAUSED);
  ASSERT_TRUE(graph->GetEvent(&event, kWait));
  EXPECT_EQ(event.code, EC_ERRORABORT);
  EXPECT_EQ(graph->EventLog().size(), 2u);  // the log keeps what GetEvent took
}

TestPinConfig SeekablePin(std::vector<FillAnswer> script, std::u16string name,
                          HRESULT changeStart = S_OK) {
  TestPinConfig config = VideoPin(std::move(script), std::move(name));
  config.seekable = true;
  config.duration = 10 * kSecond;
  config.changeStartResult = changeStart;
  return config;
}

// Every source pin gets the request (so the filter's own rules decide), and
// the result is the first failure, else S_OK.
TEST_F(FilterGraphTest, SeekingGoesToEverySourcePin) {
  constexpr HRESULT kRefused = MAKE_HRESULT_CODE(0xC00D36B6);
  struct Case {
    const char* what;
    HRESULT first;
    HRESULT second;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {"both accept", S_OK, S_OK, S_OK},
      {"S_FALSE is no failure", S_FALSE, S_OK, S_OK},
      {"the second fails", S_OK, kRefused, kRefused},
      {"both fail: the first", E_FAIL, kRefused, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graph = FilterGraph::Create();
    Chain chain = BuildChain(
        {SeekablePin(Seconds(3), u"V", c.first), SeekablePin(Seconds(3), u"A", c.second)});
    LONGLONG start = 2 * kSecond;
    LONGLONG stop = 3 * kSecond;
    EXPECT_EQ(graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning),
              c.expected);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(chain.pin(i)->ChangeStarts(), 1);
      EXPECT_EQ(chain.pin(i)->ChangeStops(), 1);
      EXPECT_EQ(chain.pin(i)->SegmentStart(), 2 * kSecond);
      EXPECT_EQ(chain.pin(i)->SegmentStop(), 3 * kSecond);
    }
    EXPECT_EQ(graph->SetRate(2.0), S_OK);
    EXPECT_EQ(chain.pin(0)->ChangeRates(), 1);
    EXPECT_EQ(chain.pin(1)->ChangeRates(), 1);
  }
  LONGLONG value = -1;
  EXPECT_EQ(graph->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 10 * kSecond);
  EXPECT_EQ(graph->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 3 * kSecond);
  EXPECT_EQ(graph->GetCurrentPosition(&value), S_OK);
  EXPECT_EQ(value, 2 * kSecond);
}

TEST_F(FilterGraphTest, SeekingWithoutSeekablePinsIsNotImplemented) {
  BuildChain({VideoPin(Seconds(1))});
  LONGLONG start = 0;
  EXPECT_EQ(graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(graph->SetRate(2.0), E_NOTIMPL);
  LONGLONG value = 0;
  EXPECT_EQ(graph->GetCurrentPosition(&value), E_NOTIMPL);
  EXPECT_EQ(graph->GetCurrentPosition(nullptr), E_POINTER);
}

// A seek while running reaches each sink as flush, new segment with the new
// start, and samples relative to it; the completion count starts again.
TEST_F(FilterGraphTest, RunningSeekFlushesAndStartsANewSegment) {
  Chain chain = BuildChain({SeekablePin(Seconds(10), u"V"), SeekablePin(Seconds(10), u"A")});
  for (RecordingSink* sink : chain.sinks) sink->BlockReceiveAfter(2);
  ASSERT_EQ(graph->Run(), S_OK);
  for (RecordingSink* sink : chain.sinks) ASSERT_TRUE(sink->WaitUntilBlocked(kWait));
  // Both streams are held in their sinks; the seek's flush lets them go.
  for (RecordingSink* sink : chain.sinks) sink->ClearCalls();
  LONGLONG start = 7 * kSecond;
  ASSERT_EQ(graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(graph->State(), State_Running);
  for (RecordingSink* sink : chain.sinks) sink->UnblockReceive();
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    RecordingSink* sink = chain.sinks[i];
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
    const auto calls = sink->Calls();
    const std::vector<RecordedCall::Kind> expected = {
        RecordedCall::kBeginFlush, RecordedCall::kEndFlush, RecordedCall::kNewSegment,
        RecordedCall::kSample,     RecordedCall::kSample,   RecordedCall::kSample,
        RecordedCall::kEndOfStream};
    ASSERT_EQ(KindsOf(calls), expected);
    EXPECT_EQ(calls[2].segmentStart, 7 * kSecond);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(calls[3 + k].start, static_cast<REFERENCE_TIME>(k) * kSecond);
      EXPECT_EQ(calls[3 + k].bytes[0], static_cast<BYTE>(7 + k));
    }
    EXPECT_EQ(sink->RefusedSamples(), 1u);  // the sample held at the flush
  }
  ASSERT_EQ(graph->Stop(), S_OK);
}

// Leaving the stopped state seeks every source pin to the position the
// first one reports, start only, so stop then run resumes where it stopped.
TEST_F(FilterGraphTest, LeavingStoppedResumesAtTheCurrentPosition) {
  Chain chain = BuildChain({SeekablePin(Seconds(6), u"V"), SeekablePin(Seconds(6), u"A")});
  RecordingSink* first = chain.sinks[0];
  first->BlockReceiveAfter(3);  // samples 0-2 delivered; 3 is filled and held
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(first->WaitUntilBlocked(kWait));
  ASSERT_TRUE(chain.sinks[1]->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
  ASSERT_EQ(graph->Stop(), S_OK);
  LONGLONG position = -1;
  ASSERT_EQ(graph->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 3 * kSecond);
  const LONG startsBefore = chain.pin(1)->ChangeStarts();

  first->UnblockReceive();
  for (RecordingSink* sink : chain.sinks) sink->ClearCalls();
  ASSERT_EQ(graph->Pause(), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);  // from paused: no second seek
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    RecordingSink* sink = chain.sinks[i];
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
    const auto calls = sink->Calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].kind, RecordedCall::kNewSegment);
    EXPECT_EQ(calls[0].segmentStart, 3 * kSecond);
    EXPECT_EQ(calls[0].segmentStop, 10 * kSecond);  // the stop was not touched
    const auto samples = OfKind(calls, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), 3u);  // 3, 4 and 5
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[0].bytes[0], 3);
    EXPECT_EQ(chain.pin(i)->ChangeStops(), 0);
  }
  EXPECT_EQ(chain.pin(1)->ChangeStarts(), startsBefore + 1);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// Stop as Windows' and Wine's graph managers do it: a running graph is
// paused (renderers first), then stopped (renderers first), and once every
// filter has stopped each source pin is sought, start only, to the
// position the first one reports; stopped, the pins seek without a flush.
TEST_F(FilterGraphTest, StopPausesThenStopsThenSeeksTheSourcesToTheCurrentPosition) {
  struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, FILTER_STATE>> entries;
  };
  auto shared = std::make_shared<Log>();  // the filters keep the observers until TearDown
  auto observer = [shared](std::string who) {
    return [shared, who](FILTER_STATE s) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->entries.emplace_back(who, s);
    };
  };
  Chain chain = BuildChain({SeekablePin(Seconds(6), u"V"), SeekablePin(Seconds(6), u"A")});
  chain.source->SetStateObserver(observer("source"));
  chain.sinks[0]->SetStateObserver(observer("sink0"));
  chain.sinks[1]->SetStateObserver(observer("sink1"));
  RecordingSink* first = chain.sinks[0];
  first->BlockReceiveAfter(3);  // samples 0-2 delivered; 3 is filled and held
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(first->WaitUntilBlocked(kWait));
  ASSERT_TRUE(chain.sinks[1]->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
  LONGLONG position = -1;
  ASSERT_EQ(graph->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 3 * kSecond);
  const LONG starts[2] = {chain.pin(0)->ChangeStarts(), chain.pin(1)->ChangeStarts()};
  for (RecordingSink* sink : chain.sinks) sink->ClearCalls();
  shared->entries.clear();

  ASSERT_EQ(graph->Stop(), S_OK);
  const std::vector<std::pair<std::string, FILTER_STATE>> expected = {
      {"sink0", State_Paused},  {"sink1", State_Paused},  {"source", State_Paused},
      {"sink0", State_Stopped}, {"sink1", State_Stopped}, {"source", State_Stopped}};
  EXPECT_EQ(shared->entries, expected);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(chain.pin(i)->WorkerExists());
    EXPECT_EQ(chain.pin(i)->ChangeStarts(), starts[i] + 1);
    EXPECT_EQ(chain.pin(i)->SegmentStart(), 3 * kSecond);
    EXPECT_EQ(chain.pin(i)->ChangeStops(), 0);
    // Sought after the filters stopped: nothing was flushed or started.
    EXPECT_TRUE(chain.sinks[i]->Calls().empty());
  }
  first->UnblockReceive();
}

// The seek on leaving stopped only places the sources: a pin that refuses
// it plays on from where it stands, and neither Pause nor Run fails.
TEST_F(FilterGraphTest, ARefusedResumeSeekFailsNoStateChange) {
  constexpr HRESULT kRefused = MAKE_HRESULT_CODE(0xC00D36B6);
  Chain chain = BuildChain(
      {SeekablePin(Seconds(2), u"V", kRefused), SeekablePin(Seconds(2), u"A", kRefused)});
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(graph->State(), State_Running);
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chain.pin(i)->ChangeStarts(), 1);
    EXPECT_EQ(OfKind(chain.sinks[i]->Calls(), RecordedCall::kSample).size(), 2u);
  }
  ASSERT_EQ(graph->Stop(), S_OK);  // the seek on Stop is refused too
  EXPECT_EQ(chain.pin(0)->ChangeStarts(), 2);
  EXPECT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(graph->State(), State_Paused);
  EXPECT_EQ(chain.pin(0)->ChangeStarts(), 3);
  ASSERT_EQ(graph->Stop(), S_OK);
}

TEST(RealtimeClockTest, TellsSteadyTimeAndHasNoAdvise) {
  const vxtest::LeakCheck leaks;
  ComPtr<IReferenceClock> clock = CreateRealtimeClock();
  ASSERT_TRUE(clock);
  REFERENCE_TIME a = 0, b = 0;
  ASSERT_EQ(clock->GetTime(&a), S_OK);
  ASSERT_EQ(clock->GetTime(&b), S_OK);
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
  DWORD_PTR cookie = 77;
  EXPECT_EQ(clock->AdviseTime(a, 0, nullptr, &cookie), E_NOTIMPL);
  EXPECT_EQ(cookie, 0u);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(clock.As(&unknown), S_OK);
  ComPtr<IMediaSeeking> seeking;
  EXPECT_EQ(clock.As(&seeking), E_NOINTERFACE);
  leaks.Verify();
}

}  // namespace
}  // namespace vxgraphtest
