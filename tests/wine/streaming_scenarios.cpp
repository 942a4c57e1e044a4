// The streaming scenarios, one text for Wine's graph and the project's own.
#include "tests/wine/streaming_scenarios.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "graph/recording_sink.h"
#include "tests/wine/stream_select_scenario.h"

namespace vxtest {

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr DWORD kCompletionTimeoutMs = 20000;

// Two seconds of each stream: video at 25 frames/s with a key frame every
// tenth frame, audio in 20 ms packets, every packet a key frame.
ReaderScript BaseScript() {
  ReaderScript script;
  RegularReadsOptions video;
  video.interval = 400000;
  video.keyEvery = 10;
  video.bytes = 200;
  video.seed = 1;
  script.video =
      ScriptedStream{{MakeVideoType(MFVideoFormat_H264, 320, 240)}, MakeRegularReads(50, video)};
  RegularReadsOptions audio;
  audio.interval = 200000;
  audio.bytes = 64;
  audio.seed = 2;
  script.audio = ScriptedStream{{MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16)},
                                MakeRegularReads(100, audio)};
  script.duration = 2 * kSecond;
  return script;
}

struct Scenario {
  std::string name;
  // Changes to the base script (none: the base script as it is).
  std::function<void(ReaderScript&)> script;
  // The audio pin goes to the host's null renderer (true), stays
  // unconnected (false), or is recorded (none).
  enum class Audio { kRecorded, kNullRenderer, kUnconnected } audio = Audio::kRecorded;
  // What the scenario does once the pins are connected; `report` takes one
  // line per step.
  std::function<void(ScenarioGraph&, RecordingSink* video, RecordingSink* audio,
                     std::string& report)>
      steps;
  bool traceAudio = true;  // the audio pin's record goes into the report
};

std::string Hex(HRESULT hr) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return text;
}

// A step's outcome: S_FALSE ("not all filters are there yet") counts as
// done, since the hosts differ in when they say it.
void Step(std::string& report, const char* what, HRESULT hr) {
  report +=
      std::string("step ") + what + ": " + (SUCCEEDED(hr) ? "ok" : "failed " + Hex(hr)) + "\n";
}

void Complete(ScenarioGraph& graph, std::string& report) {
  LONG code = 0;
  const HRESULT hr = graph.WaitForCompletion(kCompletionTimeoutMs, &code);
  char line[64];
  std::snprintf(line, sizeof line, "completion: %s, event %ld\n", Hex(hr).c_str(),
                static_cast<long>(code));
  report += line;
}

// A stream that fails: the graph hears EC_ERRORABORT. Which event ends
// WaitForCompletion is left out: Windows' graph returns on EC_ERRORABORT,
// Wine's only once every renderer has completed, and the project's graph
// reports the abort in place of the completion before it.
void CompleteWithError(ScenarioGraph& graph, std::string& report) {
  LONG code = 0;
  const HRESULT hr = graph.WaitForCompletion(kCompletionTimeoutMs, &code);
  report += "completion: " + Hex(hr) + "\n";
  report +=
      std::string("EC_ERRORABORT raised: ") + (graph.SawEvent(EC_ERRORABORT) ? "yes" : "no") + "\n";
}

// A second run of the graph, waited for at its renderers first: each
// recorded one has ended its stream `ends` times, then the graph completes.
// Wine's graph, once a run has completed, answers every later
// WaitForCompletion at once with EC_COMPLETE (after Stop and Run, after a
// seek), before any renderer has ended again; an application that waited
// for it alone would stop the graph in the middle of the run.
void CompleteAtRenderers(ScenarioGraph& graph, RecordingSink* video, RecordingSink* audio,
                         size_t ends, std::string& report) {
  constexpr auto kTimeout = std::chrono::milliseconds(kCompletionTimeoutMs);
  bool ended = video->WaitForCalls(RecordedCall::kEndOfStream, ends, kTimeout);
  if (audio) ended = audio->WaitForCalls(RecordedCall::kEndOfStream, ends, kTimeout) && ended;
  report += std::string("renderers ended again: ") + (ended ? "yes" : "no") + "\n";
  Complete(graph, report);
}

// Both renderers hold a sample in Receive.
void HoldBoth(RecordingSink* video, RecordingSink* audio, std::string& report) {
  const bool held = video->WaitUntilBlocked(std::chrono::seconds(10)) &&
                    audio->WaitUntilBlocked(std::chrono::seconds(10));
  report += std::string("both renderers hold a sample: ") + (held ? "yes" : "no") + "\n";
}

void SeekTo(ScenarioGraph& graph, std::string& report, LONGLONG start) {
  Step(report, "seek",
       graph.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                          AM_SEEKING_NoPositioning));
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"run_to_end", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      {"stop_position", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         LONGLONG start = 0;
         LONGLONG stop = kSecond;
         Step(r, "set stop 1 s",
              g.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                             AM_SEEKING_AbsolutePositioning));
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      {"rate", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         Step(r, "rate 2.0", g.SetRate(2.0));
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      // In both seek scenarios both renderers hold their first samples when
      // the seek comes, so neither worker reads from the new position
      // before its own pin's flush: what follows is then exactly the new
      // segment, whichever pin the graph seeks first.
      {"seek_while_paused", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink* video, RecordingSink* audio, std::string& r) {
         video->BlockReceive();
         audio->BlockReceive();
         Step(r, "pause", g.Pause());
         HoldBoth(video, audio, r);
         SeekTo(g, r, kSecond);
         video->UnblockReceive();
         audio->UnblockReceive();
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      {"seek_while_running", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink* video, RecordingSink* audio, std::string& r) {
         video->BlockReceive();
         audio->BlockReceive();
         Step(r, "run", g.Run());
         HoldBoth(video, audio, r);
         SeekTo(g, r, kSecond);
         video->UnblockReceive();
         audio->UnblockReceive();
         Complete(g, r);
       }},
      {"stop_and_run_again", nullptr, Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink* video, RecordingSink* audio, std::string& r) {
         Step(r, "run", g.Run());
         Complete(g, r);
         Step(r, "stop", g.Stop());
         SeekTo(g, r, kSecond / 2);
         Step(r, "run again", g.Run());
         CompleteAtRenderers(g, video, audio, 2, r);
       }},
      {"null_renderer_on_audio", nullptr, Scenario::Audio::kNullRenderer,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      {"audio_unconnected", nullptr, Scenario::Audio::kUnconnected,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         Step(r, "run", g.Run());
         Complete(g, r);
       }},
      {"stream_error",
       [](ReaderScript& s) {
         s.video->reads[10] = ScriptedRead{};
         s.video->reads[10].hr = E_FAIL;
         s.video->reads[10].hasSample = false;
       },
       // The failing pin alone is compared: how far the audio gets before
       // the application stops the graph on the abort is the hosts' timing.
       Scenario::Audio::kRecorded,
       [](ScenarioGraph& g, RecordingSink*, RecordingSink*, std::string& r) {
         Step(r, "run", g.Run());
         CompleteWithError(g, r);
       },
       /*traceAudio=*/false},
      {"second_audio_stream", AddSecondAudioStream, Scenario::Audio::kRecorded,
       EnableSecondAudioWhileRunning},
  };
  return scenarios;
}

const Scenario* Find(const std::string& name) {
  for (const Scenario& s : Scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

// FNV-1a over a sample's bytes: enough to tell any two payloads apart here.
unsigned long Checksum(const std::vector<BYTE>& bytes) {
  uint32_t h = 2166136261u;
  for (BYTE b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// Every call from the pin's last new segment on.
void Trace(const char* pin, RecordingSink* sink, std::string& report) {
  const std::vector<RecordedCall> calls = sink->Calls();
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == RecordedCall::kNewSegment) from = i;
  report += std::string("pin ") + pin + "\n";
  char line[200];
  for (size_t i = from; i < calls.size(); ++i) {
    const RecordedCall& c = calls[i];
    switch (c.kind) {
      case RecordedCall::kNewSegment:
        std::snprintf(line, sizeof line, "  segment %lld %lld rate %.3f\n",
                      static_cast<long long>(c.segmentStart), static_cast<long long>(c.segmentStop),
                      c.rate);
        break;
      case RecordedCall::kBeginFlush:
        std::snprintf(line, sizeof line, "  begin flush\n");
        break;
      case RecordedCall::kEndFlush:
        std::snprintf(line, sizeof line, "  end flush\n");
        break;
      case RecordedCall::kSample:
        std::snprintf(line, sizeof line, "  sample %s %lld %lld%s%s%s%s %ld bytes %08lx\n",
                      Hex(c.timeResult).c_str(), static_cast<long long>(c.start),
                      static_cast<long long>(c.stop), c.syncPoint ? " sync" : "",
                      c.discontinuity ? " discontinuity" : "", c.preroll ? " preroll" : "",
                      c.typeChanged ? " type-change" : "", static_cast<long>(c.actualLength),
                      Checksum(c.bytes));
        break;
      case RecordedCall::kEndOfStream:
        std::snprintf(line, sizeof line, "  end of stream\n");
        break;
    }
    report += line;
  }
}

IPin* PinByName(IBaseFilter* filter, const wchar_t* want) {
  ComPtr<IPin> pin;
  // FindPin by id: the filter numbers its pins "1" (video), "2" (audio).
  const WCHAR* id = want[0] == L'V' ? TEXT("1") : TEXT("2");
  if (FAILED(filter->FindPin(id, pin.put()))) return nullptr;
  return pin.get();  // the filter keeps its pins alive
}

}  // namespace

const std::vector<std::string>& StreamingScenarioNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Scenario& s : Scenarios()) all.push_back(s.name);
    return all;
  }();
  return names;
}

ReaderScript StreamingScenarioScript(const std::string& name) {
  ReaderScript script = BaseScript();
  if (const Scenario* s = Find(name); s && s->script) s->script(script);
  return script;
}

std::string RunStreamingScenario(const std::string& name, ScenarioGraph& graph,
                                 IBaseFilter* source) {
  std::string report = "scenario " + name + "\n";
  const Scenario* scenario = Find(name);
  if (!scenario) return report + "unknown scenario\n";

  ComPtr<IFileSourceFilter> file;
  source->QueryInterface(IID_IFileSourceFilter, file.put_void());
  std::basic_string<WCHAR> url = TEXT("scripted:");
  url.append(name.begin(), name.end());
  Step(report, "add source", graph.AddFilter(source, TEXT("Source")));
  Step(report, "load", file ? file->Load(url.c_str(), nullptr) : E_NOINTERFACE);

  ComPtr<IBaseFilter> videoFilter, audioFilter, nullRenderer;
  RecordingSink* video = nullptr;
  RecordingSink* audio = nullptr;
  CreateRecordingSink(&videoFilter, &video);
  video->ReportEndOnlyWhenRunning(true);
  Step(report, "add video renderer", graph.AddFilter(videoFilter.get(), TEXT("Video renderer")));
  Step(report, "connect VideoOut",
       graph.ConnectDirect(PinByName(source, L"VideoOut"), video->InputPin()));
  switch (scenario->audio) {
    case Scenario::Audio::kRecorded:
      CreateRecordingSink(&audioFilter, &audio);
      audio->ReportEndOnlyWhenRunning(true);
      Step(report, "add audio renderer",
           graph.AddFilter(audioFilter.get(), TEXT("Audio renderer")));
      Step(report, "connect AudioOut",
           graph.ConnectDirect(PinByName(source, L"AudioOut"), audio->InputPin()));
      break;
    case Scenario::Audio::kNullRenderer: {
      Step(report, "null renderer", graph.CreateNullRenderer(&nullRenderer));
      if (!nullRenderer) break;
      Step(report, "add null renderer", graph.AddFilter(nullRenderer.get(), TEXT("Null renderer")));
      ComPtr<IEnumPins> pins;
      ComPtr<IPin> input;
      if (SUCCEEDED(nullRenderer->EnumPins(pins.put()))) pins->Next(1, input.put(), nullptr);
      Step(report, "connect AudioOut to the null renderer",
           graph.ConnectDirect(PinByName(source, L"AudioOut"), input.get()));
      break;
    }
    case Scenario::Audio::kUnconnected:
      break;
  }

  // Windows' graph seeks its sources when it leaves the stopped state, the
  // project's graph too; Wine's does not before the first run, and the
  // filter's segment is then 0 to 0 (the audio ends after its first
  // sample). An application's rewind gives every host the same start.
  Step(report, "rewind", [&] {
    LONGLONG start = 0;
    return graph.SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
  }());
  scenario->steps(graph, video, audio, report);
  Step(report, "stop", graph.Stop());
  Trace("VideoOut", video, report);
  if (audio && scenario->traceAudio) Trace("AudioOut", audio, report);
  return report;
}

}  // namespace vxtest
