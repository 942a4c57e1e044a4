// StreamingGraph: a scripted VXSourceReader in a FilterGraph with one
// recording sink per connected pin (video sink added first, so the graph
// seeks the video pin first), for the pins' running-graph tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "graph/filter_graph.h"
#include "graph/recording_sink.h"
#include "tests/support/scripted_filter.h"

namespace vxtest {

using namespace std::chrono_literals;

// Generous: a wait that times out is a failure, never a synchronisation.
inline constexpr std::chrono::milliseconds kWait = 10s;

// A test calls Build, drives `graph` itself, then reads what the sinks recorded through Calls,
// WaitFor and WaitForEndOfStream. Those three dereference Sink(stream) without a check, so they
// need a stream that Build connected.
class StreamingGraph {
 public:
  ~StreamingGraph() { Release(); }

  // Stops at the first failing step and returns its code; whatever exists by then stays in the
  // members for Release to take down. A pin the script does not provide is skipped and the result
  // is still S_OK, with that stream's sink left null.
  HRESULT Build(ReaderScript script, bool connectVideo = true, bool connectAudio = true) {
    HRESULT hr = f.Open(std::move(script));
    if (FAILED(hr)) return hr;
    graph = FilterGraph::Create();
    if (FAILED(hr = graph->AddFilter(f.ref.get(), u"Source"))) return hr;
    if (connectVideo && f.VideoPin() && FAILED(hr = Attach(kVideo, u"Video sink"))) return hr;
    if (connectAudio && f.AudioPin() && FAILED(hr = Attach(kAudio, u"Audio sink"))) return hr;
    return S_OK;
  }

  // Null until Attach has filled the stream's slot, and again after Release.
  RecordingSink* Sink(DWORD stream) { return stream == kVideo ? videoSink : audioSink; }
  VXSourcePin* Pin(DWORD stream) { return f.Pin(stream); }
  IMediaSeeking* Seeking(DWORD stream) { return static_cast<IMediaSeeking*>(f.Pin(stream)); }
  IPin* OutPin(DWORD stream) { return static_cast<IPin*>(f.Pin(stream)); }

  std::vector<RecordedCall> Calls(DWORD stream, RecordedCall::Kind kind) {
    std::vector<RecordedCall> out;
    for (RecordedCall& call : Sink(stream)->Calls()) {
      if (call.kind == kind) out.push_back(std::move(call));
    }
    return out;
  }

  // Polls the sink's record until `done` holds; false after kWait.
  bool WaitFor(DWORD stream, const std::function<bool(const std::vector<RecordedCall>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(Sink(stream)->Calls())) return true;
      std::this_thread::sleep_for(1ms);
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return done(Sink(stream)->Calls());
  }

  bool WaitForEndOfStream(DWORD stream, size_t count = 1) {
    return Sink(stream)->WaitForCalls(RecordedCall::kEndOfStream, count, kWait);
  }

  // The graph is stopped before its filters are taken out, and the reader's own references go
  // last. After an explicit call the destructor runs this again; `graph` is then null and the
  // graph steps are skipped.
  void Release() {
    if (graph) {
      graph->Stop();
      // Either filter is null when its pin was not connected or Build failed early.
      for (IBaseFilter* sink : {videoSinkFilter.get(), audioSinkFilter.get()}) {
        if (sink) graph->RemoveFilter(sink);
      }
      graph->RemoveFilter(f.ref.get());
    }
    videoSink = audioSink = nullptr;
    videoSinkFilter.reset();
    audioSinkFilter.reset();
    graph.reset();
    f.Release();
  }

  ScriptedFilter f;
  ComPtr<FilterGraph> graph;
  ComPtr<IBaseFilter> videoSinkFilter;
  ComPtr<IBaseFilter> audioSinkFilter;
  // These two do not own the sinks: the ComPtrs above do, so Release clears them before it resets
  // the filters.
  RecordingSink* videoSink = nullptr;
  RecordingSink* audioSink = nullptr;

 private:
  // The references pick the stream's member slots, so the new sink lands in them directly. If
  // adding or connecting then fails, Release still finds it.
  HRESULT Attach(DWORD stream, const WCHAR* name) {
    ComPtr<IBaseFilter>& filter = stream == kVideo ? videoSinkFilter : audioSinkFilter;
    RecordingSink*& sink = stream == kVideo ? videoSink : audioSink;
    HRESULT hr = CreateRecordingSink(&filter, &sink);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = graph->AddFilter(filter.get(), name))) return hr;
    return graph->ConnectDirect(OutPin(stream), sink->InputPin(), nullptr);
  }
};

// Reads at 0, 40 ms, 80 ms ... lasting 40 ms, `bytes` each.
inline std::vector<ScriptedRead> Regular(size_t count, size_t bytes = 16, BYTE seed = 0) {
  // Only the size and the seed are chosen here; the 40 ms spacing is left to the options' defaults
  // and MakeRegularReads.
  RegularReadsOptions options;
  options.bytes = bytes;
  options.seed = seed;
  return MakeRegularReads(count, options);
}

}  // namespace vxtest
