// Plays a file through the VX source filter into recording sinks and prints
// each output pin's subtype and the first samples it delivered. The filter
// comes from the registry, as any COM client gets it:
// vxreg register <lib>/vx/VXMFSourceReader.ax
#include <vx/graph/filter_graph.h>
#include <vx/graph/recording_sink.h>
#include <vx/platform/com/com.h>
#include <vx/platform/com/guid_names.h>
#include <vx/platform/win32/text_conversion.h>
#include <vx/vx_source_filter.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: record_samples FILE\n"), 1;
  CoInitialize(nullptr);
  ComPtr<IBaseFilter> source;
  ComPtr<IFileSourceFilter> file;
  HRESULT hr = CoCreateInstance(CLSID_VXSourceReader, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, source.put_void());
  ComPtr<FilterGraph> graph = FilterGraph::Create();
  if (SUCCEEDED(hr)) hr = graph->AddFilter(source.get(), u"source");  // WCHAR is char16_t: u"..."
  if (SUCCEEDED(hr)) hr = source.As(&file);
  std::u16string path(MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path.data(), static_cast<int>(path.size()));
  if (SUCCEEDED(hr)) hr = file->Load(path.c_str(), nullptr);
  // Pin ids are positions: "1" is VideoOut, or AudioOut in a file without video.
  std::vector<std::pair<std::u16string, RecordingSink*>> sinks;
  ComPtr<IPin> pin;
  for (const char16_t* id : {u"1", u"2"}) {
    if (FAILED(hr) || FAILED(source->FindPin(id, pin.put()))) break;
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    ReleaseAndClear(info.pFilter);  // only the name is wanted
    ComPtr<IBaseFilter> sinkFilter;
    RecordingSink* sink = nullptr;
    hr = CreateRecordingSink(&sinkFilter, &sink);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sinkFilter.get(), info.achName);
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(pin.get(), sink->InputPin(), nullptr);
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(hr) && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      const std::string name(info.achName,
                             info.achName + std::char_traits<char16_t>::length(info.achName));
      std::printf("%s: %s %s\n", name.c_str(), SubtypeName(mt.subtype).c_str(),
                  GuidText(mt.subtype).c_str());
      FreeMediaType(mt);
    }
    sinks.emplace_back(info.achName, sink);
  }
  LONG event = 0;
  if (SUCCEEDED(hr)) hr = graph->Run();
  if (SUCCEEDED(hr)) hr = graph->WaitForCompletion(std::chrono::seconds(60), &event);
  graph->Stop();
  for (auto& [wideName, sink] : sinks) {
    const std::string name(wideName.begin(), wideName.end());  // pin names are ASCII
    int samples = 0;
    for (const RecordedCall& call : sink->Calls()) {
      if (call.kind != RecordedCall::kSample || samples++ >= 3) continue;
      std::printf("%s: start %lld stop %lld bytes %d%s\n", name.c_str(),
                  static_cast<long long>(call.start), static_cast<long long>(call.stop),
                  static_cast<int>(call.actualLength), call.syncPoint ? " sync" : "");
    }
    std::printf("%s: %d samples\n", name.c_str(), samples);
  }
  std::printf("result 0x%08X, event %d\n", static_cast<unsigned>(hr), static_cast<int>(event));
  if (FAILED(hr)) std::fprintf(stderr, "record_samples: %s\n", VxDescribeHResult(hr).c_str());
  const bool ok = SUCCEEDED(hr) && event == EC_COMPLETE;
  sinks.clear();
  pin = nullptr;
  file = nullptr;
  source = nullptr;
  graph = nullptr;  // every COM object released before COM is shut down
  CoUninitialize();
  return ok ? 0 : 1;
}
