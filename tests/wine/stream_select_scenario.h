// The streaming scenario of IAMStreamSelect, in Wine's graph and the
// project's: a file with a second audio stream (German, then English), the
// stream list as a client reads it, and a switch to the second audio stream
// while the graph runs.
#pragma once

#include <string>

#include "graph/recording_sink.h"
#include "tests/wine/streaming_scenarios.h"

namespace vxtest {

// Gives the base script a second audio stream with its own bytes, and
// both audio streams a language.
void AddSecondAudioStream(ReaderScript& script);

// Runs the graph with the audio renderer holding its 10th sample, enables
// the second audio stream through the filter's IAMStreamSelect (found from
// the audio renderer's upstream pin, as a client would), and lets it play
// to the end; the stream list goes into the report before and after.
void EnableSecondAudioWhileRunning(ScenarioGraph& graph, RecordingSink* video, RecordingSink* audio,
                                   std::string& report);

}  // namespace vxtest
