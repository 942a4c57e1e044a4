// Runs one streaming scenario (streaming_scenarios.h) in the project's own
// filter graph and prints its report, for comparison with the report of
// the same scenario in Wine's graph: vx_streaming_scenario NAME, or --list
// for the scenarios' names.
#include <chrono>
#include <cstdio>
#include <string>

#include "filter/vx_source_reader.h"
#include "graph/filter_graph.h"
#include "graph/null_renderer.h"
#include "tests/wine/streaming_scenarios.h"

namespace {

// Lets the shared scenarios drive the project's filter graph, and runs one of them per process.
// The main function builds a scripted reader from the scenario's name, puts it behind the reader
// factory, creates the source filter and hands graph and filter to the scenario runner. The
// factory must be in place before the runner loads the source, and reader and factory outlive the
// graph.
class ProjectGraph final : public vxtest::ScenarioGraph {
 public:
  ProjectGraph() : m_graph(FilterGraph::Create()) {}
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    return m_graph->AddFilter(filter, name);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in) override {
    // The runner passes a null pin when FindPin fails, so that case becomes a failed step in the
    // report.
    if (!out || !in) return E_POINTER;
    return m_graph->ConnectDirect(out, in, nullptr);
  }
  HRESULT Run() override { return m_graph->Run(); }
  HRESULT Pause() override { return m_graph->Pause(); }
  HRESULT Stop() override { return m_graph->Stop(); }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override {
    return m_graph->SetPositions(current, currentFlags, stop, stopFlags);
  }
  HRESULT SetRate(double rate) override { return m_graph->SetRate(rate); }
  HRESULT WaitForCompletion(DWORD milliseconds, LONG* code) override {
    return m_graph->WaitForCompletion(std::chrono::milliseconds(milliseconds), code);
  }
  HRESULT CreateNullRenderer(ComPtr<IBaseFilter>* renderer) override {
    NullRenderer* ignored = nullptr;
    // The :: is needed because this method hides the free function of the same name.
    return ::CreateNullRenderer(renderer, &ignored);
  }
  bool SawEvent(LONG code) override {
    for (const GraphEvent& event : m_graph->EventLog())
      if (event.code == code) return true;
    return false;
  }
  // Stops the graph even when the scenario returned early, as it does for an unknown name.
  ~ProjectGraph() override { m_graph->Stop(); }

 private:
  ComPtr<FilterGraph> m_graph;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: vx_streaming_scenario NAME | --list\n");
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--list") {
    for (const std::string& n : vxtest::StreamingScenarioNames()) std::printf("%s\n", n.c_str());
    return 0;
  }
  ComPtr<vxtest::ScriptedReader> reader =
      vxtest::ScriptedReader::Create(vxtest::StreamingScenarioScript(name));
  vxtest::ScopedReaderFactory factory(reader.get());
  HRESULT hr = S_OK;
  CUnknown* object = VXSourceReader::CreateInstance(nullptr, &hr);
  if (!object || FAILED(hr)) {
    std::printf("FAIL could not create the filter: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  ComPtr<IBaseFilter> source;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, source.put_void());
  {
    // The inner block destroys the graph, and so stops it, while source, factory and reader still
    // exist.
    ProjectGraph graph;
    std::fputs(vxtest::RunStreamingScenario(name, graph, source.get()).c_str(), stdout);
  }
  return 0;
}
