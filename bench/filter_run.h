// The filter's side of every benchmark: the VX source filter, loaded from
// VXMFSourceReader.ax beside the program as vxplay loads it, in a graph
// whose pins feed sinks. Called from one thread; the graph's workers do the
// streaming.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FilterRunOptions {
  bool connectVideo = true;  // false leaves VideoOut unconnected
  bool connectAudio = true;
};

struct FilterRunResult {
  uint64_t samples = 0;
  uint64_t bytes = 0;
  uint32_t videoChecksum = 0;  // the renderers' NullRendererChecksum
  uint32_t audioChecksum = 0;
  double seconds = 0;          // creating the filter and Load to EC_COMPLETE
  uint64_t fileBytesRead = 0;  // what the filter's reader read from the file
  // Where `seconds` went, in order, and the teardown after it (not in
  // `seconds`, as the baseline's closing is not in its time):
  double createSeconds = 0;    // the module's filter and the graph
  double loadSeconds = 0;      // Load: the reader opens the file
  double connectSeconds = 0;   // renderers made, added and connected
  double streamSeconds = 0;    // Run to EC_COMPLETE
  double teardownSeconds = 0;  // Stop, filters removed, filter and module let go
};

// Plays the whole file into null renderers (which read every byte).
bool RunFilter(const std::string& path, const FilterRunOptions& options, FilterRunResult* result,
               std::string* error);

// Pauses the graph (sinks hold their first sample, as a paused renderer
// does), or with `running` runs it (sinks take every sample, as renderers
// without a clock), and then, for each position, seeks through the graph's
// IMediaSeeking and times the seek until the first sample of the new segment
// has reached the sink of every pin.
bool RunFilterSeeks(const std::string& path, const std::vector<int64_t>& positions, bool running,
                    std::vector<double>* seconds, std::string* error);
