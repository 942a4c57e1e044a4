// The fixture of the graph tests: a FilterGraph with test sources and
// recording sinks added to it, torn down in TearDown before the live-object
// count is compared with the one the test started with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/recording_sink.h"
#include "tests/support/leak_check.h"
#include "tests/support/test_source_filter.h"

namespace vxgraphtest {

using namespace std::chrono_literals;

// Generous: only a broken implementation ever waits this long.
inline constexpr std::chrono::milliseconds kWait = 5s;
inline constexpr REFERENCE_TIME kSecond = 10000000;

inline const GUID kSubtypeA = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'A'));
inline const GUID kSubtypeB = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'B'));
inline const GUID kSubtypeC = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'C'));
inline const GUID kSubtypeD = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'D'));

inline CMediaType VideoType(const GUID& subtype) { return TestMediaType(MEDIATYPE_Video, subtype); }

// A pin config offering one video type, with `script` as its answers.
inline TestPinConfig VideoPin(std::vector<FillAnswer> script = {}, std::u16string name = u"Out") {
  TestPinConfig config;
  config.name = std::move(name);
  config.types = {VideoType(kSubtypeA)};
  config.script = std::move(script);
  return config;
}

// `count` samples of 4 bytes each, one second apart, starting at 0.
inline std::vector<FillAnswer> Seconds(int count) {
  std::vector<FillAnswer> script;
  for (int i = 0; i < count; ++i) {
    const BYTE b = static_cast<BYTE>(i);
    script.push_back(SampleAnswer(i * kSecond, (i + 1) * kSecond, {b, b, b, b}));
  }
  return script;
}

inline std::vector<RecordedCall> OfKind(const std::vector<RecordedCall>& calls,
                                        RecordedCall::Kind kind) {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

inline std::vector<RecordedCall::Kind> KindsOf(const std::vector<RecordedCall>& calls) {
  std::vector<RecordedCall::Kind> kinds;
  for (const RecordedCall& c : calls) kinds.push_back(c.kind);
  return kinds;
}

// Polls `done` until it holds or `timeout` passes; a wait, never a pause
// that a test relies on.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline size_t CountEvents(const std::vector<GraphEvent>& log, LONG code) {
  size_t n = 0;
  for (const GraphEvent& e : log) n += e.code == code ? 1 : 0;
  return n;
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { graph = FilterGraph::Create(); }

  void TearDown() override {
    graph = nullptr;
    m_filters.clear();
    m_leaks.Verify();
  }

  TestSourceFilter* AddSource(std::vector<TestPinConfig> pins, const char16_t* name = u"Source") {
    ComPtr<IBaseFilter> filter;
    TestSourceFilter* source = nullptr;
    EXPECT_EQ(TestSourceFilter::Create(std::move(pins), &filter, &source), S_OK);
    if (!source) return nullptr;
    EXPECT_EQ(graph->AddFilter(filter.get(), name), S_OK);
    m_filters.push_back(filter);
    return source;
  }

  RecordingSink* AddSink(const char16_t* name = u"Sink",
                         std::function<bool(const AM_MEDIA_TYPE&)> accept = {}) {
    ComPtr<IBaseFilter> filter;
    RecordingSink* sink = nullptr;
    EXPECT_EQ(CreateRecordingSink(&filter, &sink, std::move(accept)), S_OK);
    if (!sink) return nullptr;
    EXPECT_EQ(graph->AddFilter(filter.get(), name), S_OK);
    m_filters.push_back(filter);
    return sink;
  }

  HRESULT Connect(TestSourcePin* pin, RecordingSink* sink, const AM_MEDIA_TYPE* type = nullptr) {
    return graph->ConnectDirect(pin->AsPin(), sink->InputPin(), type);
  }

  // A source with one pin per config, each connected to a sink of its own.
  struct Chain {
    TestSourceFilter* source = nullptr;
    std::vector<RecordingSink*> sinks;
    TestSourcePin* pin(int n) const { return source->Pin(n); }
  };
  Chain BuildChain(std::vector<TestPinConfig> pins) {
    Chain chain;
    const size_t count = pins.size();
    chain.source = AddSource(std::move(pins));
    for (size_t i = 0; i < count; ++i) {
      const std::u16string name = u"Sink " + std::u16string(1, static_cast<char16_t>(u'0' + i));
      RecordingSink* sink = AddSink(name.c_str());
      EXPECT_EQ(Connect(chain.source->Pin(static_cast<int>(i)), sink), S_OK);
      chain.sinks.push_back(sink);
    }
    return chain;
  }

  ComPtr<FilterGraph> graph;

 private:
  vxtest::LeakCheck m_leaks;
  std::vector<ComPtr<IBaseFilter>> m_filters;
};

}  // namespace vxgraphtest
