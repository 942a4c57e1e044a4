// FilePlayback: a VXSourceReader on a real file (the libavformat reader) in a
// FilterGraph, each of its pins connected to a null renderer, the way a player
// builds it. Shared by the reliability tests and the fuzz targets, so it
// reports every failure as an HRESULT and uses no test framework.
//
// Threads: one controlling thread builds, drives and releases it; the graph's
// and the pins' own threads do the streaming.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "filter/vx_source_reader.h"
#include "graph/filter_graph.h"
#include "graph/null_renderer.h"
#include "platform/com/com_ptr.h"

namespace vxtest {

inline constexpr WCHAR kVideoPinName[] = u"VideoOut";
inline constexpr WCHAR kAudioPinName[] = u"AudioOut";

class FilePlayback {
 public:
  FilePlayback() = default;
  FilePlayback(const FilePlayback&) = delete;
  FilePlayback& operator=(const FilePlayback&) = delete;
  ~FilePlayback() { Release(); }

  // Creates the filter, adds it to a new graph and loads `path`: S_OK, or
  // the first failure (Load's result for a file the filter refuses).
  HRESULT Load(const std::u16string& path) {
    graph = FilterGraph::Create();
    if (!graph) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    CUnknown* unknown = VXSourceReader::CreateInstance(nullptr, &hr);
    if (!unknown) return E_OUTOFMEMORY;
    IBaseFilter* raw = nullptr;
    const HRESULT qi =
        unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&raw));
    if (FAILED(qi)) {
      delete unknown;
      return qi;
    }
    source.attach(raw);
    if (FAILED(hr)) return hr;
    filter = static_cast<VXSourceReader*>(unknown);
    if (FAILED(hr = graph->AddFilter(source.get(), u"Source"))) return hr;
    return filter->Load(path.c_str(), nullptr);
  }

  // Connects every pin the file gave ("VideoOut", "AudioOut", found by
  // name) to a null renderer of its own; S_OK with none connected when the
  // file has no stream.
  HRESULT ConnectAll() {
    ComPtr<IEnumPins> pins;
    HRESULT hr = source->EnumPins(pins.put());
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    while (pins->Next(1, pin.put(), &fetched) == S_OK && fetched == 1) {
      PIN_INFO info{};
      if (FAILED(hr = pin->QueryPinInfo(&info))) return hr;
      if (info.pFilter) info.pFilter->Release();
      const std::u16string_view name(info.achName);
      const int which = name == kVideoPinName ? 0 : name == kAudioPinName ? 1 : -1;
      if (which < 0 || outputs[which].pin) continue;
      Output& out = outputs[which];
      out.pin = pin;
      if (FAILED(hr = CreateNullRenderer(&out.sinkFilter, &out.sink))) return hr;
      if (FAILED(hr = graph->AddFilter(out.sinkFilter.get(),
                                       which == 0 ? u"Video sink" : u"Audio sink")))
        return hr;
      if (FAILED(hr = graph->ConnectDirect(out.pin.get(), out.sink->InputPin(), nullptr)))
        return hr;
    }
    return S_OK;
  }

  int Connected() const { return (outputs[0].sink ? 1 : 0) + (outputs[1].sink ? 1 : 0); }

  // The connected pin's seeking interface (0 video, 1 audio), or null.
  ComPtr<IMediaSeeking> Seeking(int which) {
    ComPtr<IMediaSeeking> seeking;
    if (outputs[which].pin) outputs[which].pin.As(&seeking);
    return seeking;
  }

  // Runs the graph and waits for it to end: the event code that ended it
  // (EC_COMPLETE or EC_ERRORABORT) in *code, or the failure of Run or the
  // wait (E_ABORT when it did not end within `timeout`).
  HRESULT Play(std::chrono::milliseconds timeout, LONG* code) {
    *code = 0;
    const HRESULT hr = graph->Run();
    if (FAILED(hr)) return hr;
    return graph->WaitForCompletion(timeout, code);
  }

  NullRendererStats Stats(int which) {
    return outputs[which].sink ? outputs[which].sink->Stats() : NullRendererStats{};
  }

  // Stops the graph, takes every filter out and drops every reference; the
  // result of Stop (S_OK when nothing was built).
  HRESULT Release() {
    HRESULT hr = S_OK;
    if (graph) {
      hr = graph->Stop();
      for (Output& out : outputs) {
        if (out.sinkFilter) graph->RemoveFilter(out.sinkFilter.get());
      }
      if (source) graph->RemoveFilter(source.get());
    }
    for (Output& out : outputs) {
      out.pin.reset();
      out.sink = nullptr;
      out.sinkFilter.reset();
    }
    filter = nullptr;
    source.reset();
    graph.reset();
    return hr;
  }

  struct Output {
    ComPtr<IPin> pin;
    ComPtr<IBaseFilter> sinkFilter;
    NullRenderer* sink = nullptr;  // owned by sinkFilter
  };

  ComPtr<FilterGraph> graph;
  ComPtr<IBaseFilter> source;
  VXSourceReader* filter = nullptr;  // owned by source
  Output outputs[2];                 // video, audio
};

// "/tmp/a.mp4" as the filter's wide file name (ASCII and UTF-8 paths).
inline std::u16string WidePath(const std::string& path) {
  std::u16string wide;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    char32_t code = c;
    size_t length = 1;
    if (c >= 0xF0)
      code = c & 0x07, length = 4;
    else if (c >= 0xE0)
      code = c & 0x0F, length = 3;
    else if (c >= 0xC0)
      code = c & 0x1F, length = 2;
    for (size_t k = 1; k < length && i + k < path.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
  }
  return wide;
}

}  // namespace vxtest
