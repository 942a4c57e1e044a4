// vxplay: plays a file through the VX source filter into null renderers and
// reports what arrived: a progress line while a terminal watches, a summary
// per pin at the end, and on request a trace of every call that reached a
// renderer. This is how users run the filter on their files and how tests
// compare it with other tools.
//
// Threads: everything here runs on the main thread except the tracers,
// which the renderers call on the pins' streaming threads.
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/null_renderer.h"
#include "platform/com/com.h"
#include "tools/common/hresult_text.h"
#include "tools/common/pin_list.h"
#include "tools/common/progress_line.h"
#include "tools/common/reseek_sequence.h"
#include "tools/common/safe_output.h"
#include "tools/common/source_graph.h"
#include "tools/common/stream_choice.h"
#include "tools/common/tool_cli.h"
#include "tools/common/trace_writer.h"
#include "tools/common/wide_text.h"
#include "tools/vxplay_check.h"
#include "tools/vxplay_streams.h"
#include "tools/vxplay_timeline.h"
#include "tools/vxplay_verbose.h"

namespace {

using Clock = std::chrono::steady_clock;
using ordered_json = nlohmann::ordered_json;

// Set by the signal handler, read by the main loop: the only thing a
// handler may safely do is store to a lock-free atomic.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signal) { g_stopSignal.store(signal); }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // One Ctrl-C stops cleanly; should stopping itself hang, a second one
  // falls back to the default action and ends the process.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

struct Options {
  std::string file;
  std::optional<double> seek;
  std::optional<double> stop;
  std::optional<double> rate;
  std::vector<std::string> reseek;  // SECONDS or SECONDS:STOP, in order
  std::optional<size_t> every;
  bool noVideo = false;
  bool noAudio = false;
  bool realtime = false;
  std::string trace;
  std::string timeline;  // --timeline: the SVG picture's path
  bool quiet = false;
  bool json = false;
  SourceOptions source;
  CheckOptions check;
  StreamOptions streams;
  bool verbose = false;
  bool graph = false;
};

struct PlayedPin {
  std::string name;
  bool connected = false;
  ComPtr<IBaseFilter> rendererFilter;
  NullRenderer* renderer = nullptr;  // owned by rendererFilter
  std::unique_ptr<PinTracer> tracer;
  std::unique_ptr<DeliveryRecorder> recorder;  // --check
  std::unique_ptr<SwitchGate> gate;            // --switch-audio-at, AudioOut
  int stream = -1;                             // the file stream served first
  std::unique_ptr<PinTimeline> timeline;       // the summary's timing, -v's lines
  NullRendererStats stats;
};

enum class Outcome { kComplete, kError, kUserAbort, kInterrupted };

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kComplete:
      return "complete";
    case Outcome::kError:
      return "error";
    case Outcome::kUserAbort:
      return "aborted";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "unknown";
}

// How one pin's stream ended, in the summary's words.
std::string PinEnding(const PlayedPin& pin, Outcome outcome) {
  if (!pin.connected) return "not connected";
  if (pin.stats.endOfStream) return "end of stream";
  switch (outcome) {
    case Outcome::kError:
      return "error";
    case Outcome::kInterrupted:
      return "interrupted";
    case Outcome::kUserAbort:
      return "aborted";
    case Outcome::kComplete:
      break;
  }
  return "stopped";
}

std::string Count(uint64_t value) { return std::to_string(value); }

std::string StartText(bool has, REFERENCE_TIME time) { return has ? FormatSeconds(time) : "-"; }

struct Totals {
  uint64_t samples = 0;
  uint64_t bytes = 0;
};

Totals Sum(const std::vector<PlayedPin>& pins) {
  Totals totals;
  for (const PlayedPin& pin : pins) {
    totals.samples += pin.stats.samples;
    totals.bytes += pin.stats.bytes;
  }
  return totals;
}

// Where a complete play ended: at the file's end, at --stop, or at once,
// for a start at or after the end.
enum class Reach { kEnd, kStop, kPastEnd };

struct Reached {
  Reach reach = Reach::kEnd;
  REFERENCE_TIME start = 0;     // the last position played from
  REFERENCE_TIME stop = 0;      // --stop
  REFERENCE_TIME duration = 0;  // 0: unknown
};

const char* ReachName(Reach reach) {
  switch (reach) {
    case Reach::kEnd:
      return "end";
    case Reach::kStop:
      return "stop";
    case Reach::kPastEnd:
      return "past_end";
  }
  return "end";
}

std::string CompleteText(const Reached& reached) {
  switch (reached.reach) {
    case Reach::kEnd:
      break;
    case Reach::kStop:
      return "played to the stop at " + FormatSeconds(reached.stop);
    case Reach::kPastEnd:
      return "nothing to play past the end: playing was to start at " +
             FormatSeconds(reached.start) + ", and the file ends at " +
             FormatSeconds(reached.duration);
  }
  return "played to the end";
}

// The shortest run whose rates the summary gives: in less, the start and
// the end of the run weigh more than the samples between.
constexpr double kShortestRatedRun = 0.1;

// A rate to three significant digits: 24400, 70.1, 0.0270.
std::string Rate(double value) {
  if (!(value > 0) || !std::isfinite(value)) return "0";
  const int magnitude = static_cast<int>(std::floor(std::log10(value)));
  const double unit = std::pow(10.0, magnitude - 2);
  const double rounded = std::round(value / unit) * unit;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", std::max(0, 2 - magnitude), rounded);
  return text;
}

std::string WallTime(double seconds) {
  char text[48];
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  }
  return text;
}

TimedPin Timed(const PlayedPin& pin) {
  return {pin.name, pin.timeline.get(), pin.stats.outOfOrder, pin.name == "VideoOut"};
}

void PrintTextSummary(FILE* out, const Options& options, const std::vector<PlayedPin>& pins,
                      Outcome outcome, HRESULT errorCode, double wallSeconds,
                      const Reached& reached) {
  std::fprintf(out, "%s: %s\n", ForTerminal(options.file, out).c_str(),
               outcome == Outcome::kComplete    ? CompleteText(reached).c_str()
               : outcome == Outcome::kError     ? "stopped by a stream error"
               : outcome == Outcome::kUserAbort ? "aborted by a filter"
                                                : "interrupted");
  if (outcome == Outcome::kError)
    std::fprintf(out, "  error: %s\n", DescribeHResult(errorCode).c_str());
  std::fprintf(out, "%-9s %8s %12s %6s %8s %8s %8s %14s %14s  %s\n", "pin", "samples", "bytes",
               "sync", "discont", "preroll", "formats", "first start", "last start", "ended");
  for (const PlayedPin& pin : pins) {
    const NullRendererStats& s = pin.stats;
    std::fprintf(out, "%-9s %8s %12s %6s %8s %8s %8s %14s %14s  %s\n", pin.name.c_str(),
                 Count(s.samples).c_str(), Count(s.bytes).c_str(), Count(s.syncPoints).c_str(),
                 Count(s.discontinuities).c_str(), Count(s.prerolls).c_str(),
                 Count(s.typeChanges).c_str(), StartText(s.hasFirstStart, s.firstStart).c_str(),
                 StartText(s.hasLastStart, s.lastStart).c_str(), PinEnding(pin, outcome).c_str());
  }
  std::vector<TimedPin> timed;
  for (const PlayedPin& pin : pins) timed.push_back(Timed(pin));
  PrintTimingText(out, timed, options.realtime);
  const Totals totals = Sum(pins);
  std::string rates = "; too short a run for rates";
  if (wallSeconds >= kShortestRatedRun) {
    rates = "; " + Rate(static_cast<double>(totals.samples) / wallSeconds) + " samples/s, " +
            Rate(static_cast<double>(totals.bytes) / 1e6 / wallSeconds) + " MB/s";
  }
  std::fprintf(out, "wall time %s, %llu samples, %.3f MB%s\n", WallTime(wallSeconds).c_str(),
               static_cast<unsigned long long>(totals.samples),
               static_cast<double>(totals.bytes) / 1e6, rates.c_str());
}

void PrintJsonSummary(FILE* out, const Options& options, const std::vector<PlayedPin>& pins,
                      Outcome outcome, HRESULT errorCode, double wallSeconds,
                      const Reached& reached, const ordered_json& graph) {
  ordered_json doc;
  doc["file"] = options.file;
  doc["result"] = OutcomeName(outcome);
  if (outcome == Outcome::kComplete) doc["played_to"] = ReachName(reached.reach);
  if (outcome == Outcome::kError) {
    doc["error"] = HResultJson(errorCode);
  }
  ordered_json pinList = ordered_json::array();
  for (const PlayedPin& pin : pins) {
    const NullRendererStats& s = pin.stats;
    ordered_json entry;
    entry["pin"] = pin.name;
    entry["connected"] = pin.connected;
    entry["samples"] = s.samples;
    entry["bytes"] = s.bytes;
    entry["sync_points"] = s.syncPoints;
    entry["discontinuities"] = s.discontinuities;
    entry["prerolls"] = s.prerolls;
    entry["format_changes"] = s.typeChanges;
    entry["segments"] = s.segments;
    entry["flushes"] = s.flushes;
    entry["first_start"] = s.hasFirstStart ? ordered_json(s.firstStart) : ordered_json(nullptr);
    entry["last_start"] = s.hasLastStart ? ordered_json(s.lastStart) : ordered_json(nullptr);
    entry["ended"] = PinEnding(pin, outcome);
    entry["timing"] = TimingJson(Timed(pin), options.realtime);
    pinList.push_back(std::move(entry));
  }
  doc["pins"] = std::move(pinList);
  if (!graph.is_null()) doc["graph"] = graph;
  const Totals totals = Sum(pins);
  const bool rated = wallSeconds >= kShortestRatedRun;
  doc["wall_seconds"] = wallSeconds;
  doc["samples"] = totals.samples;
  doc["bytes"] = totals.bytes;
  doc["samples_per_second"] = rated
                                  ? ordered_json(static_cast<double>(totals.samples) / wallSeconds)
                                  : ordered_json(nullptr);
  doc["megabytes_per_second"] =
      rated ? ordered_json(static_cast<double>(totals.bytes) / 1e6 / wallSeconds)
            : ordered_json(nullptr);
  // A name that is not UTF-8 cannot be a JSON string as it is; its stray
  // bytes show as U+FFFD there (the text summary keeps them).
  std::fprintf(out, "%s\n",
               doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// A number as a user would have typed it: 0.5, not 0.500000.
std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

constexpr char kTool[] = "vxplay";

const char kDescription[] =
    "vxplay: play a media file through the VX source filter (\"Vexamo MFT Wrapper\n"
    "(SourceReader)\") into null renderers, one per output pin, as fast as the filter delivers\n"
    "(or in real time), and report what reached the renderers.\n\n"
    "The filter comes from VXMFSourceReader.ax beside this program (../lib/vx/ when installed),\n"
    "from --module PATH, or with --registered through the registry as any COM client would.\n"
    "Seek, stop and rate go through the graph's seeking before the graph runs; --reseek seeks\n"
    "the running graph, as often as it is given, to reproduce a sequence of seeks. Numbers\n"
    "are decimal (12.5, 2e3); 0x10, 1_000, inf and nan are refused.\n\n"
    "While stderr is a terminal a progress line shows position / duration, a bar, samples/s\n"
    "and MB/s. At the end a summary goes to stdout (to stderr when the trace goes to stdout):\n"
    "where playing ended (played to the end; played to the stop at --stop; nothing to play\n"
    "past the end, for a start at or after it), then per pin samples, bytes, sync points,\n"
    "discontinuities, preroll samples, format changes, first and last start (counted from\n"
    "the segment's start) and how the stream ended; a line per pin with its segment, and\n"
    "one with the largest gap between sample times, the samples that came before the one\n"
    "before them (for video \"reordered (B-frames)\": compressed video comes in decode\n"
    "order, no fault; for audio \"out of order\"), the first sample's latency after Run and\n"
    "after each seek, and with --realtime the lateness: how many samples reached their\n"
    "renderer more than 20 ms after their time (less is the clock's jitter), the latest\n"
    "and the mean, counted from the segment's start on; not measured for video in decode\n"
    "order, whose B-frames come after the frames they are shown before. Last the wall time\n"
    "and the throughput, to three digits, left out of a run shorter than 0.1 s (null in\n"
    "--json).\n";

const char kFooter[] =
    "TRACE (--trace): one JSON object per line, in arrival order per pin. Times are integers in\n"
    "100 ns as the samples carry them, null where a sample has none; crc32 is zlib's, of the\n"
    "sample's bytes.\n"
    "  {\"pin\":\"VideoOut\",\"event\":\"segment\",\"start\":N,\"stop\":N,\"rate\":R}\n"
    "  "
    "{\"pin\":\"VideoOut\",\"event\":\"sample\",\"start\":N,\"stop\":N,\"sync\":B,"
    "\"discontinuity\":B,\n"
    "   \"preroll\":B,\"bytes\":N,\"crc32\":\"8 hex digits\",\"type_change\":B}\n"
    "  {\"pin\":\"VideoOut\",\"event\":\"begin_flush\"}, \"end_flush\", \"eos\"\n"
    "  {\"event\":\"reseek\",\"start\":N,\"stop\":N|null}  the graph seeks (--reseek)\n"
    "  {\"event\":\"error\",\"hr\":\"0x80004005\"}   a stream failed (EC_ERRORABORT)\n"
    "  {\"event\":\"complete\"}                  every connected pin played to its end\n\n"
    "EXAMPLES\n"
    "  vxplay clip.mp4                          play to the end, progress and summary\n"
    "  vxplay --seek 10 --stop 20 clip.mp4      play from 10 s to 20 s\n"
    "  vxplay --no-audio --trace - clip.mp4     trace the video pin's calls to stdout\n"
    "  vxplay --json --quiet clip.mp4 > s.json  the summary as one JSON document\n"
    "  vxplay --check --quiet clip.mkv          does every pin deliver the file's packets?\n"
    "  vxplay --realtime --timeline run.svg --reseek 3 --reseek 1 clip.mp4\n"
    "                                           a picture of both pins' samples, arrival\n"
    "                                           across, stream time up, and the two seeks\n"
    "  vxplay --audio-stream 2 --check clip.mkv play audio stream #2 (vxprobe's numbers)\n"
    "  vxplay --switch-audio-at 3:2 --check clip.mkv\n"
    "                                           switch AudioOut to stream #2 at 3 s, and check\n"
    "                                           both streams' packets around the switch\n"
    "  vxplay --reseek 1 --reseek 7 --reseek 3 --trace - clip.mp4\n"
    "                                           seek the running graph to 1 s, 7 s, then 3 s,\n"
    "                                           each after 25 samples per pin, and trace it\n"
    "  vxplay --reseek 2:4 --reseek 6:8.5 --trace - clip.mp4\n"
    "                                           seek to 2 s with the stop at 4 s, then to 6 s\n"
    "                                           with the stop at 8.5 s, each in one call\n\n"
    "EXIT CODES\n"
    "  0    played to the end, to the stop, or found nothing to play past the end\n"
    "  1    bad usage: an unknown or malformed option, nothing left to play, a seek, stop or\n"
    "       rate the filter refused, a trace path that is the input file itself, or a trace\n"
    "       or summary that could not be written (the trace is opened once the file loaded,\n"
    "       so a file that fails to load leaves an existing trace as it was)\n"
    "  2    the file could not be opened or loaded, or the filter module could not be loaded;\n"
    "       the message names the file and gives the HRESULT in hex, its name and meaning:\n"
    "       clip.mp4: 0x80070002 ERROR_FILE_NOT_FOUND: the file does not exist\n"
    "  3    a stream failed while playing (EC_ERRORABORT), in the same message form, or\n"
    "       the file shrank while it played (0x800703ee ERROR_FILE_INVALID); the other pins\n"
    "       play out what they still have before the graph stops\n"
    "  4    --check: a pin's delivery differs from the file's packets (the first difference\n"
    "       is printed)\n"
    "  130  interrupted by Ctrl-C (143 for SIGTERM): the graph is stopped cleanly and the\n"
    "       summary so far printed; a second Ctrl-C ends vxplay at once\n\n"
    "ENVIRONMENT\n"
    "  VX_REGISTRY  the registry file --registered reads (default\n"
    "               $XDG_DATA_HOME/vx/registry.db, else ~/.local/share/vx/registry.db)";

// The file's size now, or -1 when it cannot be read.
long long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<long long>(info.st_size)
             : -1;
}

// A file cut short while it played reads to its new end and would pass as
// played to the end: the part that went is named instead. True (with the
// message printed) when the file is now shorter than when it was loaded.
bool ReportShrunkFile(const std::string& path, long long sizeAtLoad) {
  const long long sizeNow = FileSize(path);
  if (sizeAtLoad < 0 || sizeNow < 0 || sizeNow >= sizeAtLoad) return false;
  std::fprintf(stderr,
               "%s: the file shrank from %lld to %lld bytes while it played; what was cut off "
               "was not played\n",
               ForTerminal(path, stderr).c_str(), sizeAtLoad, sizeNow);
  return true;
}

// What is wrong with a position typed after `flag`, in words; empty when
// it is one the filter can be asked for.
std::string PositionProblem(const std::string& flag, double seconds) {
  const std::string typed = flag + " " + Number(seconds) + ": ";
  if (!std::isfinite(seconds)) return typed + "expected a finite number of seconds";
  if (seconds < 0) return typed + "expected a position of 0 seconds or more";
  REFERENCE_TIME ignored = 0;
  if (!SecondsToReferenceTime(seconds, &ignored))
    return typed + "beyond the latest position a stream can have (" +
           Number(kLatestPositionSeconds) + " seconds, about 28,500 years)";
  return {};
}

// What the number options take, in the words their messages use.
const char kSecondsWords[] = "a number of seconds, such as 12.5";
const char kRateWords[] =
    "a rate the filter plays: a number of 1 (normal speed) or more, such as 2";

constexpr size_t kDefaultReseekEvery = 25;

void AddReseekOptions(CLI::App& app, Options* options) {
  app.add_option("--reseek", options->reseek,
                 "seek the running graph to S seconds once each pin has had --every samples "
                 "of its segment or ended; S:STOP also sets a new stop in the same "
                 "SetPositions call, as a graph manager's seek does (without STOP, --stop if "
                 "given, else the stop stays); repeatable (default: none)")
      ->type_name("S[:STOP]")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--every", options->every,
                 "samples each pin receives in a segment before the next --reseek (default: 25)")
      ->type_name("N")
      ->check(DecimalCount("--every",
                           "a number of samples: a whole number of 1 or more, such as 25", 1,
                           uint64_t{1} << 40));
}

// One number of a --reseek S[:STOP]: the whole text, a decimal number.
bool ParseReseekSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *seconds);
  return ec == std::errc() && ptr == end;
}

// The --reseek seeks in 100 ns, each number checked as --seek is, a STOP
// after its S; -1 when they are fine, else vxplay's exit code.
int CheckReseeks(const Options& options, REFERENCE_TIME stopTime,
                 std::vector<ReseekSequence::Seek>* seeks) {
  if (options.every && options.reseek.empty())
    return UsageError(kTool, "--every sets the pace of --reseek, and none was given");
  for (const std::string& typed : options.reseek) {
    const size_t colon = typed.find(':');
    const std::string startText = typed.substr(0, colon);
    const std::string stopText = colon == std::string::npos ? "" : typed.substr(colon + 1);
    double seconds = 0;
    double stopSeconds = 0;
    if (!ParseReseekSeconds(startText, &seconds) ||
        (colon != std::string::npos && !ParseReseekSeconds(stopText, &stopSeconds)))
      return UsageError(kTool, "--reseek " + typed +
                                   ": not a number of seconds, such as 12.5, nor a start and "
                                   "stop, such as 2:4");
    for (double value : {seconds, stopSeconds}) {
      if (const std::string problem = PositionProblem("--reseek", value); !problem.empty())
        return UsageError(kTool, problem);
    }
    ReseekSequence::Seek seek;
    SecondsToReferenceTime(seconds, &seek.start);
    if (colon != std::string::npos) {
      REFERENCE_TIME stop = 0;
      SecondsToReferenceTime(stopSeconds, &stop);
      if (stop <= seek.start)
        return UsageError(kTool, "--reseek " + typed + ": the stop must be after the start");
      seek.stop = stop;
    } else if (options.stop) {
      if (stopTime <= seek.start)
        return UsageError(kTool, "--reseek " + typed + " must be before --stop");
      seek.stop = stopTime;
    }
    seeks->push_back(seek);
  }
  return -1;
}

// The positions the options ask for, in 100 ns, once checked.
struct Positions {
  REFERENCE_TIME seek = 0;
  REFERENCE_TIME stop = 0;
  std::vector<ReseekSequence::Seek> reseeks;
  std::optional<AudioSwitch> audioSwitch;
};

// The options that need no filter to check, checked first so that a typo
// costs nothing. -1 when they can be played, else vxplay's exit code.
int CheckPlayOptions(const Options& options, Positions* positions) {
  if (options.seek) {
    if (const std::string problem = PositionProblem("--seek", *options.seek); !problem.empty())
      return UsageError(kTool, problem);
    SecondsToReferenceTime(*options.seek, &positions->seek);
  }
  if (options.stop) {
    if (const std::string problem = PositionProblem("--stop", *options.stop); !problem.empty())
      return UsageError(kTool, problem);
    SecondsToReferenceTime(*options.stop, &positions->stop);
  }
  if (options.seek && options.stop && positions->stop <= positions->seek)
    return UsageError(kTool, "--stop must be after --seek");
  if (options.rate && !(std::isfinite(*options.rate) && *options.rate > 0))
    return UsageError(kTool, "--rate " + Number(*options.rate) + ": not " + kRateWords);
  if (const int exitCode = CheckReseeks(options, positions->stop, &positions->reseeks);
      exitCode >= 0)
    return exitCode;
  if (options.noVideo && options.noAudio)
    return UsageError(kTool, "--no-video and --no-audio together leave nothing to play");
  if (const int exitCode = CheckSourceOptions(kTool, options.source); exitCode >= 0)
    return exitCode;
  // A seek while playing delivers part of the file twice and part never,
  // so a run with --reseek cannot be held against the file's packets.
  if (options.check.check && (options.seek || options.stop || options.rate ||
                              !options.reseek.empty() || options.noVideo || options.noAudio))
    return UsageError(kTool,
                      "--check compares a play of the whole file with both pins connected; "
                      "leave out --seek, --stop, --rate, --reseek, --no-video and --no-audio");
  if (!options.check.fault.empty() && !options.check.check)
    return UsageError(kTool, "--check-fault only applies with --check");
  if (!options.streams.switchAudioAt.empty()) {
    std::string problem;
    positions->audioSwitch = ParseAudioSwitch(options.streams.switchAudioAt, &problem);
    if (!positions->audioSwitch) return UsageError(kTool, problem);
    // A seek while playing flushes the pins too, and a switch is made only
    // on a pin that plays.
    if (!options.reseek.empty() || options.noAudio)
      return UsageError(kTool, "--switch-audio-at needs AudioOut connected and no --reseek");
  }
  return -1;
}

// --video-stream and --audio-stream, made before the pins are connected so
// that each connects with its stream's type; and a check that the stream
// of --switch-audio-at is there. -1 when done, else vxplay's exit code.
int ChooseStreams(const Options& options, const Positions& positions, IBaseFilter* source,
                  VerboseLog& log) {
  struct Choice {
    const char* flag;
    DWORD group;
    std::optional<int> stream;
  };
  const Choice choices[] = {
      {"--video-stream", kVideoStreamGroup, options.streams.videoStream},
      {"--audio-stream", kAudioStreamGroup, options.streams.audioStream},
  };
  for (const Choice& choice : choices) {
    if (!choice.stream) continue;
    std::string problem;
    const HRESULT hr = EnableFileStream(source, choice.group, *choice.stream, &problem);
    log.Step(
        std::string("Enable stream #") + std::to_string(*choice.stream) + " (" + choice.flag + ")",
        hr);
    if (!problem.empty())
      return UsageError(
          kTool, std::string(choice.flag) + " " + std::to_string(*choice.stream) + ": " + problem);
    if (FAILED(hr))
      return Fail(
          kExitUsage, options.file,
          std::string("the filter refused ") + choice.flag + " " + std::to_string(*choice.stream),
          hr);
  }
  if (positions.audioSwitch) {
    std::vector<SelectableStream> streams;
    ListSelectableStreams(source, &streams);
    bool found = false;
    for (const SelectableStream& stream : streams)
      found = found || (stream.group == kAudioStreamGroup &&
                        stream.fileStream == positions.audioSwitch->stream);
    if (!found)
      return UsageError(kTool, "--switch-audio-at " + options.streams.switchAudioAt +
                                   ": the file has no audio stream #" +
                                   std::to_string(positions.audioSwitch->stream));
  }
  return -1;
}

// Connects a null renderer to `output` and puts the pin's observers in
// front of it: the --switch-audio-at gate, the --check recorder, the
// --timeline picture's recorder, the summary's timing, then the trace, each
// as asked for. -1 when connected, else vxplay's exit code.
int ConnectRenderer(const Options& options, const Positions& positions, SourceGraph& sourceGraph,
                    const FilterPin& output, bool firstConnected, TraceOutput& trace,
                    VerboseLog& log, TimelinePicture* picture, PlayedPin* played) {
  HRESULT hr = CreateNullRenderer(&played->rendererFilter, &played->renderer);
  if (FAILED(hr)) return Fail(kExitLoadFailed, kTool, "cannot create a renderer", hr);
  const std::u16string rendererName = Utf8ToWide(output.name + " renderer");
  hr = sourceGraph.Add(played->rendererFilter.get(), rendererName.c_str());
  if (FAILED(hr)) return Fail(kExitLoadFailed, kTool, "cannot add a renderer", hr);
  hr = sourceGraph.Graph()->ConnectDirect(output.pin.get(), played->renderer->InputPin(), nullptr);
  if (FAILED(hr)) return Fail(kExitLoadFailed, options.file, "cannot connect " + output.name, hr);
  played->connected = true;
  log.Connection(output.name, output.pin.get());
  if (trace.IsOpen()) played->tracer = std::make_unique<PinTracer>(&trace, output.name);
  played->timeline =
      std::make_unique<PinTimeline>(output.name, played->tracer.get(), &log, options.realtime);
  NullRendererObserver* first = played->timeline.get();
  if (picture) first = picture->AddPin(output.name, first);
  played->renderer->SetObserver(first);
  if (options.check.check) {
    // The fault goes to the first connected pin only.
    played->recorder = std::make_unique<DeliveryRecorder>(
        first, firstConnected ? options.check.fault : std::string());
    played->renderer->SetObserver(played->recorder.get());
  }
  if (positions.audioSwitch && output.name == "AudioOut") {
    // First in line: the sample it holds reaches the others once let go.
    NullRendererObserver* next =
        played->recorder ? static_cast<NullRendererObserver*>(played->recorder.get()) : first;
    played->gate = std::make_unique<SwitchGate>(next, positions.audioSwitch->at);
    played->renderer->SetObserver(played->gate.get());
  }
  std::vector<SelectableStream> streams;
  if (SUCCEEDED(ListSelectableStreams(sourceGraph.Source(), &streams)))
    played->stream = ServedFileStream(
        streams, output.name == "VideoOut" ? kVideoStreamGroup : kAudioStreamGroup);
  played->renderer->SetRealtime(options.realtime);
  // vxplay reports counts, sizes and times, never the checksum: reading
  // every byte again would only slow it down (the trace's crc32 reads them
  // when asked for).
  played->renderer->SetChecksum(false);
  return -1;
}

// Wiring: one entry per output pin, a renderer on each pin the options
// keep. -1 when at least one pin is connected, else vxplay's exit code.
int ConnectRenderers(const Options& options, const Positions& positions, SourceGraph& sourceGraph,
                     TraceOutput& trace, VerboseLog& log, TimelinePicture* picture,
                     std::vector<PlayedPin>* pins) {
  bool anyConnected = false;
  for (const FilterPin& output : sourceGraph.Outputs()) {
    PlayedPin played;
    played.name = output.name;
    const bool skip = (options.noVideo && output.name == "VideoOut") ||
                      (options.noAudio && output.name == "AudioOut");
    if (!skip) {
      if (const int exitCode = ConnectRenderer(options, positions, sourceGraph, output,
                                               !anyConnected, trace, log, picture, &played);
          exitCode >= 0)
        return exitCode;
      anyConnected = true;
    }
    pins->push_back(std::move(played));
  }
  if (anyConnected) return -1;
  std::string names;
  for (const PlayedPin& pin : *pins) names += (names.empty() ? "" : ", ") + pin.name;
  return UsageError(kTool, options.file + " has only " + names +
                               ", and the options leave it unconnected: nothing to play");
}

// The clock, rate and positions the options ask for, set before the graph
// runs. -1 when the filter took them, else vxplay's exit code.
int ApplyPlaySettings(const Options& options, const Positions& positions, FilterGraph* graph,
                      VerboseLog& log) {
  HRESULT hr = S_OK;
  if (options.realtime) {
    hr = graph->UseRealtimeClock(true);
    if (FAILED(hr)) return Fail(kExitLoadFailed, kTool, "cannot set up the real-time clock", hr);
  }
  // 1.0 is what the graph plays at anyway; asking for it changes nothing.
  if (options.rate && *options.rate != 1.0) {
    hr = graph->SetRate(*options.rate);
    log.Step("SetRate " + Number(*options.rate), hr);
    if (FAILED(hr))
      return Fail(kExitUsage, options.file,
                  "the filter refused --rate " + Number(*options.rate) + " (it plays 1 or faster)",
                  hr);
  }
  if (options.seek || options.stop) {
    LONGLONG current = positions.seek;
    LONGLONG stop = positions.stop;
    hr = graph->SetPositions(
        &current, options.seek ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning, &stop,
        options.stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    log.Step("SetPositions", hr);
    if (FAILED(hr))
      return Fail(kExitUsage, options.file, "the filter refused the --seek / --stop positions", hr);
  }
  return -1;
}

// Draws where playing stands: the graph's position against the duration,
// and the renderers' samples and bytes per second since `started`.
void DrawProgress(ProgressLine& progress, FilterGraph* graph, const std::vector<PlayedPin>& pins,
                  LONGLONG duration, Clock::time_point started, Clock::time_point now) {
  uint64_t samples = 0;
  uint64_t bytes = 0;
  for (const PlayedPin& pin : pins) {
    if (!pin.connected) continue;
    const NullRendererStats s = pin.renderer->Stats();
    samples += s.samples;
    bytes += s.bytes;
  }
  const double elapsed = std::chrono::duration<double>(now - started).count();
  ProgressSnapshot snapshot;
  LONGLONG position = 0;
  if (SUCCEEDED(graph->GetCurrentPosition(&position))) snapshot.position = position;
  snapshot.duration = duration;
  // As in the summary, no rates from the first moments of the run.
  snapshot.hasRates = elapsed >= kShortestRatedRun;
  snapshot.samplesPerSecond = snapshot.hasRates ? static_cast<double>(samples) / elapsed : 0;
  snapshot.bytesPerSecond = snapshot.hasRates ? static_cast<double>(bytes) / elapsed : 0;
  progress.Draw(snapshot);
}

// How playing ended, as the report tells it.
struct Ending {
  Outcome outcome = Outcome::kComplete;
  HRESULT errorCode = S_OK;
  double wallSeconds = 0;
  Reached reached;  // of a complete play
};

// Where a complete play of `start` to `stop` (with --stop) ended, given the
// file's duration (0: unknown).
Reached ReachedOf(bool stopGiven, REFERENCE_TIME start, REFERENCE_TIME stop,
                  REFERENCE_TIME duration) {
  Reached reached{Reach::kEnd, start, stop, duration};
  if (duration > 0 && start >= duration) {
    reached.reach = Reach::kPastEnd;
  } else if (stopGiven && (duration <= 0 || stop < duration)) {
    reached.reach = Reach::kStop;
  }
  return reached;
}

// Lets every held sample go, before the graph stops (which waits for the
// streaming threads).
void ReleaseGates(const std::vector<PlayedPin>& pins) {
  for (const PlayedPin& pin : pins)
    if (pin.gate) pin.gate->Release();
}

// --switch-audio-at: the switch, once the audio renderer holds the sample
// at the switch time. S_OK while there is nothing to do yet.
HRESULT PollAudioSwitch(const Positions& positions, IBaseFilter* source,
                        const std::vector<PlayedPin>& pins, TraceOutput& trace, VerboseLog& log,
                        bool* pending) {
  *pending = false;
  for (const PlayedPin& pin : pins) {
    if (!pin.gate) continue;
    if (!pin.gate->Reached()) {
      *pending = pin.gate->Pending();
      return S_OK;
    }
    // Marked before it is made: the flush and the new segment follow.
    trace.WriteLine("{\"event\":\"switch\",\"pin\":\"AudioOut\",\"stream\":" +
                    std::to_string(positions.audioSwitch->stream) + "}");
    std::string problem;
    const HRESULT hr =
        EnableFileStream(source, kAudioStreamGroup, positions.audioSwitch->stream, &problem);
    log.Step("Enable audio stream #" + std::to_string(positions.audioSwitch->stream) +
                 " (--switch-audio-at)",
             hr);
    pin.gate->Release();
    return hr;
  }
  return S_OK;
}

// After a stream failed: the other pins play out what they still have, to
// their end-of-stream (the failed one sent its own), so that what a pin
// delivered does not depend on how far it had got when the other failed.
// Bounded: no pin has received a sample for kPlayOutStall, or a signal.
void PlayOutAfterError(const std::vector<NullRenderer*>& renderers) {
  constexpr auto kPlayOutStall = std::chrono::seconds(5);
  uint64_t seen = 0;
  Clock::time_point lastProgress = Clock::now();
  for (;;) {
    bool ended = true;
    uint64_t samples = 0;
    for (NullRenderer* renderer : renderers) {
      const NullRendererStats stats = renderer->Stats();
      ended = ended && stats.endOfStream;
      samples += stats.samples;
    }
    if (ended || g_stopSignal.load() != 0) return;
    const Clock::time_point now = Clock::now();
    if (samples != seen) {
      seen = samples;
      lastProgress = now;
    } else if (now - lastProgress >= kPlayOutStall) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waiting: from Run until the graph reports the end, a stream fails or a
// signal asks to stop, drawing the progress line and making the --reseek
// seeks on the way. -1 with the outcome in *ending (the graph still
// running), else vxplay's exit code with the graph stopped.
int WaitForEnd(const Options& options, const Positions& positions, IBaseFilter* source,
               FilterGraph* graph, const std::vector<PlayedPin>& pins, ReseekSequence& reseeks,
               TraceOutput& trace, VerboseLog& log, ProgressLine& progress,
               TimelinePicture* picture, LONGLONG duration, Clock::time_point started,
               Ending* ending) {
  std::vector<NullRenderer*> renderers;
  for (const PlayedPin& pin : pins)
    if (pin.connected) renderers.push_back(pin.renderer);
  // The first line is drawn at once, so even a file that plays in a blink
  // shows where it stood; later ones four times a second.
  Clock::time_point lastDraw = started - std::chrono::seconds(1);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now - lastDraw >= std::chrono::milliseconds(250)) {
      lastDraw = now;
      DrawProgress(progress, graph, pins, duration, started, now);
    }

    HRESULT hr = S_OK;
    bool switchPending = false;
    if (positions.audioSwitch) {
      hr = PollAudioSwitch(positions, source, pins, trace, log, &switchPending);
      if (FAILED(hr)) {
        ReleaseGates(pins);
        graph->Stop();
        progress.Clear();
        return Fail(kExitUsage, options.file,
                    "the filter refused --switch-audio-at " + options.streams.switchAudioAt, hr);
      }
    }
    if (reseeks.Pending()) {
      const size_t made = reseeks.Made();
      const double asked = picture ? picture->Now() : 0;  // the seek's line goes before its flush
      hr = reseeks.Poll(graph, renderers, trace.IsOpen() ? &trace : nullptr);
      if (reseeks.Made() != made) {
        log.Step("SetPositions " + FormatSeconds(reseeks.LastPosition()) + " (--reseek)", hr);
        // The seek ran the graph again, on a new clock.
        const Clock::time_point rerun = Clock::now();
        for (const PlayedPin& pin : pins)
          if (pin.timeline && SUCCEEDED(hr)) pin.timeline->Rebase(rerun);
        if (picture && SUCCEEDED(hr)) picture->Reseek(asked, reseeks.LastPosition());
      }
      if (FAILED(hr)) {
        graph->Stop();
        progress.Clear();
        return Fail(kExitUsage, options.file,
                    "the filter refused --reseek " + FormatSeconds(reseeks.LastPosition()), hr);
      }
    }

    LONG code = 0;
    // Short waits keep Ctrl-C and the progress line responsive; while seeks
    // are still to come, shorter ones make each come soon after it is due.
    hr = graph->WaitForCompletion(
        std::chrono::milliseconds(reseeks.Pending() || switchPending ? 1 : 50), &code);
    log.NewEvents(graph);
    // A segment that completes before the last --reseek is followed by the
    // next seek, not by the end of playing.
    if (hr == S_OK && code == EC_COMPLETE && reseeks.Pending()) continue;
    if (hr == S_OK) {
      if (code == EC_ERRORABORT) {
        ending->outcome = Outcome::kError;
        PlayOutAfterError(renderers);
      } else if (code == EC_USERABORT)
        ending->outcome = Outcome::kUserAbort;
      break;
    }
    if (hr != E_ABORT) {
      ending->outcome = Outcome::kError;
      ending->errorCode = hr;
      break;
    }
    if (g_stopSignal.load() != 0) {
      ending->outcome = Outcome::kInterrupted;
      break;
    }
  }
  ending->wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (picture) picture->End();
  ReleaseGates(pins);
  return -1;
}

// The first EC_ERRORABORT's code in the graph's event log, if there is one.
std::optional<HRESULT> FirstStreamError(FilterGraph* graph) {
  for (const GraphEvent& event : graph->EventLog())
    if (event.code == EC_ERRORABORT) return static_cast<HRESULT>(event.param1);
  return std::nullopt;
}

// Stops the graph and settles how playing ended, now that the event log is
// whole and nothing streams any more.
void StopAndSettle(const Options& options, FilterGraph* graph, VerboseLog& log,
                   long long sizeAtLoad, Ending* ending) {
  if (ending->outcome == Outcome::kError && ending->errorCode == S_OK)
    ending->errorCode = FirstStreamError(graph).value_or(E_FAIL);
  // Stopping ends the streaming threads, so nothing writes to the trace or
  // the counters after this.
  log.Step("Stop", graph->Stop());
  log.NewEvents(graph);
  // A failing source ends its stream downstream before it raises the abort,
  // so the completion can be heard first; with the workers stopped the
  // event log is whole, and a stream that failed is never played to the end.
  if (ending->outcome == Outcome::kComplete) {
    if (const std::optional<HRESULT> error = FirstStreamError(graph)) {
      ending->outcome = Outcome::kError;
      ending->errorCode = *error;
    }
  }
  // A cut that lands inside a packet fails the stream instead (the data
  // ends mid-packet); the shrinking is still the cause to name.
  if ((ending->outcome == Outcome::kComplete || ending->outcome == Outcome::kError) &&
      ReportShrunkFile(options.file, sizeAtLoad)) {
    ending->outcome = Outcome::kError;
    ending->errorCode = HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
  }
}

// Report: the trace's last line, the summary, the --check verdict, and
// vxplay's exit code for all of it.
int Report(const Options& options, std::vector<PlayedPin>& pins, const Ending& ending,
           TraceOutput& trace, TimelinePicture* picture, TraceOutput& pictureOut, FILE* summaryOut,
           const ordered_json& graphDoc, int switchStream) {
  const Outcome outcome = ending.outcome;
  for (PlayedPin& pin : pins)
    if (pin.connected) pin.stats = pin.renderer->Stats();

  if (outcome == Outcome::kError) trace.WriteLine(TraceErrorLine(ending.errorCode));
  if (outcome == Outcome::kComplete) trace.WriteLine(TraceCompleteLine());
  std::string traceError;
  bool traceWritten = trace.Close(&traceError);
  if (picture) {
    pictureOut.WriteLine(picture->Svg("vxplay " + options.file, outcome == Outcome::kComplete
                                                                    ? CompleteText(ending.reached)
                                                                    : OutcomeName(outcome)));
    std::string pictureError;
    if (!pictureOut.Close(&pictureError)) {
      traceError = traceWritten ? pictureError : traceError + "; " + pictureError;
      traceWritten = false;
    }
  }

  if (outcome == Outcome::kError)
    Fail(kExitStreamFailed, options.file, "a stream failed", ending.errorCode);
  if (options.json) {
    PrintJsonSummary(summaryOut, options, pins, outcome, ending.errorCode, ending.wallSeconds,
                     ending.reached, graphDoc);
  } else {
    PrintTextSummary(summaryOut, options, pins, outcome, ending.errorCode, ending.wallSeconds,
                     ending.reached);
  }
  // A summary that never reached its reader (a full disk, a closed pipe)
  // is reported like a trace that could not be written.
  const bool summaryWritten = std::fflush(summaryOut) == 0 && !std::ferror(summaryOut);

  for (PlayedPin& pin : pins)
    if (pin.renderer) pin.renderer->SetObserver(nullptr);

  if (!summaryWritten) {
    std::fprintf(stderr, "vxplay: writing the summary to %s failed\n",
                 summaryOut == stdout ? "standard output" : "standard error");
  }
  if (!traceWritten) std::fprintf(stderr, "vxplay: %s\n", traceError.c_str());
  if ((!traceWritten || !summaryWritten) && outcome == Outcome::kComplete) return kExitUsage;
  if (options.check.check && outcome == Outcome::kComplete) {
    std::vector<CheckedPin> checked;
    for (PlayedPin& pin : pins)
      if (pin.recorder)
        checked.push_back({pin.name, pin.recorder.get(), pin.stream, pin.gate ? switchStream : -1});
    if (!CheckDelivery(options.file, checked, summaryOut)) return kExitCheckFailed;
  }
  switch (outcome) {
    case Outcome::kComplete:
      return kExitOk;
    case Outcome::kError:
    case Outcome::kUserAbort:
      return kExitStreamFailed;
    case Outcome::kInterrupted:
      return 128 + g_stopSignal.load();
  }
  return kExitOk;
}

// Plays options.file job by job: the options, the graph's wiring and
// settings, the wait for the end, the report.
int Play(const Options& options) {
  Positions positions;
  if (const int exitCode = CheckPlayOptions(options, &positions); exitCode >= 0) return exitCode;

  const bool traceToStdout = options.trace == "-";
  FILE* summaryOut = traceToStdout ? stderr : stdout;

  // Whatever way Play leaves, the graph is stopped before the filters go.
  SourceGraph sourceGraph(SourceGraph::Teardown::kStopAndRemoveFilters);
  if (const int exitCode = sourceGraph.Open(kTool, options.source, options.file); exitCode >= 0)
    return exitCode;
  const long long sizeAtLoad = FileSize(options.file);
  // The trace is created only once the file has loaded, and never over the
  // input: a file that will not play leaves an existing trace alone, and a
  // trace path that names the input (by any link) is refused.
  TraceOutput trace;
  if (!options.trace.empty()) {
    std::string error;
    if (!trace.Open(options.trace, &error, options.file)) return UsageError(kTool, error);
  }
  // The picture likewise, written once playing is over.
  TraceOutput pictureOut("--timeline", "timeline");
  std::unique_ptr<TimelinePicture> picture;
  if (!options.timeline.empty()) {
    std::string error;
    if (!pictureOut.Open(options.timeline, &error, options.file)) return UsageError(kTool, error);
    picture = std::make_unique<TimelinePicture>();
  }
  FilterGraph* const graph = sourceGraph.Graph();
  if (sourceGraph.Outputs().empty()) {
    std::fprintf(stderr, "%s: the filter found no video or audio stream in the file\n",
                 ForTerminal(options.file, stderr).c_str());
    return kExitLoadFailed;
  }

  ProgressLine progress(!options.quiet && StderrIsTerminal());
  VerboseLog log(options.verbose, &progress);
  if (const int exitCode = ChooseStreams(options, positions, sourceGraph.Source(), log);
      exitCode >= 0)
    return exitCode;
  std::vector<PlayedPin> pins;
  if (const int exitCode =
          ConnectRenderers(options, positions, sourceGraph, trace, log, picture.get(), &pins);
      exitCode >= 0)
    return exitCode;
  if (const int exitCode = ApplyPlaySettings(options, positions, graph, log); exitCode >= 0)
    return exitCode;

  LONGLONG duration = 0;
  if (FAILED(graph->GetDuration(&duration))) duration = 0;
  // Where playing was last asked to start and stop: the last --reseek's,
  // else --seek's and --stop's.
  const REFERENCE_TIME lastStart =
      positions.reseeks.empty() ? positions.seek : positions.reseeks.back().start;
  const bool reseekStop = !positions.reseeks.empty() && positions.reseeks.back().stop.has_value();
  const bool lastStopGiven = reseekStop || options.stop.has_value();
  const REFERENCE_TIME lastStop =
      reseekStop ? positions.reseeks.back().stop.value_or(0) : positions.stop;
  ReseekSequence reseeks(std::move(positions.reseeks), options.every.value_or(kDefaultReseekEvery));

  InstallStopHandlers();
  ordered_json graphDoc;
  if (options.graph && options.json) graphDoc = GraphJson(graph);
  if (options.graph && !options.json) PrintGraphText(summaryOut, graph);
  for (PlayedPin& pin : pins)
    if (pin.timeline) pin.timeline->MarkRun();
  if (picture) picture->Start();
  log.Line("Run: the graph pauses every filter, then runs them");
  const Clock::time_point started = Clock::now();
  const HRESULT hr = graph->Run();
  log.Step("Run", hr);
  if (FAILED(hr)) {
    graph->Stop();
    return Fail(kExitStreamFailed, options.file, "the graph would not run", hr);
  }

  Ending ending;
  if (const int exitCode =
          WaitForEnd(options, positions, sourceGraph.Source(), graph, pins, reseeks, trace, log,
                     progress, picture.get(), duration, started, &ending);
      exitCode >= 0)
    return exitCode;
  StopAndSettle(options, graph, log, sizeAtLoad, &ending);
  ending.reached = ReachedOf(lastStopGiven, lastStart, lastStop, duration);
  progress.Clear();
  // A switch time the audio never reached is a position beyond its end.
  for (const PlayedPin& pin : pins) {
    if (pin.gate && pin.gate->EndedFirst() && ending.outcome == Outcome::kComplete) {
      for (PlayedPin& p : pins)
        if (p.renderer) p.renderer->SetObserver(nullptr);
      return UsageError(kTool, "--switch-audio-at " + options.streams.switchAudioAt +
                                   ": the audio ended before it reached that position");
    }
  }
  return Report(options, pins, ending, trace, picture.get(), pictureOut, summaryOut, graphDoc,
                positions.audioSwitch ? positions.audioSwitch->stream : -1);
}

// Every option vxplay takes, with its help text, into `options`.
void AddPlayOptions(CLI::App& app, Options* options) {
  app.add_option("FILE", options->file, "the media file to play (local files only)")
      ->required()
      ->type_name("");
  app.add_option("--seek", options->seek, "start position in seconds, e.g. 12.5 (default: 0)")
      ->type_name("SECONDS")
      ->check(DecimalNumber("--seek", kSecondsWords));
  app.add_option("--stop", options->stop,
                 "stop position in seconds, after --seek (default: the end)")
      ->type_name("SECONDS")
      ->check(DecimalNumber("--stop", kSecondsWords));
  app.add_option("--rate", options->rate,
                 "playback rate; the filter takes 1 or faster "
                 "(default: 1)")
      ->type_name("RATE")
      ->check(DecimalNumber("--rate", kRateWords));
  AddReseekOptions(app, options);
  app.add_flag("--no-video", options->noVideo, "leave VideoOut unconnected (default: connected)");
  app.add_flag("--no-audio", options->noAudio, "leave AudioOut unconnected (default: connected)");
  app.add_flag("--realtime", options->realtime,
               "present samples on a clock by their times (default: off, flat out)");
  app.add_option("--trace", options->trace,
                 "JSON lines of every renderer call to PATH, - for stdout (default: none)")
      ->type_name("PATH");
  app.add_option("--timeline", options->timeline,
                 "draw the run as an SVG picture to PATH: every sample at its arrival (across) "
                 "and stream time (up), key frames, flushes, segments, seeks and the end "
                 "(default: none)")
      ->type_name("PATH")
      ->check(CLI::Validator(
          [](std::string& path) {
            return path == "-" ? std::string("--timeline -: give a file to draw the picture in")
                               : std::string();
          },
          ""));
  app.add_flag("-q,--quiet", options->quiet, "no progress line (default: shown on a terminal)");
  app.add_flag("--json", options->json,
               "the summary as one JSON document: result, played_to (end, stop or past_end), per "
               "pin the counts and timing (decode_order; with --realtime lateness_measured and "
               "the lateness), the wall time and rates (default: a table)");
  AddSourceOptions(app, &options->source);
  AddCheckOptions(app, &options->check);
  AddStreamOptions(app, &options->streams);
  app.add_flag("-v,--verbose", options->verbose,
               "log on stderr what happens inside the graph as it happens: state changes with "
               "their HRESULTs, each connection's media type and allocator, segments, flushes, "
               "end-of-stream, events (default: off)");
  app.add_flag("--graph", options->graph,
               "print the graph before playing: filters, pins, connections and media types (a "
               "\"graph\" member of the --json summary) (default: off)");
}

// The allocator settings of this program, an application that plays one
// file through two streaming threads. Each packet's memory is allocated by
// the thread that demuxes it and freed by the one that delivers it, often
// the other; with glibc's defaults a thread's heap whose top grows past the
// trim threshold (twice the largest block freed so far, some 300 KB with
// DV's 144 KB frames) is handed back to the kernel there and then, and the
// next frames fault its pages in again: 60,000-100,000 page faults on a
// 2.2 GB DV file, against 4,000 when freed memory is kept, and a third of
// the run. Blocks of up to 16 MiB come from the heap (a fixed mmap
// threshold; glibc's own starts at 128 KB and rises only as mapped blocks
// are freed), and up to 64 MiB of freed memory may stay with the process.
// The filter itself, a module in somebody's process, leaves the allocator
// alone, and vxbench measures it with the defaults.
void TuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  TuneAllocator();
  CLI::App app(kDescription, kTool);
  SetUpFileToolApp(app, kFooter, kTool);

  Options options;
  AddPlayOptions(app, &options);

  const int parsed = ParseCommandLine(app, argc, argv);
  // --help and --version that never reached their reader fail too.
  if (parsed >= 0) return FinishStandardOutput(kTool, parsed);

  CoInitialize(nullptr);
  const int exitCode = Play(options);
  CoFreeUnusedLibraries();
  CoUninitialize();
  return exitCode;
}
