// vxplay --check: what each pin delivered, compared with the file's own
// packets read directly through the platform's demuxer helper: count, sizes,
// crc32, key flags and times. The recorder sits between a null renderer and
// the trace (when there is one) on the pin's streaming thread; the
// comparison runs on the main thread once the graph has stopped.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/null_renderer.h"

struct CheckOptions {
  bool check = false;
  // Test-only: make the delivery wrong on purpose, on the first connected
  // pin's third sample, to prove the check fails: "drop" (the sample is not
  // recorded), "byte" (one byte changed), "time" (start shifted by 1 ms).
  std::string fault;
};

// --check and the hidden --check-fault.
void AddCheckOptions(CLI::App& app, CheckOptions* options);

struct DeliveredSample {
  uint32_t bytes = 0;
  uint32_t crc32 = 0;
  bool sync = false;
  bool preroll = false;
  bool hasStart = false;
  REFERENCE_TIME start = 0;
  bool hasStop = false;
  REFERENCE_TIME stop = 0;
};

// Records every sample of one pin and passes every call on to `next`.
class DeliveryRecorder final : public NullRendererObserver {
 public:
  DeliveryRecorder(NullRendererObserver* next, std::string fault)
      : m_next(next), m_fault(std::move(fault)) {}

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnSample(IMediaSample* sample, bool typeChanged) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

  // Read once the graph has stopped.
  std::vector<DeliveredSample> Samples();
  uint64_t Segments();
  // The samples recorded when each flush began.
  std::vector<size_t> Flushes();

 private:
  NullRendererObserver* const m_next;
  const std::string m_fault;
  std::mutex m_lock;
  std::vector<DeliveredSample> m_samples;  // guarded by m_lock
  uint64_t m_segments = 0;                 // guarded by m_lock
  uint64_t m_seen = 0;                     // guarded by m_lock: samples that arrived
  std::vector<size_t> m_flushes;           // guarded by m_lock
};

struct CheckedPin {
  std::string name;  // "VideoOut", "AudioOut"
  DeliveryRecorder* recorder;
  int stream = -1;  // the file stream it served first; -1: ask the source reader
  // The audio stream it was switched to at its first flush (-1: none): from
  // there it delivers that stream's packets after the last one delivered.
  int switchedTo = -1;
};

// Compares every pin's delivery with the file's packets and prints the
// verdict to `out`: one line per pin, and the first difference. True when
// every pin delivered exactly the file's packets.
bool CheckDelivery(const std::string& file, const std::vector<CheckedPin>& pins, FILE* out);
