// The baseline every filter figure is compared with: what a user would
// write by hand with libavformat. Open the file, av_read_frame to the end,
// and copy each packet of the first video and first audio stream once into
// a 4 MiB buffer, then read every copied byte with the same fold the null
// renderer uses, so both sides do the same consumer work and the ratio
// measures only what the filter adds. Called from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DemuxResult {
  uint64_t packets = 0;  // of the first video and first audio stream
  uint64_t bytes = 0;
  // NullRendererChecksum over every copied byte, per stream, in the order a
  // pin's renderer folds them: equal checksums mean the filter delivered
  // the same bytes.
  uint32_t videoChecksum = 0;
  uint32_t audioChecksum = 0;
  double seconds = 0;      // open to end of file
  double openSeconds = 0;  // of which the open and the stream information
};

// False, with the reason in *error, when the file cannot be opened or read.
bool RunDemuxBaseline(const std::string& path, DemuxResult* result, std::string* error);

// For each position (100 ns from the presentation start): avformat_seek_file
// to it (1 s before it where timestamps need warming up, as the filter's
// reader does) and read until the first video stream has given a key frame
// and the first audio stream the packet that covers the position, timing
// the two together: what the filter's pins need for their first samples.
// Positions are visited in the order given on one open file.
bool RunDemuxSeeks(const std::string& path, const std::vector<int64_t>& positions,
                   std::vector<double>* seconds, std::string* error);

// The file's duration in 100 ns, or 0 when it is unknown.
int64_t DemuxDuration(const std::string& path);
