// ScriptedFilter: a VXSourceReader loaded from a ScriptedReader, for tests
// that drive the filter's reading and seeking directly or put it in a graph.
// The filter is held by one COM reference; the reader is the scripted one,
// so every reader call the filter makes can be checked afterwards.
#pragma once

#include <gtest/gtest.h>

#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"
#include "tests/support/filter_test_access.h"
#include "tests/support/leak_check.h"
#include "tests/support/scripted_reader.h"

namespace vxtest {

inline constexpr REFERENCE_TIME kSecond = 10'000'000;

class ScriptedFilter {
 public:
  // Creates the filter and loads "clip.mp4" through `script`; S_OK or the
  // first failure.
  HRESULT Open(ReaderScript script) {
    reader = ScriptedReader::Create(std::move(script));
    ScopedReaderFactory factory(reader.get());
    HRESULT hr = S_OK;
    CUnknown* unknown = VXSourceReader::CreateInstance(nullptr, &hr);
    if (!unknown) return E_OUTOFMEMORY;
    IBaseFilter* raw = nullptr;
    HRESULT qi =
        unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&raw));
    if (FAILED(qi)) {
      delete unknown;
      return qi;
    }
    ref.attach(raw);
    if (FAILED(hr)) return hr;
    filter = static_cast<VXSourceReader*>(unknown);
    hr = filter->Load(u"clip.mp4", nullptr);
    reader->ClearCalls();
    return hr;
  }

  VXSourceReaderTestAccess Access() { return VXSourceReaderTestAccess(filter); }
  VXSourcePin* VideoPin() { return Access().VideoPin(); }
  VXSourcePin* AudioPin() { return Access().AudioPin(); }
  VXSourcePin* Pin(DWORD stream) { return stream == kVideo ? VideoPin() : AudioPin(); }

  // Lays out the filter's segment as a seek would have left it.
  void SetSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
    Access().SeekStart() = start;
    Access().SeekStop() = stop;
  }

  void Release() {
    filter = nullptr;
    ref.reset();
    reader.reset();
  }

  ComPtr<ScriptedReader> reader;
  ComPtr<IBaseFilter> ref;
  VXSourceReader* filter = nullptr;
};

// One audio or video read with a sample at `timestamp` (also its sample
// time), lasting `duration` (none: GetSampleDuration fails).
inline ScriptedRead SampleAt(LONGLONG timestamp, std::optional<LONGLONG> duration = 400'000,
                             size_t bytes = 16, BYTE seed = 0) {
  ScriptedRead read;
  read.timestamp = timestamp;
  read.sampleTime = timestamp;
  read.duration = duration;
  read.discontinuity = 0;
  read.cleanPoint = 1;
  read.bytes = ScriptedBytes(0, bytes, seed);
  return read;
}

inline ScriptedStream VideoStream(std::vector<ScriptedRead> reads) {
  return ScriptedStream{{MakeVideoType(MFVideoFormat_H264, 320, 240)}, std::move(reads)};
}
inline ScriptedStream AudioStream(std::vector<ScriptedRead> reads) {
  return ScriptedStream{{MakeAudioType(MFAudioFormat_PCM, 2, 48000, 16)}, std::move(reads)};
}

}  // namespace vxtest
