// Runs one streaming scenario (streaming_scenarios.h) in Wine's filter graph
// manager and prints its report: streaming_client NAME. The filter comes
// from the registry; the test puts a stand-in mfreadwrite.dll beside this
// program, so the filter reads the scenario's scripted streams.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/wine/streaming_scenarios.h"

namespace {

const GUID kClsidVXSourceReader = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};
// The system's null renderer (published with the DirectShow editing
// services; mingw-w64 declares it in no header the test can take alone).
const GUID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Wine's graph through the interfaces an application uses.
class WineGraph final : public vxtest::ScenarioGraph {
 public:
  HRESULT Create() {
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, m_graph.put_void()));
    RETURN_IF_FAILED(m_graph.As(&m_control));
    RETURN_IF_FAILED(m_graph.As(&m_seeking));
    // mingw-w64 gives IMediaEvent no __uuidof, so ask by its identifier.
    return m_graph->QueryInterface(IID_IMediaEvent, m_event.put_void());
  }
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    return m_graph->AddFilter(filter, name);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    return m_graph->ConnectDirect(out, in, nullptr);
  }
  HRESULT Run() override { return m_control->Run(); }
  HRESULT Pause() override { return m_control->Pause(); }
  HRESULT Stop() override { return m_control->Stop(); }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override {
    return m_seeking->SetPositions(current, currentFlags, stop, stopFlags);
  }
  HRESULT SetRate(double rate) override { return m_seeking->SetRate(rate); }
  HRESULT WaitForCompletion(DWORD milliseconds, LONG* code) override {
    return m_event->WaitForCompletion(static_cast<LONG>(milliseconds), code);
  }
  HRESULT CreateNullRenderer(ComPtr<IBaseFilter>* renderer) override {
    return CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            renderer->put_void());
  }
  bool SawEvent(LONG code) override {
    // Wine's WaitForCompletion leaves the other events queued.
    LONG event = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (m_event->GetEvent(&event, &param1, &param2, 0) == S_OK) {
      m_seen.push_back(event);
      m_event->FreeEventParams(event, param1, param2);
    }
    for (LONG seen : m_seen)
      if (seen == code) return true;
    return false;
  }
  void Release() {
    if (m_control) m_control->Stop();
    m_event.reset();
    m_seeking.reset();
    m_control.reset();
    m_graph.reset();
  }

 private:
  ComPtr<IGraphBuilder> m_graph;
  ComPtr<IMediaControl> m_control;
  ComPtr<IMediaSeeking> m_seeking;
  ComPtr<IMediaEvent> m_event;
  std::vector<LONG> m_seen;  // events taken from the queue so far
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: streaming_client NAME\n");
    return 2;
  }
  std::string name;
  for (const wchar_t* c = argv[1]; *c; ++c) name += static_cast<char>(*c);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int status = 0;
  {
    WineGraph graph;
    ComPtr<IBaseFilter> source;
    HRESULT hr = graph.Create();
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(kClsidVXSourceReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            source.put_void());
    if (FAILED(hr)) {
      std::printf("FAIL could not build the graph: 0x%08lX\n", static_cast<unsigned long>(hr));
      status = 1;
    } else {
      std::fputs(vxtest::RunStreamingScenario(name, graph, source.get()).c_str(), stdout);
    }
    graph.Release();
  }
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
