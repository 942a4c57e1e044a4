// A DirectShow client of the Windows module, run in Wine: it creates the
// filter through the registry (CoCreateInstance, so COM reads
// InprocServer32 and loads the module), adds it to Wine's filter graph
// manager and drives it as an application would. One case per run, named
// by the first argument; each check prints "ok" or "FAIL" with what it saw,
// and the exit code is the number of failed checks.
//
//   filter_host_client load FILE PINS DURATION_HNS TOLERANCE_HNS
//       Load FILE (a Windows path) through Wine's Media Foundation source
//       reader: PINS is the expected pin list ("VideoOut,AudioOut",
//       "AudioOut", ...); the duration each pin reports must be within
//       TOLERANCE_HNS of DURATION_HNS (ffprobe's, on the host).
//   filter_host_client load-fails FILE HRESULT
//       Load FILE must fail with exactly HRESULT (hex), create no pin, and
//       GetCurFile must still give the name just tried.
//   filter_host_client unloads
//       After every reference is released, CoFreeUnusedLibrariesEx unloads
//       the module (its DllCanUnloadNow said S_OK).
#include <dshow.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"

namespace {

// The published class of the filter.
const GUID kClsidVXSourceReader = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};
// The system's null renderer (published with the DirectShow editing
// services; mingw-w64 declares it in no header the test can take alone).
const GUID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const wchar_t kFilterName[] = L"Vexamo MFT Wrapper (SourceReader)";

int g_failures = 0;

void Check(bool ok, const char* what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ",
              detail.c_str());
  if (!ok) ++g_failures;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void CheckHr(HRESULT got, HRESULT want, const char* what) {
  Check(got == want, what, "got " + Hex(got) + ", expected " + Hex(want));
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::vector<std::wstring> SplitPins(const std::wstring& list) {
  std::vector<std::wstring> pins;
  if (list == L"-") return pins;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(L',', start);
    pins.push_back(
        list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return pins;
}

void FreeMediaTypeFields(AM_MEDIA_TYPE* mt) {
  if (mt->cbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  *mt = AM_MEDIA_TYPE{};
}

// The filter made through the registry and added to a new filter graph.
struct Graph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> filter;

  bool Build() {
    HRESULT hr = CoCreateInstance(kClsidVXSourceReader, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, filter.put_void());
    CheckHr(hr, S_OK, "CoCreateInstance of the filter's class, through the registry");
    if (FAILED(hr)) return false;
    CLSID clsid{};
    CheckHr(filter->GetClassID(&clsid), S_OK, "IPersist::GetClassID");
    Check(IsEqualCLSID(clsid, kClsidVXSourceReader), "the filter names its own class");
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          graph.put_void());
    CheckHr(hr, S_OK, "CoCreateInstance of Wine's filter graph");
    if (FAILED(hr)) return false;
    CheckHr(graph->AddFilter(filter.get(), kFilterName), S_OK, "IFilterGraph::AddFilter");
    FILTER_INFO info{};
    CheckHr(filter->QueryFilterInfo(&info), S_OK, "IBaseFilter::QueryFilterInfo");
    Check(std::wcscmp(info.achName, kFilterName) == 0, "the graph gave the filter its name",
          Narrow(info.achName));
    Check(info.pGraph != nullptr, "the filter knows its graph");
    if (info.pGraph) info.pGraph->Release();
    return true;
  }

  std::vector<ComPtr<IPin>> Pins() {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.put()))) return pins;
    ComPtr<IPin> pin;
    while (pinEnum->Next(1, pin.put(), nullptr) == S_OK) pins.push_back(pin);
    return pins;
  }

  // The graph releases the filter it holds; then ours is the last reference.
  void TearDown() {
    if (graph) {
      CheckHr(graph->RemoveFilter(filter.get()), S_OK, "IFilterGraph::RemoveFilter");
      graph.reset();
    }
    if (filter) {
      const ULONG left = filter.detach()->Release();
      Check(left == 0, "the last Release of the filter returns 0", std::to_string(left));
    }
  }
};

void CheckCurFile(IBaseFilter* filter, const std::wstring& file) {
  ComPtr<IFileSourceFilter> source;
  filter->QueryInterface(IID_IFileSourceFilter, source.put_void());
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);  // poisoned: must be written
  AM_MEDIA_TYPE mt{};
  CheckHr(source->GetCurFile(&name, &mt), S_OK, "GetCurFile");
  Check(name && file == name, "GetCurFile gives the name Load was given",
        name ? Narrow(name) : "(null)");
  if (name) CoTaskMemFree(name);
  Check(IsEqualGUID(mt.majortype, MEDIATYPE_Stream) && IsEqualGUID(mt.subtype, GUID_NULL) &&
            mt.bFixedSizeSamples && !mt.bTemporalCompression && mt.lSampleSize == 1 &&
            IsEqualGUID(mt.formattype, GUID_NULL) && mt.cbFormat == 0 && !mt.pbFormat,
        "GetCurFile gives the default stream type for a Load without one");
  FreeMediaTypeFields(&mt);
}

int CaseLoad(const std::wstring& file, const std::wstring& pinList, LONGLONG duration,
             LONGLONG tolerance) {
  Graph g;
  if (!g.Build()) return g_failures;
  ComPtr<IFileSourceFilter> source;
  CheckHr(g.filter->QueryInterface(IID_IFileSourceFilter, source.put_void()), S_OK,
          "the filter answers IFileSourceFilter");
  if (!source) return g_failures;
  const HRESULT hr = source->Load(file.c_str(), nullptr);
  CheckHr(hr, S_OK, "Load through Wine's Media Foundation source reader");
  source.reset();
  if (FAILED(hr)) {
    g.TearDown();
    return g_failures;
  }

  const std::vector<std::wstring> want = SplitPins(pinList);
  std::vector<ComPtr<IPin>> pins = g.Pins();
  Check(pins.size() == want.size(), "number of pins",
        std::to_string(pins.size()) + ", expected " + std::to_string(want.size()));
  for (size_t i = 0; i < pins.size() && i < want.size(); ++i) {
    IPin* pin = pins[i].get();
    const std::string at = "pin " + std::to_string(i) + " (" + Narrow(want[i]) + ")";
    PIN_INFO info{};
    CheckHr(pin->QueryPinInfo(&info), S_OK, (at + ": QueryPinInfo").c_str());
    Check(want[i] == info.achName, (at + ": name").c_str(), Narrow(info.achName));
    Check(info.dir == PINDIR_OUTPUT, (at + ": an output pin").c_str());
    Check(info.pFilter == g.filter.get(), (at + ": belongs to the filter").c_str());
    if (info.pFilter) info.pFilter->Release();
    LPWSTR id = nullptr;
    CheckHr(pin->QueryId(&id), S_OK, (at + ": QueryId").c_str());
    // Pins are numbered from 1 in the order the filter made them.
    Check(id && std::to_wstring(i + 1) == id, (at + ": id").c_str(), id ? Narrow(id) : "(null)");
    ComPtr<IPin> found;
    if (id) {
      CheckHr(g.filter->FindPin(id, found.put()), S_OK, (at + ": FindPin by its id").c_str());
      Check(found.get() == pin, (at + ": FindPin gives the same pin").c_str());
      CoTaskMemFree(id);
    }

    ComPtr<IMediaSeeking> seeking;
    CheckHr(pin->QueryInterface(IID_IMediaSeeking, seeking.put_void()), S_OK,
            (at + ": IMediaSeeking").c_str());
    if (!seeking) continue;
    DWORD caps = 0;
    CheckHr(seeking->GetCapabilities(&caps), S_OK, (at + ": GetCapabilities").c_str());
    Check(caps == 0x37, (at + ": seeking capabilities 0x37").c_str(),
          Hex(static_cast<HRESULT>(caps)));
    CheckHr(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK,
            (at + ": media time is supported").c_str());
    LONGLONG got = -1;
    CheckHr(seeking->GetDuration(&got), S_OK, (at + ": GetDuration").c_str());
    Check(got >= duration - tolerance && got <= duration + tolerance, (at + ": duration").c_str(),
          std::to_string(got) + ", expected " + std::to_string(duration) + " +- " +
              std::to_string(tolerance));

    // Wine's reader offers decoded types only and gives no AM_MEDIA_TYPE
    // representation of them (GetRepresentation is E_NOTIMPL): the pin
    // offers the type built from the reader's attributes, one type, and
    // connects to Wine's null renderer with it.
    const bool video = want[i] == L"VideoOut";
    ComPtr<IEnumMediaTypes> types;
    CheckHr(pin->EnumMediaTypes(types.put()), S_OK, (at + ": EnumMediaTypes").c_str());
    if (types) {
      AM_MEDIA_TYPE* mt = nullptr;
      ULONG fetched = 99;
      CheckHr(types->Next(1, &mt, &fetched), S_OK, (at + ": one media type to offer").c_str());
      Check(fetched == 1 && mt, (at + ": one fetched").c_str());
      if (mt) {
        Check(IsEqualGUID(mt->majortype, video ? MEDIATYPE_Video : MEDIATYPE_Audio),
              (at + ": its major type").c_str());
        Check(IsEqualGUID(mt->formattype, video ? FORMAT_VideoInfo : FORMAT_WaveFormatEx) &&
                  mt->cbFormat >= (video ? sizeof(VIDEOINFOHEADER) : sizeof(WAVEFORMATEX)) &&
                  mt->pbFormat,
              (at + ": its format block").c_str());
        // Decoded samples are all one size.
        Check(mt->bFixedSizeSamples && mt->lSampleSize > 0, (at + ": fixed-size samples").c_str(),
              std::to_string(mt->lSampleSize));
        FreeMediaTypeFields(mt);
        CoTaskMemFree(mt);
      }
      mt = nullptr;
      CheckHr(types->Next(1, &mt, &fetched), S_FALSE, (at + ": no second type").c_str());
    }
    ComPtr<IBaseFilter> renderer;
    CheckHr(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             renderer.put_void()),
            S_OK, (at + ": Wine's null renderer").c_str());
    if (renderer) {
      g.graph->AddFilter(renderer.get(), L"Null renderer");
      ComPtr<IEnumPins> inputs;
      ComPtr<IPin> input;
      if (SUCCEEDED(renderer->EnumPins(inputs.put()))) inputs->Next(1, input.put(), nullptr);
      const HRESULT connect = input ? g.graph->ConnectDirect(pin, input.get(), nullptr) : E_FAIL;
      CheckHr(connect, S_OK, (at + ": connects to Wine's null renderer").c_str());
      g.graph->RemoveFilter(renderer.get());
    }
  }
  pins.clear();
  CheckCurFile(g.filter.get(), file);
  g.TearDown();
  return g_failures;
}

int CaseLoadFails(const std::wstring& file, HRESULT want) {
  Graph g;
  if (!g.Build()) return g_failures;
  ComPtr<IFileSourceFilter> source;
  g.filter->QueryInterface(IID_IFileSourceFilter, source.put_void());
  CheckHr(source->Load(file.c_str(), nullptr), want, "Load of a file the reader cannot open");
  Check(g.Pins().empty(), "no pin after a failed Load");
  LPOLESTR name = nullptr;
  CheckHr(source->GetCurFile(&name, nullptr), S_OK, "GetCurFile after a failed Load");
  Check(name && file == name, "GetCurFile gives the name just tried",
        name ? Narrow(name) : "(null)");
  if (name) CoTaskMemFree(name);
  source.reset();
  g.TearDown();
  return g_failures;
}

int CaseUnloads() {
  {
    Graph g;
    if (!g.Build()) return g_failures;
    g.TearDown();
  }
  HMODULE module = GetModuleHandleW(L"VXMFSourceReader.ax");
  Check(module != nullptr, "the module is loaded after the filter was made");
  // COM keeps a module whose DllCanUnloadNow said S_OK for a delay before it
  // unloads it; a delay of 0 asks for the unload at once.
  CoFreeUnusedLibrariesEx(0, 0);
  Check(GetModuleHandleW(L"VXMFSourceReader.ax") == nullptr,
        "CoFreeUnusedLibrariesEx unloads the module once nothing of it is alive");
  return g_failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Both threading models: the class is registered "Both".
  const bool multithreaded = std::getenv("VX_COINIT_MULTITHREADED") != nullptr;
  if (FAILED(CoInitializeEx(nullptr,
                            multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED))) {
    std::printf("FAIL CoInitializeEx\n");
    return 1;
  }
  int failures = 0;
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"load" && argc == 6) {
    failures = CaseLoad(argv[2], argv[3], _wtoi64(argv[4]), _wtoi64(argv[5]));
  } else if (what == L"load-fails" && argc == 4) {
    failures = CaseLoadFails(argv[2], static_cast<HRESULT>(std::wcstoul(argv[3], nullptr, 16)));
  } else if (what == L"unloads" && argc == 2) {
    failures = CaseUnloads();
  } else {
    std::printf(
        "usage: filter_host_client load FILE PINS DURATION_HNS TOLERANCE_HNS\n"
        "       filter_host_client load-fails FILE HRESULT\n"
        "       filter_host_client unloads\n");
    failures = 1;
  }
  CoUninitialize();
  std::fflush(stdout);
  return failures;
}
