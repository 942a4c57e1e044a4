// vxbench: the VX source filter against the hand-written libavformat loop,
// on the same files in the same run. Per file: throughput (the two
// alternated over several rounds, medians of MB/s and samples/s and the
// ratio filter/baseline), and seek latency (fixed pseudo-random positions,
// medians and their ratio). Then peak memory (VmHWM) of filter runs in child
// processes, both pins connected and each pin left unconnected. Every filter
// run is checked against the baseline: same samples, bytes and checksums.
//
// Threads: the main thread runs everything; the graph's workers stream.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/demux_baseline.h"
#include "bench/filter_run.h"
#include "platform/com/com.h"

extern char** environ;

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Fixed pseudo-random positions in [0, duration): the same list in every
// run, so two runs (and the two sides of one) seek to the same places.
std::vector<int64_t> SeekPositions(int64_t duration, int count) {
  std::vector<int64_t> positions;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < count && duration > 0; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    positions.push_back(static_cast<int64_t>((state >> 11) % static_cast<uint64_t>(duration)));
  }
  return positions;
}

bool SameDelivery(const DemuxResult& base, const FilterRunResult& run, const std::string& file) {
  if (base.packets == run.samples && base.bytes == run.bytes &&
      base.videoChecksum == run.videoChecksum && base.audioChecksum == run.audioChecksum) {
    return true;
  }
  std::fprintf(stderr,
               "vxbench: %s: the filter delivered %" PRIu64 " samples, %" PRIu64
               " bytes (checksums %08x %08x); the baseline read %" PRIu64 " packets, %" PRIu64
               " bytes (%08x %08x)\n",
               file.c_str(), run.samples, run.bytes, run.videoChecksum, run.audioChecksum,
               base.packets, base.bytes, base.videoChecksum, base.audioChecksum);
  return false;
}

// Throughput of one file; false on a failure or a delivery that differs.
bool Throughput(const std::string& path, int rounds) {
  std::string error;
  DemuxResult base;
  FilterRunResult run;
  // One untimed pass each: the file in the page cache, the module loaded once.
  if (!RunDemuxBaseline(path, &base, &error) || !RunFilter(path, {}, &run, &error)) {
    std::fprintf(stderr, "vxbench: %s\n", error.c_str());
    return false;
  }
  if (!SameDelivery(base, run, path)) return false;

  std::vector<double> baseMBs, baseSps, filterMBs, filterSps;
  // What the filter's reader read from the file, over the file's size: the
  // worst run counts, since a second reading of the file shows there.
  std::error_code sizeError;
  const double fileSize = static_cast<double>(std::filesystem::file_size(path, sizeError));
  uint64_t mostRead = run.fileBytesRead;
  for (int round = 0; round < rounds; ++round) {
    // Alternated, and which goes first alternates too, so a drift of the
    // machine during the run falls on both sides alike.
    for (int side = 0; side < 2; ++side) {
      const bool baseline = (side == 0) == (round % 2 == 0);
      if (baseline) {
        if (!RunDemuxBaseline(path, &base, &error)) break;
        baseMBs.push_back(static_cast<double>(base.bytes) / 1e6 / base.seconds);
        baseSps.push_back(static_cast<double>(base.packets) / base.seconds);
      } else {
        if (!RunFilter(path, {}, &run, &error)) break;
        if (!SameDelivery(base, run, path)) return false;
        filterMBs.push_back(static_cast<double>(run.bytes) / 1e6 / run.seconds);
        filterSps.push_back(static_cast<double>(run.samples) / run.seconds);
        mostRead = std::max(mostRead, run.fileBytesRead);
      }
    }
    if (!error.empty()) {
      std::fprintf(stderr, "vxbench: %s\n", error.c_str());
      return false;
    }
  }
  const double bm = Median(baseMBs), fm = Median(filterMBs);
  const double bs = Median(baseSps), fs = Median(filterSps);
  const double readRatio =
      sizeError || fileSize <= 0 ? 0 : static_cast<double>(mostRead) / fileSize;
  std::printf("%-20s %9.1f %9.1f %6.2fx %11.0f %11.0f %6.2fx %9.1f %6.2fx\n",
              BaseName(path).c_str(), bm, fm, fm / bm, bs, fs, fs / bs, fileSize / 1e6, readRatio);
  std::fflush(stdout);
  return true;
}

// The baseline's seeks and the filter's (paused) to the same positions, in
// that order; false (said on stderr) when either fails.
bool RunBothSeeks(const std::string& path, const std::vector<int64_t>& positions,
                  std::vector<double>* base, std::vector<double>* filter) {
  std::string error;
  if (RunDemuxSeeks(path, positions, base, &error) &&
      RunFilterSeeks(path, positions, /*running=*/false, filter, &error))
    return true;
  std::fprintf(stderr, "vxbench: %s\n", error.c_str());
  return false;
}

double Min(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Seek latency to the first sample of every pin, paused and running,
// against the baseline's seek to the video key frame and the audio packet
// that covers the position; the three alternate, `rounds` times over the
// same positions, so the machine's drift falls on each alike. Min and
// median over every seek of every round.
bool SeekLatency(const std::string& path, int seeks, int rounds) {
  const std::vector<int64_t> positions = SeekPositions(DemuxDuration(path), seeks);
  if (positions.empty()) {
    std::printf("%-20s (no duration: not seekable)\n", BaseName(path).c_str());
    return true;
  }
  std::vector<double> base, paused, running;
  for (int round = 0; round < std::max(rounds, 1); ++round) {
    std::vector<double> b, p, r;
    std::string error;
    if (!RunDemuxSeeks(path, positions, &b, &error) ||
        !RunFilterSeeks(path, positions, false, &p, &error) ||
        !RunFilterSeeks(path, positions, true, &r, &error)) {
      std::fprintf(stderr, "vxbench: %s\n", error.c_str());
      return false;
    }
    base.insert(base.end(), b.begin(), b.end());
    paused.insert(paused.end(), p.begin(), p.end());
    running.insert(running.end(), r.begin(), r.end());
  }
  const double bm = Median(base) * 1e3, pm = Median(paused) * 1e3, rm = Median(running) * 1e3;
  std::printf("%-20s %5zu %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %6.2fx %6.2fx\n",
              BaseName(path).c_str(), base.size(), Min(base) * 1e3, bm, Min(paused) * 1e3, pm,
              Min(running) * 1e3, rm, pm / bm, rm / bm);
  std::fflush(stdout);
  return true;
}

// Seek latency near the start and near the end of a long file: `repeats`
// seeks to 5 % and as many to 95 % of the duration, taken in turns, so the
// page cache and the machine's drift fall on both alike. A seek that has to
// read through the file shows as a 95 % figure many times the 5 % one.
bool SeekEnds(const std::string& path, int repeats) {
  const int64_t duration = DemuxDuration(path);
  if (duration <= 0) {
    std::printf("%-22s (no duration: not seekable)\n", BaseName(path).c_str());
    return true;
  }
  const int64_t nearStart = duration / 20;
  const int64_t nearEnd = duration - duration / 20;
  std::vector<int64_t> positions;
  for (int i = 0; i < repeats; ++i) {
    positions.push_back(nearStart);
    positions.push_back(nearEnd);
  }
  std::vector<double> base, filter;
  if (!RunBothSeeks(path, positions, &base, &filter)) return false;
  auto at = [](const std::vector<double>& times, size_t parity) {
    std::vector<double> out;
    for (size_t i = parity; i < times.size(); i += 2) out.push_back(times[i] * 1e3);
    return Median(out);
  };
  const double b5 = at(base, 0), b95 = at(base, 1), f5 = at(filter, 0), f95 = at(filter, 1);
  std::printf("%-22s %7.1f %9.3f %9.3f %9.3f %9.3f %7.2fx %7.2fx\n", BaseName(path).c_str(),
              static_cast<double>(duration) / 6e8, b5, f5, b95, f95, f95 / f5, f95 / b95);
  std::fflush(stdout);
  return true;
}

// The peak resident set of this process so far, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs this program again as `vxbench --peak-memory-child MODE FILE` and
// returns the child's VmHWM in KiB, -1 on failure. A child of its own per
// measurement, so nothing one run allocated shows in another's peak.
long ChildPeakKiB(const std::string& mode, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe";
  std::vector<std::string> args = {"vxbench", "--peak-memory-child", mode, path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) out.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::atol(out.c_str());
}

int PeakMemoryChild(const std::string& mode, const std::string& path) {
  FilterRunOptions options;
  options.connectVideo = mode != "no-video";
  options.connectAudio = mode != "no-audio";
  FilterRunResult run;
  std::string error;
  CoInitialize(nullptr);
  const bool ok = RunFilter(path, options, &run, &error);
  CoUninitialize();
  if (!ok) {
    std::fprintf(stderr, "vxbench: %s\n", error.c_str());
    return 1;
  }
  std::printf("%ld\n", PeakResidentKiB());
  return 0;
}

bool PeakMemory(const std::string& small, const std::string& large) {
  std::printf("\npeak memory (VmHWM, MiB; each run in a child process)\n");
  std::printf("%-22s %14s %14s %10s\n", "pins", BaseName(small).c_str(), BaseName(large).c_str(),
              "growth");
  bool ok = true;
  for (const char* mode : {"both", "no-video", "no-audio"}) {
    const long a = ChildPeakKiB(mode, small);
    const long b = ChildPeakKiB(mode, large);
    const char* label = mode == std::string("both")       ? "both connected"
                        : mode == std::string("no-video") ? "VideoOut unconnected"
                                                          : "AudioOut unconnected";
    if (a < 0 || b < 0) {
      std::printf("%-22s %14s\n", label, "failed");
      ok = false;
      continue;
    }
    std::printf("%-22s %14.1f %14.1f %+10.1f\n", label, a / 1024.0, b / 1024.0, (b - a) / 1024.0);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vxbench: measures the VX source filter against the best loop a user could write by hand\n"
      "with libavformat (open, av_read_frame to the end, one copy of every packet of the first\n"
      "video and audio stream into a 4 MiB buffer, every copied byte read), on the same files in\n"
      "the same run.\n\n"
      "For each FILE: throughput of the two alternated over --rounds rounds (medians of MB/s and\n"
      "samples/s, and the ratio filter/baseline; every filter run must deliver the baseline's\n"
      "samples, bytes and checksums, or vxbench fails; and the most the filter's reader read\n"
      "from the file in one run, over the file's size), then seek latency (--seeks fixed\n"
      "pseudo-random positions through the pins' IMediaSeeking on a paused graph until the\n"
      "first video sample arrives, against avformat_seek_file plus reading to the first video\n"
      "packet). With --memory SMALL LARGE: the peak resident memory of a filter run on each,\n"
      "both pins connected and each one unconnected, each in a child process. With --seek-ends\n"
      "FILE...: seek latency at 5 % and at 95 % of each file, filter and baseline.\n\n"
      "Ratios above 1.00x mean the filter is faster (throughput) or slower (seek latency).\n"
      "scripts/bench generates fixtures and runs this with callgrind's per-sample cost.",
      "vxbench"};
  app.footer(
      "EXAMPLE\n"
      "  vxbench --rounds 7 clip.mp4 clip.mkv --memory 10mb.avi 1gb.avi\n\n"
      "EXIT CODES\n"
      "  0  every measurement ran and every filter run delivered what the baseline read\n"
      "  1  bad usage\n"
      "  2  a file could not be read, a run failed, or the filter delivered something else");
  std::vector<std::string> files;
  int rounds = 5;
  int seeks = 50;
  std::vector<std::string> memory;
  std::vector<std::string> seekEnds;
  int seekRepeats = 9;
  std::vector<std::string> child;
  app.add_option("FILE", files, "media files to measure")->check(CLI::ExistingFile);
  app.add_option("--rounds", rounds, "throughput rounds per file (median of each side)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--seeks", seeks, "seeks per file; 0 skips seek latency")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  app.add_option("--seek-ends", seekEnds,
                 "FILE...: seek latency at 5 % and at 95 % of each (long) file")
      ->check(CLI::ExistingFile);
  app.add_option("--seek-repeats", seekRepeats, "seeks to each of 5 % and 95 % with --seek-ends")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--memory", memory, "SMALL LARGE: files for the peak memory comparison")
      ->expected(2)
      ->check(CLI::ExistingFile);
  app.add_option("--peak-memory-child", child, "(internal) MODE FILE: one run, print VmHWM")
      ->expected(2)
      ->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  if (!child.empty()) return PeakMemoryChild(child[0], child[1]);
  if (files.empty() && memory.empty() && seekEnds.empty()) {
    std::fprintf(stderr, "vxbench: no FILE and no --memory: nothing to measure\n%s",
                 "Run 'vxbench --help' for the options.\n");
    return 1;
  }

  CoInitialize(nullptr);
  bool ok = true;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("vxbench: %d rounds, %ld cores online\n", rounds, cores);
  if (!files.empty()) {
    std::printf(
        "\nthroughput (medians; filter/baseline above 1.00x: the filter is faster; read: the most\n"
        "the filter's reader read from the file in one run, over the file's size)\n");
    std::printf("%-20s %9s %9s %7s %11s %11s %7s %9s %7s\n", "file", "base MB/s", "VX MB/s",
                "ratio", "base smp/s", "VX smp/s", "ratio", "file MB", "read");
    for (const std::string& file : files) ok = Throughput(file, rounds) && ok;
  }
  if (!files.empty() && seeks > 0) {
    std::printf(
        "\nseek latency to the first sample of every pin (ms, min and median; baseline: seek\n"
        "and read to the video key frame and the audio packet covering the position; targets:\n"
        "paused at most 1.50x, running at most 2.00x the baseline's median)\n");
    std::printf("%-20s %5s %7s %7s %7s %7s %7s %7s %7s %7s\n", "file", "seeks", "base", "median",
                "paused", "median", "running", "median", "paused", "running");
    for (const std::string& file : files) ok = SeekLatency(file, seeks, rounds) && ok;
  }
  if (!seekEnds.empty()) {
    std::printf(
        "\nseek latency near the start and the end (medians of %d seeks each, ms; 95/5: the\n"
        "filter's seek at 95 %% over its seek at 5 %%, about 1.00x when a seek reads nothing on\n"
        "the way; VX/base: the filter's 95 %% seek over the baseline's)\n",
        seekRepeats);
    std::printf("%-22s %7s %9s %9s %9s %9s %8s %8s\n", "file", "minutes", "base 5%", "VX 5%",
                "base 95%", "VX 95%", "95/5", "VX/base");
    for (const std::string& file : seekEnds) ok = SeekEnds(file, seekRepeats) && ok;
  }
  if (!memory.empty()) ok = PeakMemory(memory[0], memory[1]) && ok;
  CoUninitialize();
  return ok ? 0 : 2;
}
