// vx_demux_baseline FILE: the hand-written libavformat loop once, for
// callgrind (scripts/bench) and for trying a file by hand.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/demux_baseline.h"

int main(int argc, char** argv) {
  // --phases N: N more runs in this process (the first, which loads and
  // initialises libav, left out), then the median open and whole time.
  int phaseRuns = 0;
  if (argc == 4 && std::string(argv[1]) == "--phases" && std::atoi(argv[2]) > 0) {
    phaseRuns = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: vx_demux_baseline [--phases N] FILE\n"
                 "Reads FILE with av_read_frame to the end, copies every packet of the first\n"
                 "video and audio stream once and reads the copy; prints packets, bytes, time.\n"
                 "--phases N: N more runs in this process, then the median milliseconds of\n"
                 "the open (with the stream information) and of the whole run.\n"
                 "Exit codes: 0 done, 1 bad usage, 2 the file could not be read.\n");
    return argc == 2 ? 0 : 1;
  }
  DemuxResult result;
  std::string error;
  if (!RunDemuxBaseline(argv[1], &result, &error)) {
    std::fprintf(stderr, "vx_demux_baseline: %s\n", error.c_str());
    return 2;
  }
  std::printf("%" PRIu64 " packets, %" PRIu64
              " bytes, %.3f s (open %.3f ms), checksums %08x %08x\n",
              result.packets, result.bytes, result.seconds, result.openSeconds * 1e3,
              result.videoChecksum, result.audioChecksum);
  if (phaseRuns > 0) {
    std::vector<double> open;
    std::vector<double> whole;
    for (int i = 0; i < phaseRuns; ++i) {
      if (!RunDemuxBaseline(argv[1], &result, &error)) {
        std::fprintf(stderr, "vx_demux_baseline: %s\n", error.c_str());
        return 2;
      }
      open.push_back(result.openSeconds * 1e3);
      whole.push_back(result.seconds * 1e3);
    }
    std::sort(open.begin(), open.end());
    std::sort(whole.begin(), whole.end());
    std::printf("ms: open %.3f (total %.3f)\n", open[open.size() / 2], whole[whole.size() / 2]);
  }
  return 0;
}
