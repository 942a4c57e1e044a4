// vx_filter_run [--no-video|--no-audio] FILE: one run of the filter into
// null renderers, for callgrind (scripts/bench) and for trying a file by hand.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "bench/filter_run.h"
#include "platform/com/com.h"

int main(int argc, char** argv) {
  FilterRunOptions options;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-video") {
      options.connectVideo = false;
    } else if (arg == "--no-audio") {
      options.connectAudio = false;
    } else if (arg == "--help" || !file.empty() || arg.rfind("--", 0) == 0) {
      const bool help = arg == "--help";
      std::fprintf(help ? stdout : stderr,
                   "usage: vx_filter_run [--no-video|--no-audio] FILE\n"
                   "Plays FILE through the VX source filter into null renderers (a pin left\n"
                   "unconnected with --no-video / --no-audio); prints samples, bytes, time.\n"
                   "Exit codes: 0 done, 1 bad usage, 2 the run failed.\n");
      return help ? 0 : 1;
    } else {
      file = arg;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "vx_filter_run: no FILE; see --help\n");
    return 1;
  }
  CoInitialize(nullptr);
  FilterRunResult result;
  std::string error;
  const bool ok = RunFilter(file, options, &result, &error);
  CoUninitialize();
  if (!ok) {
    std::fprintf(stderr, "vx_filter_run: %s\n", error.c_str());
    return 2;
  }
  std::printf("%" PRIu64 " samples, %" PRIu64 " bytes, %.3f s, checksums %08x %08x\n",
              result.samples, result.bytes, result.seconds, result.videoChecksum,
              result.audioChecksum);
  return 0;
}
