// vxplay --timeline: a picture of the run as an SVG file. Every sample of
// both pins is a mark at its arrival (seconds after Run, across) and its
// stream time (the segment's start plus the sample's start, up), key frames
// stand out, and the flushes, new segments, seeks, ends of stream and the
// end of playing are drawn where they happened: the order of audio and
// video, gaps and where each seek landed show at a glance.
//
// Threads: a pin's recorder is that pin's renderer observer and runs on its
// streaming thread (the flushes on the seeking thread); Start, Reseek, End
// and Svg on the main thread. Each recorder and the picture keep their own
// lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/null_renderer.h"

class TimelinePicture {
 public:
  using Clock = std::chrono::steady_clock;

  // One happening in the run, at `at` seconds after Start.
  enum class Kind { kSample, kBeginFlush, kEndFlush, kSegment, kEndOfStream };
  struct Event {
    Kind kind = Kind::kSample;
    double at = 0;
    bool hasTime = false;         // a sample with a start
    REFERENCE_TIME position = 0;  // stream time: the segment's start + the sample's start
    bool key = false;             // a sample that is a sync point
    REFERENCE_TIME stop = 0;      // a segment's stop
    double rate = 1;              // a segment's rate
  };

  class PinRecorder final : public NullRendererObserver {
   public:
    PinRecorder(TimelinePicture* picture, std::string pin, NullRendererObserver* next)
        : m_picture(picture), m_pin(std::move(pin)), m_next(next) {}
    void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    void OnSample(IMediaSample* sample, bool typeChanged) override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    void OnEndOfStream() override;

    const std::string& Pin() const { return m_pin; }
    std::vector<Event> Events();

   private:
    void Add(Event event);
    TimelinePicture* const m_picture;
    const std::string m_pin;
    NullRendererObserver* const m_next;
    std::mutex m_lock;
    std::vector<Event> m_events;        // guarded by m_lock
    REFERENCE_TIME m_segmentStart = 0;  // guarded by m_lock
  };

  // A recorder for the pin `name` that passes every call on to `next`; it
  // lives as long as the picture.
  PinRecorder* AddPin(const std::string& name, NullRendererObserver* next);

  // The graph is told to run: arrival times count from here.
  void Start();
  // The running graph was asked, `at` seconds after Start, to seek to
  // `position` (--reseek).
  void Reseek(double at, REFERENCE_TIME position);
  // Playing ended: the graph reported its end, or a signal stopped it.
  void End();

  // The whole picture, once the graph has stopped: `title` above it, and
  // `how` playing ended ("played to the end") beside the end's line.
  std::string Svg(const std::string& title, const std::string& how);

  double Now();  // seconds since Start

 private:
  struct Mark {
    double at;
    REFERENCE_TIME position;
  };
  std::mutex m_lock;
  Clock::time_point m_started = Clock::now();        // guarded by m_lock
  std::vector<Mark> m_reseeks;                       // guarded by m_lock
  bool m_ended = false;                              // guarded by m_lock
  double m_endedAt = 0;                              // guarded by m_lock
  std::vector<std::unique_ptr<PinRecorder>> m_pins;  // main thread only
};
