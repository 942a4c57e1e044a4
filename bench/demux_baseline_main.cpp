// vx_demux_baseline FILE: the hand-written libavformat loop once, for
// callgrind (scripts/bench) and for trying a file by hand.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "bench/demux_baseline.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: vx_demux_baseline FILE\n"
                 "Reads FILE with av_read_frame to the end, copies every packet of the first\n"
                 "video and audio stream once and reads the copy; prints packets, bytes, time.\n"
                 "Exit codes: 0 done, 1 bad usage, 2 the file could not be read.\n");
    return argc == 2 ? 0 : 1;
  }
  DemuxResult result;
  std::string error;
  if (!RunDemuxBaseline(argv[1], &result, &error)) {
    std::fprintf(stderr, "vx_demux_baseline: %s\n", error.c_str());
    return 2;
  }
  std::printf("%" PRIu64 " packets, %" PRIu64 " bytes, %.3f s, checksums %08x %08x\n",
              result.packets, result.bytes, result.seconds, result.videoChecksum,
              result.audioChecksum);
  return 0;
}
