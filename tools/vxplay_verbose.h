// What vxplay tells about the inside of the graph: -v's running log (state
// changes with their HRESULTs, each connection's agreed media type and
// allocator, segments, flushes, end-of-stream and graph events as they
// happen), --graph's picture of the graph (filters, pins, media types), and
// the timing the summary adds per pin (the segment, the largest gap between
// samples, the first sample's latency after Run and after each seek, and
// with --realtime the lateness against the clock).
//
// Threads: PinTimeline's On* calls come on the pin's streaming thread (the
// flushes on the seeking thread); everything else on the main thread. The
// log takes its own lock, so lines from several threads never mix.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/null_renderer.h"

class ProgressLine;

// -v: one line per happening on stderr, with the time since the log began,
// in the order of those times; above the progress line when there is one.
class VerboseLog {
 public:
  VerboseLog(bool on, ProgressLine* progress)
      : m_on(on), m_progress(progress), m_began(std::chrono::steady_clock::now()) {}
  bool On() const { return m_on; }
  void Line(const std::string& text);
  // A call of the graph and its result: "Run: 0x00000000 S_OK: ...".
  void Step(const std::string& what, HRESULT hr);
  // The agreed media type and allocator of the connection `output` -> its peer.
  void Connection(const std::string& pinName, IPin* output);
  // The graph's events since the last call, in order.
  void NewEvents(FilterGraph* graph);

 private:
  const bool m_on;
  ProgressLine* const m_progress;  // null: lines go straight to stderr
  const std::chrono::steady_clock::time_point m_began;
  std::mutex m_lock;         // one line at a time on stderr, stamped under it
  size_t m_eventsShown = 0;  // main thread only
};

// The timing of one pin's delivery, and -v's lines for its segments,
// flushes and end. Passes every call on to `next`.
class PinTimeline final : public NullRendererObserver {
 public:
  PinTimeline(std::string pin, NullRendererObserver* next, VerboseLog* log, bool realtime)
      : m_pin(std::move(pin)), m_next(next), m_log(log), m_realtime(realtime) {}

  // The graph is told to run (main thread), or a seek begins (its flush
  // calls MarkSeek, on the seeking thread); the next sample's arrival counts
  // as that step's latency. A run also sets the clock that --realtime's
  // lateness is measured against.
  void MarkRun();
  void MarkSeek();
  // A seek of the running graph has run the graph again (main thread, as
  // the seek returns): the lateness of the new segment's samples counts
  // from `at`. Samples that came before this call wait for it.
  void Rebase(std::chrono::steady_clock::time_point at);

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnSample(IMediaSample* sample, bool typeChanged) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

  struct Latency {
    std::string after;  // "run", "seek 1", "seek 2" ...
    bool arrived = false;
    double ms = 0;
  };
  struct Summary {
    bool hasSegment = false;
    REFERENCE_TIME segmentStart = 0, segmentStop = 0;
    double segmentRate = 1.0;
    bool hasGap = false;
    REFERENCE_TIME largestGap = 0;    // between consecutive sample starts in a segment
    REFERENCE_TIME largestGapAt = 0;  // the start of the sample after the gap
    std::vector<Latency> latencies;
    // --realtime: how long after its time, on the clock of the run (or of
    // the latest seek), each sample from the segment's start on reached the
    // renderer. Those before the start and preroll are presented at once.
    uint64_t timedSamples = 0;  // samples measured
    uint64_t lateSamples = 0;   // more than kLateToleranceMs after their time
    double maxLatenessMs = 0;   // the latest any sample came; 0: none late
    double meanLatenessMs = 0;  // over the measured samples, those on time as 0
  };
  Summary Read();

 private:
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    Clock::time_point at;
    REFERENCE_TIME start;
    double rate;
  };
  void Mark(const std::string& after, bool run);
  static void FoldGap(Summary* summary, std::vector<REFERENCE_TIME> starts);
  void FoldLateness(const Arrival& arrival);  // m_lock held

  const std::string m_pin;
  NullRendererObserver* const m_next;
  VerboseLog* const m_log;
  const bool m_realtime;
  std::mutex m_lock;
  // Guarded by m_lock:
  Summary m_summary;
  bool m_waiting = false;  // a mark waits for its first sample
  Clock::time_point m_markedAt;
  Clock::time_point m_runAt;
  bool m_running = false;
  bool m_clockKnown = false;             // false from a seek's flush to its Rebase
  std::vector<Arrival> m_pending;        // arrivals waiting for the Rebase
  std::vector<REFERENCE_TIME> m_starts;  // the current segment's sample starts
  int m_seeks = 0;
  double m_latenessSum = 0;
};

// --realtime: a sample presented more than this after its time is late.
// Less is the clock's and the scheduler's jitter (0.4-5 ms on a loaded
// machine), and well under a frame's time at 50 frames a second.
inline constexpr double kLateToleranceMs = 20;

// --graph: every filter of the graph, its pins, what each connects to and
// with which media type.
void PrintGraphText(FILE* out, FilterGraph* graph);
nlohmann::ordered_json GraphJson(FilterGraph* graph);

// The summary's timing lines for the pins, after the table.
struct TimedPin {
  std::string name;
  PinTimeline* timeline;  // null: not connected
  uint64_t outOfOrder;
  bool video;  // compressed video in decode order reorders its starts (B-frames)
};
void PrintTimingText(FILE* out, const std::vector<TimedPin>& pins, bool realtime);
nlohmann::ordered_json TimingJson(const TimedPin& pin, bool realtime);
