// The filter's runs for the benchmarks (see filter_run.h): the filter from
// its module, a graph, one sink per connected pin, and a teardown that stops
// the graph and removes every filter before the module may go away.
#include "bench/filter_run.h"

#include <dlfcn.h>

#include <chrono>
#include <memory>

#include "bench/first_sample_sink.h"
#include "graph/filter_graph.h"
#include "graph/null_renderer.h"
#include "platform/com/com.h"
#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "tools/common/filter_loader.h"
#include "tools/common/hresult_text.h"
#include "tools/common/pin_list.h"
#include "tools/common/wide_text.h"

namespace {

using Clock = std::chrono::steady_clock;
// Far longer than any fixture takes; only a hang runs into it.
constexpr std::chrono::minutes kRunLimit{10};
constexpr std::chrono::seconds kSeekLimit{30};

// The baseline's libavformat is loaded with the process, before any timing;
// the filter's module gets the same: one reference taken here and never
// given back keeps it loaded between runs, so a run's own load and unload
// of it are the loader's bookkeeping only, not relocating the module anew.
void KeepModuleLoaded() {
  static const bool kept = [] {
    std::string searched;
    const std::string path = DefaultModulePath(&searched);
    return !path.empty() && dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
  }();
  (void)kept;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string Problem(const std::string& what, HRESULT hr) {
  return what + ": " + DescribeHResult(hr);
}

// The filter in a graph, with its pins listed. Teardown order matters: the
// graph stops and lets go of every filter, then the source, then the module.
class SourceGraph {
 public:
  ~SourceGraph() {
    if (m_graph) {
      m_graph->Stop();
      for (auto& filter : m_filters) m_graph->RemoveFilter(filter.get());
    }
    m_filters.clear();
    m_pins.clear();
    m_graph = nullptr;
    m_source = nullptr;
    m_module.reset();
  }

  bool Open(const std::string& path, std::string* error, double* createSeconds = nullptr) {
    const Clock::time_point begin = Clock::now();
    std::string problem;
    HRESULT hr = CreateSourceFilter({}, &m_module, &m_source, &problem);
    if (FAILED(hr)) return Fail(problem, hr, error);
    m_graph = FilterGraph::Create();
    if (!m_graph) return Fail("cannot create the graph", E_OUTOFMEMORY, error);
    hr = Add(m_source.get(), u"VX source");
    if (FAILED(hr)) return Fail("cannot add the filter", hr, error);
    if (createSeconds) *createSeconds = Seconds(begin, Clock::now());
    ComPtr<IFileSourceFilter> fileSource;
    hr = m_source.As(&fileSource);
    if (FAILED(hr)) return Fail("the filter cannot load files", hr, error);
    hr = fileSource->Load(Utf8ToWide(path).c_str(), nullptr);
    if (FAILED(hr)) return Fail(path, hr, error);
    hr = ListOutputPins(m_source.get(), &m_pins);
    if (FAILED(hr)) return Fail("cannot list the pins", hr, error);
    return true;
  }

  HRESULT Add(IBaseFilter* filter, const char16_t* name) {
    const HRESULT hr = m_graph->AddFilter(filter, name);
    if (SUCCEEDED(hr)) m_filters.emplace_back(filter);
    return hr;
  }

  static bool Fail(const std::string& what, HRESULT hr, std::string* error) {
    *error = Problem(what, hr);
    return false;
  }

  FilterGraph* Graph() { return m_graph.get(); }
  const std::vector<FilterPin>& Pins() const { return m_pins; }

 private:
  std::unique_ptr<FilterModule> m_module;
  ComPtr<IBaseFilter> m_source;
  ComPtr<FilterGraph> m_graph;
  std::vector<ComPtr<IBaseFilter>> m_filters;
  std::vector<FilterPin> m_pins;
};

// One run, its graph torn down (and with it the filter's reader) when it
// returns.
bool PlayThrough(const std::string& path, const FilterRunOptions& options, FilterRunResult* result,
                 std::string* error) {
  const Clock::time_point start = Clock::now();
  // Declared first, so that it is taken after the graph has gone.
  struct Teardown {
    FilterRunResult* result;
    Clock::time_point begin{};
    ~Teardown() {
      if (begin != Clock::time_point{}) result->teardownSeconds = Seconds(begin, Clock::now());
    }
  } teardown{result};
  SourceGraph graph;
  if (!graph.Open(path, error, &result->createSeconds)) return false;
  const Clock::time_point loaded = Clock::now();
  result->loadSeconds = Seconds(start, loaded) - result->createSeconds;

  struct Connected {
    bool video;
    NullRenderer* renderer;
  };
  std::vector<Connected> connected;
  for (const FilterPin& pin : graph.Pins()) {
    const bool video = pin.name == "VideoOut";
    if (video ? !options.connectVideo : !options.connectAudio) continue;
    ComPtr<IBaseFilter> filter;
    NullRenderer* renderer = nullptr;
    HRESULT hr = CreateNullRenderer(&filter, &renderer);
    if (FAILED(hr)) return SourceGraph::Fail("cannot create a renderer", hr, error);
    hr = graph.Add(filter.get(), video ? u"video renderer" : u"audio renderer");
    if (FAILED(hr)) return SourceGraph::Fail("cannot add a renderer", hr, error);
    hr = graph.Graph()->ConnectDirect(pin.pin.get(), renderer->InputPin(), nullptr);
    if (FAILED(hr)) return SourceGraph::Fail("cannot connect " + pin.name, hr, error);
    connected.push_back({video, renderer});
  }
  if (connected.empty()) {
    *error = path + ": no pin to connect";
    return false;
  }

  const Clock::time_point running = Clock::now();
  result->connectSeconds = Seconds(loaded, running);
  HRESULT hr = graph.Graph()->Run();
  if (FAILED(hr)) return SourceGraph::Fail("the graph would not run", hr, error);
  LONG code = 0;
  hr = graph.Graph()->WaitForCompletion(kRunLimit, &code);
  if (hr != S_OK || code != EC_COMPLETE)
    return SourceGraph::Fail(path + ": the run did not complete", FAILED(hr) ? hr : E_FAIL, error);
  const Clock::time_point done = Clock::now();
  result->streamSeconds = Seconds(running, done);
  result->seconds = Seconds(start, done);
  teardown.begin = done;
  for (const Connected& c : connected) {
    const NullRendererStats stats = c.renderer->Stats();
    result->samples += stats.samples;
    result->bytes += stats.bytes;
    (c.video ? result->videoChecksum : result->audioChecksum) = stats.checksum;
  }
  return true;
}

}  // namespace

bool RunFilter(const std::string& path, const FilterRunOptions& options, FilterRunResult* result,
               std::string* error) {
  *result = {};
  KeepModuleLoaded();
  // The reader counts what it read once it is released, at the end of the
  // run; nothing else in this process reads files meanwhile.
  const uint64_t readBefore = VxLavfBytesReadTotal();
  if (!PlayThrough(path, options, result, error)) return false;
  result->fileBytesRead = VxLavfBytesReadTotal() - readBefore;
  return true;
}

bool RunFilterSeeks(const std::string& path, const std::vector<int64_t>& positions, bool running,
                    std::vector<double>* seconds, std::string* error) {
  seconds->clear();
  KeepModuleLoaded();
  SourceGraph graph;
  if (!graph.Open(path, error)) return false;
  std::vector<FirstSampleSink*> sinks;
  for (const FilterPin& pin : graph.Pins()) {
    ComPtr<IBaseFilter> filter;
    FirstSampleSink* sink = nullptr;
    HRESULT hr = CreateFirstSampleSink(&filter, &sink, /*holds=*/!running);
    if (FAILED(hr)) return SourceGraph::Fail("cannot create a sink", hr, error);
    hr = graph.Add(filter.get(), pin.name == "VideoOut" ? u"video sink" : u"audio sink");
    if (FAILED(hr)) return SourceGraph::Fail("cannot add a sink", hr, error);
    hr = graph.Graph()->ConnectDirect(pin.pin.get(), sink->InputPin(), nullptr);
    if (FAILED(hr)) return SourceGraph::Fail("cannot connect " + pin.name, hr, error);
    sinks.push_back(sink);
  }
  if (sinks.empty()) {
    *error = path + ": no pin to connect";
    return false;
  }

  HRESULT hr = running ? graph.Graph()->Run() : graph.Graph()->Pause();
  if (FAILED(hr)) return SourceGraph::Fail("the graph would not start", hr, error);
  for (FirstSampleSink* sink : sinks) {
    if (!sink->WaitForMoreThan(0, kSeekLimit)) {
      *error = path + ": no first sample on every pin";
      return false;
    }
  }
  for (const int64_t position : positions) {
    // Paused, each seek starts as the first did: every sink done with the
    // sample it holds and its worker blocked in it. Running, the workers
    // stream on until the seek.
    std::vector<uint64_t> seen;
    for (FirstSampleSink* sink : sinks) {
      if (!running && !sink->WaitUntilHolding(kSeekLimit)) {
        *error = path + ": a sink does not hold its sample";
        return false;
      }
      seen.push_back(sink->Received());
    }
    const Clock::time_point begin = Clock::now();
    LONGLONG current = position;
    hr = graph.Graph()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return SourceGraph::Fail(path + ": seek", hr, error);
    for (size_t i = 0; i < sinks.size(); ++i) {
      // Running, a sample counts once the seek's flush has ended: what came
      // before belongs to the old position.
      const bool arrived = running ? sinks[i]->WaitForOneSinceFlush(kSeekLimit)
                                   : sinks[i]->WaitForMoreThan(seen[i], kSeekLimit);
      if (!arrived) {
        *error = path + ": no sample on every pin after a seek";
        return false;
      }
    }
    seconds->push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return true;
}
