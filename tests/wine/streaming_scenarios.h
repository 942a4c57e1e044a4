// The streaming scenarios run both in Wine's filter graph (Windows build)
// and in the project's own graph on Linux, with one text for both: the
// scripted streams the reader serves for each scenario, what the scenario
// does to the graph (run, pause, seek, stop, rate), and the trace of what
// reached the recording renderers, which must come out the same on both.
//
// The filter's reader is the scripted reader: on Windows a stand-in
// mfreadwrite.dll hands it out for a URL "scripted:NAME", on Linux the
// platform's reader factory does. Called from one test thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"
#include "tests/support/scripted_reader.h"

namespace vxtest {

// Every scenario's name, in the order the tests run them.
const std::vector<std::string>& StreamingScenarioNames();

// The streams the scripted reader serves for the scenario `name`.
ReaderScript StreamingScenarioScript(const std::string& name);

// What a scenario needs of a graph manager: the calls an application makes
// on Windows (IFilterGraph, IMediaControl, IMediaSeeking, IMediaEvent).
class ScenarioGraph {
 public:
  virtual ~ScenarioGraph() = default;
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in) = 0;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  // The completion event (EC_COMPLETE, EC_ERRORABORT ...) into *code.
  virtual HRESULT WaitForCompletion(DWORD milliseconds, LONG* code) = 0;
  // The host's own null renderer, for the pin a scenario does not record.
  virtual HRESULT CreateNullRenderer(ComPtr<IBaseFilter>* renderer) = 0;
  // Whether an event with `code` has been queued since the graph was made
  // (IMediaEvent::GetEvent on Windows).
  virtual bool SawEvent(LONG code) = 0;
};

// Runs scenario `name` with `source`, a new filter in `graph` that has not
// loaded anything yet, and returns its report: each step's HRESULT, the
// completion event, and per recorded pin every call from its last new
// segment on (times, flags, sizes and a checksum of the bytes).
std::string RunStreamingScenario(const std::string& name, ScenarioGraph& graph,
                                 IBaseFilter* source);

}  // namespace vxtest
