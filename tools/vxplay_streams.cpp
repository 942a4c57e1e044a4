/*
 * Reads the stream options and holds the audio pin still at the moment of a switch. SwitchGate
 * blocks the streaming thread inside OnSample once a sample starts at or after the set time, and
 * another thread learns of it through Reached. The flush that follows disarms the gate, waits
 * until the held sample has gone downstream and only then is passed on. A gate works once: nothing
 * arms it again.
 */
#include "tools/vxplay_streams.h"

#include <cmath>

#include "tools/common/tool_cli.h"

void AddStreamOptions(CLI::App& app, StreamOptions* options) {
  app.add_option("--video-stream", options->videoStream,
                 "serve video stream N on VideoOut, N as vxprobe numbers the file's streams "
                 "(default: the first video stream)")
      ->type_name("N")
      ->check(CLI::Range(0, 1 << 20).description(""));
  app.add_option("--audio-stream", options->audioStream,
                 "serve audio stream N on AudioOut (default: the first audio stream)")
      ->type_name("N")
      ->check(CLI::Range(0, 1 << 20).description(""));
  app.add_option("--switch-audio-at", options->switchAudioAt,
                 "while playing, switch AudioOut to audio stream N once it reaches S seconds: "
                 "the pin is flushed and stream N goes on where the delivered samples end "
                 "(default: no switch)")
      ->type_name("S:N");
}

std::optional<AudioSwitch> ParseAudioSwitch(const std::string& text, std::string* problem) {
  const std::string typed = "--switch-audio-at " + text + ": ";
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    *problem = typed + "expected SECONDS:STREAM, e.g. 2.5:3";
    return std::nullopt;
  }
  const std::string seconds = text.substr(0, colon);
  const std::string stream = text.substr(colon + 1);
  char* end = nullptr;
  const double at = std::strtod(seconds.c_str(), &end);
  // strtod has to use up the whole text, and isfinite turns away "inf" and "nan", which strtod
  // accepts.
  if (end != seconds.c_str() + seconds.size() || !std::isfinite(at) || at < 0) {
    *problem = typed + "expected a position of 0 seconds or more before the colon";
    return std::nullopt;
  }
  // Seven digits at most keep the value within int, so std::stoi below cannot throw out_of_range.
  // A second colon, as in "2.5:3:4", fails here too.
  if (stream.find_first_not_of("0123456789") != std::string::npos || stream.size() > 7) {
    *problem = typed + "expected a stream number after the colon";
    return std::nullopt;
  }
  AudioSwitch parsed;
  if (!SecondsToReferenceTime(at, &parsed.at)) {
    *problem = typed + "the position is too far";
    return std::nullopt;
  }
  parsed.stream = std::stoi(stream);
  return parsed;
}

void SwitchGate::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (m_next) m_next->OnNewSegment(start, stop, rate);
}

void SwitchGate::OnSample(IMediaSample* sample, bool typeChanged) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop)) && start >= m_at) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_armed) {
      m_holding = true;
      m_changed.notify_all();
      // Waits for OnBeginFlush or Release. m_holding stays true until the sample has been passed
      // on, so the flush cannot overtake it.
      m_changed.wait(lock, [&] { return !m_armed; });
      // Passed on before the flush is: downstream took it before the switch.
      lock.unlock();
      if (m_next) m_next->OnSample(sample, typeChanged);
      lock.lock();
      m_holding = false;
      m_changed.notify_all();
      return;
    }
  }
  if (m_next) m_next->OnSample(sample, typeChanged);
}

void SwitchGate::OnBeginFlush() {
  {
    std::unique_lock<std::mutex> lock(m_lock);
    m_armed = false;
    m_changed.notify_all();
    // Must not run on the thread held in OnSample, which has to wake and clear m_holding first.
    m_changed.wait(lock, [&] { return !m_holding; });
  }
  if (m_next) m_next->OnBeginFlush();
}

void SwitchGate::OnEndFlush() {
  if (m_next) m_next->OnEndFlush();
}

void SwitchGate::OnEndOfStream() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // An end after the flush or Release says nothing about the switch time, so it counts only
    // while armed.
    if (m_armed) m_endedFirst = true;
  }
  if (m_next) m_next->OnEndOfStream();
}

bool SwitchGate::Reached() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_holding;
}

void SwitchGate::Release() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_armed = false;
  m_changed.notify_all();
}

bool SwitchGate::Pending() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_armed && !m_endedFirst;
}

bool SwitchGate::EndedFirst() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_endedFirst;
}
