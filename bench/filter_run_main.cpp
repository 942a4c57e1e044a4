// vx_filter_run [--no-video|--no-audio] [--phases N] FILE: one run of the
// filter into null renderers, for callgrind (scripts/bench) and for trying a
// file by hand; with --phases, N runs in one process and the median time of
// each phase of a run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/filter_run.h"
#include "platform/com/com.h"

// Parses the command line, plays the file once through RunFilter and prints that delivery's counts
// and checksums. With a phase count it then repeats the run that many times, keeping a copy of
// each result, and prints the median of every timed phase first. All runs share one result and one
// error string, so the closing line describes the last run made. COM is initialised around the
// runs, and a failed run ends further repeats and gives exit code 2.
int main(int argc, char** argv) {
  FilterRunOptions options;
  std::string file;
  int phaseRuns = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-video") {
      options.connectVideo = false;
    } else if (arg == "--no-audio") {
      options.connectAudio = false;
    } else if (arg == "--phases" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      // Steps over the count as well. A missing or non-positive count does not get here; it falls
      // to the usage branch because the argument begins with two dashes.
      phaseRuns = std::atoi(argv[++i]);
    } else if (arg == "--help" || !file.empty() || arg.rfind("--", 0) == 0) {
      const bool help = arg == "--help";
      std::fprintf(help ? stdout : stderr,
                   "usage: vx_filter_run [--no-video|--no-audio] [--phases N] FILE\n"
                   "Plays FILE through the VX source filter into null renderers (a pin left\n"
                   "unconnected with --no-video / --no-audio); prints samples, bytes, time.\n"
                   "--phases N: N runs in this process, then the median milliseconds of each\n"
                   "phase of a run (the first run, which loads the module, is left out).\n"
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
  bool ok = RunFilter(file, options, &result, &error);
  if (ok && phaseRuns > 0) {
    std::vector<FilterRunResult> runs;
    for (int i = 0; ok && i < phaseRuns; ++i) {
      // RunFilter clears the result first, so no figures carry over between runs.
      ok = RunFilter(file, options, &result, &error);
      runs.push_back(result);
    }
    // Picks one field across all runs, in milliseconds. For an even count it takes the upper
    // middle value: of 4 sorted values, index 2, the third.
    const auto median = [&](double FilterRunResult::*field) {
      std::vector<double> values;
      for (const FilterRunResult& run : runs) values.push_back(run.*field * 1e3);
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    if (ok) {
      // Each median is taken on its own, so the phases need not add up to the total.
      std::printf("ms: create %.3f load %.3f connect %.3f stream %.3f (total %.3f) teardown %.3f\n",
                  median(&FilterRunResult::createSeconds), median(&FilterRunResult::loadSeconds),
                  median(&FilterRunResult::connectSeconds), median(&FilterRunResult::streamSeconds),
                  median(&FilterRunResult::seconds), median(&FilterRunResult::teardownSeconds));
    }
  }
  // Ahead of the failure check, so both exits balance CoInitialize.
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
