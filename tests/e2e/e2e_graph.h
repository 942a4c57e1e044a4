// The end-to-end harness: the filter created through the framework's class
// factory, a real file loaded into it through IFileSourceFilter, its pins
// connected to recording sinks (or a null renderer) in a FilterGraph, and
// the references the recordings are checked against (ffprobe's packets).
// Every test leaves the live-object count where it found it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "filter/vx_source_reader.h"
#include "graph/filter_graph.h"
#include "graph/null_renderer.h"
#include "graph/recording_sink.h"
#include "pins/vx_source_pin.h"
#include "platform/mf/mfapi.h"
#include "tests/support/leak_check.h"
#include "tests/support/media_fixtures.h"

namespace vx_e2e {

using namespace std::chrono_literals;

// Generous: only a broken filter ever waits this long.
inline constexpr std::chrono::milliseconds kWait = 60s;
inline constexpr REFERENCE_TIME kOneMs = 10'000;

inline REFERENCE_TIME Hns(double seconds) { return std::llround(seconds * 1e7); }

// One source filter in one graph. Sinks are attached per pin before the
// graph leaves the stopped state; the video sink first, so the graph asks
// the video pin first (and the video pin becomes the seek master).
class Playback {
 public:
  Playback();
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Creates the filter through the class factory and loads `path`.
  HRESULT Load(const std::string& path);

  VXSourceReader* Filter() const { return m_filter; }
  VXSourcePin* VideoPin() const;
  VXSourcePin* AudioPin() const;

  // Connects `pin` to a new recording sink (or null renderer).
  HRESULT AttachRecorder(VXSourcePin* pin, RecordingSink** sink);
  HRESULT AttachNullRenderer(VXSourcePin* pin, NullRenderer** renderer);

  FilterGraph* Graph() const { return m_graph.get(); }
  // Waits for the end of the current run; the event code.
  LONG WaitForEnd();

  // Stops the graph and lets go of everything (also done by the destructor).
  void Release();

 private:
  ComPtr<FilterGraph> m_graph;
  ComPtr<IBaseFilter> m_source;
  VXSourceReader* m_filter = nullptr;  // the object behind m_source
  std::vector<ComPtr<IBaseFilter>> m_sinks;
};

// The calls of one sink's current run: everything after its last EndFlush
// (a seek's), or all of them when there was no flush.
std::vector<RecordedCall> CurrentRun(const std::vector<RecordedCall>& calls);
std::vector<RecordedCall> SamplesOf(const std::vector<RecordedCall>& calls);

// Checks one delivered sample against the ffprobe packet it carries, with
// times relative to `segmentStart` (seconds): bytes, sizes, key flag, and
// either times within 1 ms or, for a packet ending before the segment
// start, no times and the preroll flag.
void ExpectSampleIsPacket(const RecordedCall& sample, const vx_media_test::ProbePacket& packet,
                          double segmentStart, bool discontinuity);

// Counts framework objects and Media Foundation start-ups from construction
// on: the base of every test.
class E2eTest : public ::testing::Test {
 protected:
  void TearDown() override { m_leaks.Verify(); }

 private:
  vxtest::LeakCheck m_leaks;
};

}  // namespace vx_e2e
