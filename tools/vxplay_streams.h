// vxplay's choice of streams: --video-stream N and --audio-stream N before
// the graph is connected, and --switch-audio-at S:N, a switch of the audio
// pin to stream N made through the filter's IAMStreamSelect while the graph
// runs. The switch is made when the audio renderer holds the first sample
// that starts at S or later (it waits in the renderer until the switch's
// flush), so a run is the same every time: that sample is the last of the
// old stream, and the new one goes on after it.
#pragma once

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "graph/null_renderer.h"

struct StreamOptions {
  std::optional<int> videoStream;
  std::optional<int> audioStream;
  std::string switchAudioAt;  // "S:N", checked by ParseAudioSwitch
};

void AddStreamOptions(CLI::App& app, StreamOptions* options);

struct AudioSwitch {
  REFERENCE_TIME at = 0;  // segment-relative, 100 ns
  int stream = 0;         // the file's stream number
};

// The --switch-audio-at value, or a problem in words.
std::optional<AudioSwitch> ParseAudioSwitch(const std::string& text, std::string* problem);

// Holds the audio renderer's first sample at or after the switch time until
// a flush (the switch's) or Release lets it go, then passes every call on
// to `next`. OnSample runs on the pin's streaming thread; the rest on the
// main thread too.
class SwitchGate final : public NullRendererObserver {
 public:
  SwitchGate(NullRendererObserver* next, REFERENCE_TIME at) : m_next(next), m_at(at) {}

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnSample(IMediaSample* sample, bool typeChanged) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

  // A sample at or after the switch time is being held: switch now.
  bool Reached();
  // Lets a held sample go and holds no more (the switch is made, or the
  // graph is being stopped).
  void Release();
  // Whether the stream ended before it reached the switch time.
  bool EndedFirst();
  // Whether the switch is still to come: neither made nor ended first.
  bool Pending();

 private:
  NullRendererObserver* const m_next;
  const REFERENCE_TIME m_at;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_armed = true;        // guarded by m_lock
  bool m_holding = false;     // guarded by m_lock: a sample is held or being passed on
  bool m_endedFirst = false;  // guarded by m_lock
};
