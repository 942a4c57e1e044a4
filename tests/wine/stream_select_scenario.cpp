// The IAMStreamSelect scenario (stream_select_scenario.h).
#include "tests/wine/stream_select_scenario.h"

#include <chrono>
#include <cstdio>

#include "platform/com/com.h"
#include "platform/dshow/media_type.h"

namespace vxtest {

namespace {

std::string Hex(HRESULT hr) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return text;
}

// The filter behind the renderer's input, as a client finds it.
ComPtr<IAMStreamSelect> UpstreamStreamSelect(RecordingSink* sink) {
  // Stays null on every early return and when the filter lacks the interface, so callers must test
  // the result.
  ComPtr<IAMStreamSelect> select;
  ComPtr<IPin> upstream;
  if (FAILED(sink->InputPin()->ConnectedTo(upstream.put()))) return select;
  PIN_INFO info{};
  if (FAILED(upstream->QueryPinInfo(&info)) || !info.pFilter) return select;
  info.pFilter->QueryInterface(IID_IAMStreamSelect, select.put_void());
  // QueryPinInfo returned the filter with a reference of its own; the queried interface holds a
  // separate one, so this release leaves `select` valid.
  info.pFilter->Release();
  return select;
}

// One line per stream: group, flags, language identifier and name.
void ReportStreams(IAMStreamSelect* select, std::string& report) {
  DWORD count = 0;
  const HRESULT hr = select->Count(&count);
  report += "streams: " + Hex(hr) + ", " + std::to_string(count) + "\n";
  for (DWORD i = 0; i < count; ++i) {
    DWORD flags = 0;
    LCID lcid = 0;
    DWORD group = 0;
    WCHAR* name = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    // A failed call still gets its line in the report: the HRESULT beside the zeros, "no" and
    // empty name set above.
    const HRESULT hrInfo =
        select->Info(static_cast<LONG>(i), &type, &flags, &lcid, &group, &name, nullptr, nullptr);
    std::string text;
    // Each character is cut to its low byte, so only ASCII names come through unchanged.
    for (const WCHAR* p = name; p && *p; ++p) text += static_cast<char>(*p);
    char line[160];
    std::snprintf(line, sizeof line, "  %lu: %s group %lu flags %lu lcid 0x%04lX type %s %s\n",
                  static_cast<unsigned long>(i), Hex(hrInfo).c_str(),
                  static_cast<unsigned long>(group), static_cast<unsigned long>(flags),
                  static_cast<unsigned long>(lcid), type ? "yes" : "no", text.c_str());
    report += line;
    // Info allocates the name and the media type for the caller, who must free both on each turn
    // of the loop.
    if (name) CoTaskMemFree(name);
    if (type) DeleteMediaType(type);
  }
}

}  // namespace

// `script.audio` must be set. The second stream copies its reads, then XORs each byte with a
// nonzero constant (0x00 becomes 0x5A), so sizes stay equal while every byte tells the two streams
// apart.
void AddSecondAudioStream(ReaderScript& script) {
  ScriptedStream second = *script.audio;
  for (ScriptedRead& read : second.reads) {
    for (BYTE& b : read.bytes) b ^= 0x5A;
  }
  script.moreAudio.push_back(std::move(second));
  script.streamInfo = {{1, u"de-DE", u"", true}, {2, u"en-US", u"Commentary", false}};
}

// Switches streams at a repeatable point: the audio renderer is held mid-stream, the second stream
// is enabled, then the renderer is let go and the graph runs to its end. Outcomes go into `report`
// as text; only a missing interface ends the scenario early.
void EnableSecondAudioWhileRunning(ScenarioGraph& graph, RecordingSink*, RecordingSink* audio,
                                   std::string& report) {
  ComPtr<IAMStreamSelect> select = UpstreamStreamSelect(audio);
  report += std::string("IAMStreamSelect: ") + (select ? "yes" : "no") + "\n";
  if (!select) return;
  ReportStreams(select.get(), report);
  // Set before Run, so that the samples cannot pass the holding point first.
  audio->BlockReceiveAfter(10);
  report += std::string("step run: ") + (SUCCEEDED(graph.Run()) ? "ok" : "failed") + "\n";
  const bool held = audio->WaitUntilBlocked(std::chrono::seconds(10));
  report += std::string("the audio renderer holds a sample: ") + (held ? "yes" : "no") + "\n";
  // The index counts from 0, as in the lines ReportStreams writes.
  report += "enable stream 2: " + Hex(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE)) + "\n";
  // Must come before the wait, since a renderer still holding its sample would keep the audio from
  // reaching its end.
  audio->UnblockReceive();
  LONG code = 0;
  const HRESULT hr = graph.WaitForCompletion(20000, &code);
  report += "completion: " + Hex(hr) + ", event " + std::to_string(code) + "\n";
  ReportStreams(select.get(), report);
}

}  // namespace vxtest
