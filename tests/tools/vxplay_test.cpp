// vxplay run as a user runs it, on media made by ffmpeg: its trace agrees
// with ffprobe packet for packet, seeks and stops show in the trace, pins
// can be left out, bad input ends with the documented exit codes and
// message form, the help is a manual, the progress line appears only in a
// terminal, and Ctrl-C stops cleanly with a summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

const char* PinOf(const std::string& codecType) {
  return codecType == "video" ? "VideoOut" : "AudioOut";
}

// The trace ends each connected pin with eos and the whole with complete.
void ExpectPlayedToTheEnd(const std::vector<TraceEvent>& events,
                          const std::vector<std::string>& pins) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "complete");
  EXPECT_EQ(events.back().pin, "");
  for (const std::string& pin : pins) {
    SCOPED_TRACE(pin);
    const std::vector<TraceEvent> own = PinEvents(events, pin);
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own.front().event, "segment");
    EXPECT_EQ(own.back().event, "eos");
  }
}

TEST(VxplayTrace, AgreesWithFfprobePacketForPacket) {
  REQUIRE_MEDIA();
  for (const std::string& file : {TestMedia().avMp4, TestMedia().avMkv}) {
    SCOPED_TRACE(file);
    const ProcessResult r = RunTool("vxplay", {"--quiet", "--trace", "-", file});
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    const std::vector<TraceEvent> events = ParseTrace(r.out);
    ExpectPlayedToTheEnd(events, {"VideoOut", "AudioOut"});

    const ProbeReference ref = FfprobePackets(file);
    for (const std::string codecType : {"video", "audio"}) {
      SCOPED_TRACE(codecType);
      std::vector<Packet> expected;
      // Every packet, the encoder's priming among them: it is flagged for
      // discard and ends exactly at 0, so it is not shown, but a decoder
      // needs it to decode what follows.
      for (const Packet& p : ref.packets)
        if (p.codecType == codecType) expected.push_back(p);
      std::vector<json> samples;
      for (const TraceEvent& e : PinEvents(events, PinOf(codecType)))
        if (e.event == "sample") samples.push_back(e.line);
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(samples.size(), expected.size());
      for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const json& s = samples[i];
        EXPECT_EQ(s.at("bytes").get<int64_t>(), expected[i].size);
        EXPECT_EQ(s.at("crc32").get<std::string>(), expected[i].crc32);
        EXPECT_EQ(s.at("sync").get<bool>(), expected[i].key);
        EXPECT_FALSE(s.at("preroll").get<bool>());
        ASSERT_TRUE(expected[i].hasPts);
        ASSERT_TRUE(s.at("start").is_number_integer()) << s.dump();
        // 100 ns units against microseconds: within 1 ms.
        const int64_t startMicros = s.at("start").get<int64_t>() / 10;
        EXPECT_LE(std::llabs(startMicros - expected[i].ptsMicros), 1000)
            << s.dump() << " ffprobe pts " << expected[i].ptsMicros << " us";
        EXPECT_TRUE(IsLowerHex(s.at("crc32").get<std::string>(), 8)) << s.dump();
      }
    }
  }
}

TEST(VxplayTrace, SeekAndStopBeginWithTheirSegmentAndEndInEos) {
  REQUIRE_MEDIA();
  struct Case {
    std::vector<std::string> args;
    int64_t start;
    std::optional<int64_t> stop;  // nothing: the file's duration
  };
  const Case cases[] = {
      {{"--seek", "0.5"}, 5000000, std::nullopt},
      {{"--stop", "1.2"}, 0, 12000000},
      {{"--seek", "0.4", "--stop", "1.5"}, 4000000, 15000000},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--quiet", "--trace", "-", TestMedia().avMp4});
    const ProcessResult r = RunTool("vxplay", args);
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    const std::vector<TraceEvent> events = ParseTrace(r.out);
    ExpectPlayedToTheEnd(events, {"VideoOut", "AudioOut"});
    for (const std::string pin : {"VideoOut", "AudioOut"}) {
      SCOPED_TRACE(pin);
      const std::vector<TraceEvent> own = PinEvents(events, pin);
      const json& segment = own.front().line;
      EXPECT_EQ(segment.at("start").get<int64_t>(), c.start) << segment.dump();
      if (c.stop) {
        EXPECT_EQ(segment.at("stop").get<int64_t>(), *c.stop) << segment.dump();
      }
      EXPECT_EQ(segment.at("rate").get<double>(), 1.0);
      // Times are relative to the segment start: nothing delivered as
      // playable lies beyond the segment's length.
      if (c.stop) {
        for (const TraceEvent& e : own) {
          if (e.event != "sample" || !e.line.at("start").is_number() ||
              e.line.at("preroll").get<bool>())
            continue;
          EXPECT_LE(e.line.at("start").get<int64_t>(), *c.stop - c.start + 400000) << e.line.dump();
        }
      }
    }
  }
}

// The packets a pin delivers after a seek to `t` seconds, in file order:
// the video from its last key frame at or before t, the audio from its
// first packet that does not end before t (at 0, the encoder's priming,
// which ends there).
std::vector<Packet> AfterSeek(const ProbeReference& ref, const std::string& codecType, double t) {
  std::vector<Packet> packets;
  for (const Packet& p : ref.packets)
    if (p.codecType == codecType) packets.push_back(p);
  const int64_t target = std::llround(t * 1e6);
  size_t first = 0;
  if (codecType == "video") {
    for (size_t i = 0; i < packets.size(); ++i)
      if (packets[i].key && packets[i].ptsMicros <= target) first = i;
  } else {
    first = packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
      const bool last = i + 1 == packets.size();
      if (last || packets[i + 1].ptsMicros >= target) {
        first = i;
        break;
      }
    }
  }
  return {packets.begin() + static_cast<ptrdiff_t>(first), packets.end()};
}

// The samples among one segment's trace lines against the packets expected
// from its landing: every one when the segment ended, else the first of
// them, at least 25 (the pace of --reseek); sizes, crc32, key flags, and
// times relative to the segment's start (preroll where a sample has none).
void ExpectSegmentIsThePackets(const std::vector<json>& lines, const std::vector<Packet>& expected,
                               bool ended, double start) {
  std::vector<json> samples;
  for (const json& line : lines)
    if (line.at("event") == "sample") samples.push_back(line);
  if (ended) {
    ASSERT_EQ(samples.size(), expected.size());
  } else {
    ASSERT_LE(samples.size(), expected.size());
    ASSERT_GE(samples.size(), std::min<size_t>(25, expected.size()));
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const json& s = samples[i];
    EXPECT_EQ(s.at("bytes").get<int64_t>(), expected[i].size);
    EXPECT_EQ(s.at("crc32").get<std::string>(), expected[i].crc32);
    EXPECT_EQ(s.at("sync").get<bool>(), expected[i].key);
    if (s.at("start").is_number_integer()) {
      const int64_t relative = expected[i].ptsMicros - std::llround(start * 1e6);
      EXPECT_LE(std::llabs(s.at("start").get<int64_t>() / 10 - relative), 1000) << s.dump();
    } else {
      EXPECT_TRUE(s.at("preroll").get<bool>()) << s.dump();
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A sequence of seeks on the running graph: each pin gets a flush and a new
// segment per seek, in order; each segment's samples start exactly at that
// seek's landing and follow the file's packets without a gap until the
// next flush (a seek comes only after 25 samples of the segment or its
// end), and the last runs to the end with every packet.
TEST(VxplayReseek, EachSegmentStartsAtItsLandingAndFollowsThePackets) {
  REQUIRE_MEDIA();
  const std::string& file = LongMp4();
  ASSERT_FALSE(file.empty());
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--reseek", "1", "--reseek", "7",
                                             "--reseek", "3", "--trace", "-", file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const std::vector<TraceEvent> events = ParseTrace(r.out);
  ExpectPlayedToTheEnd(events, {"VideoOut", "AudioOut"});
  std::vector<int64_t> reseeks;
  for (const TraceEvent& e : events)
    if (e.event == "reseek") reseeks.push_back(e.line.at("start").get<int64_t>());
  EXPECT_EQ(reseeks, (std::vector<int64_t>{10000000, 70000000, 30000000}));

  const ProbeReference ref = FfprobePackets(file);
  const double starts[] = {0, 1, 7, 3};
  for (const std::string codecType : {"video", "audio"}) {
    SCOPED_TRACE(codecType);
    // The pin's events cut into runs at each flush: a run is the segment
    // notice and what follows it up to the next flush.
    std::vector<std::vector<json>> runs;
    bool flushing = false;
    for (const TraceEvent& e : PinEvents(events, PinOf(codecType))) {
      if (e.event == "begin_flush") flushing = true;
      if (e.event == "end_flush") flushing = false;
      if (e.event == "segment" && !flushing) runs.emplace_back();
      if (!runs.empty() && !flushing && e.event != "end_flush") runs.back().push_back(e.line);
    }
    ASSERT_EQ(runs.size(), 4u);
    for (size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE("segment " + std::to_string(k) + " from " + std::to_string(starts[k]) + " s");
      const std::vector<json>& run = runs[k];
      EXPECT_EQ(run.front().at("start").get<int64_t>(), std::llround(starts[k] * 1e7));
      const bool last = k + 1 == runs.size();
      const bool ended = run.back().at("event") == "eos";
      EXPECT_TRUE(ended || !last);
      const std::vector<Packet> expected = AfterSeek(ref, codecType, starts[k]);
      ExpectSegmentIsThePackets(run, expected, ended, starts[k]);
      if (HasFailure()) return;
    }
  }
}

// Seeks that set a new stop with the start, in one call as a graph manager
// makes them: per seek each pin gets exactly one flush and one new segment,
// with that seek's start and stop, and before the new segment nothing but
// samples of the segment the seek cut short; each segment's samples are the
// file's packets from its landing on, up to its stop where it plays to its
// end.
TEST(VxplayReseek, AStartWithAStopIsOneFlushAndOneSegmentPerPin) {
  REQUIRE_MEDIA();
  const std::string& file = LongMp4();
  ASSERT_FALSE(file.empty());
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--reseek", "2:4", "--reseek", "6:8.5",
                                             "--reseek", "1:3", "--trace", "-", file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const std::vector<TraceEvent> events = ParseTrace(r.out);
  struct Seek {
    double start, stop;
  };
  const Seek seeks[] = {{2, 4}, {6, 8.5}, {1, 3}};
  std::vector<std::pair<int64_t, int64_t>> traced;
  for (const TraceEvent& e : events) {
    if (e.event == "reseek")
      traced.emplace_back(e.line.at("start").get<int64_t>(), e.line.at("stop").get<int64_t>());
  }
  ASSERT_EQ(traced.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(traced[k].first, std::llround(seeks[k].start * 1e7));
    EXPECT_EQ(traced[k].second, std::llround(seeks[k].stop * 1e7));
  }

  const ProbeReference ref = FfprobePackets(file);
  for (const std::string codecType : {"video", "audio"}) {
    SCOPED_TRACE(codecType);
    const std::string pin = PinOf(codecType);
    // The pin's events between one reseek line and the next (the last to
    // the end): what that seek gave the pin.
    std::vector<std::vector<json>> perSeek;
    for (const TraceEvent& e : events) {
      if (e.event == "reseek") perSeek.emplace_back();
      if (!perSeek.empty() && e.line.contains("pin") && e.line.at("pin") == pin)
        perSeek.back().push_back(e.line);
    }
    ASSERT_EQ(perSeek.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("reseek " + std::to_string(seeks[k].start) + ":" +
                   std::to_string(seeks[k].stop));
      const std::vector<json>& got = perSeek[k];
      size_t flushes = 0, endFlushes = 0, segments = 0;
      for (const json& line : got) {
        flushes += line.at("event") == "begin_flush";
        endFlushes += line.at("event") == "end_flush";
        segments += line.at("event") == "segment";
      }
      EXPECT_EQ(flushes, 1u);
      EXPECT_EQ(endFlushes, 1u);
      EXPECT_EQ(segments, 1u);
      // Until the flush ends only samples of the segment playing when the
      // seek came, and perhaps its end (on their way already; the renderer
      // may trace a sample it took just before the flush after the flush's
      // own line); then the new segment and its samples.
      size_t f = 0;
      while (f < got.size() && got[f].at("event") == "sample") ++f;
      // That segment may have reached its end meanwhile.
      if (k > 0 && f < got.size() && got[f].at("event") == "eos") ++f;
      ASSERT_LT(f, got.size());
      EXPECT_EQ(got[f].at("event"), "begin_flush");
      ++f;
      while (f < got.size() && got[f].at("event") == "sample") ++f;
      ASSERT_GE(got.size(), f + 3);
      EXPECT_EQ(got[f].at("event"), "end_flush");
      ++f;
      ASSERT_EQ(got[f].at("event"), "segment");
      EXPECT_EQ(got[f].at("start").get<int64_t>(), std::llround(seeks[k].start * 1e7));
      EXPECT_EQ(got[f].at("stop").get<int64_t>(), std::llround(seeks[k].stop * 1e7));
      // The next seek comes once both pins have had 25 samples of this
      // segment or ended; the last plays to its stop.
      const bool ended = got.back().at("event") == "eos";
      EXPECT_TRUE(ended || k + 1 < 3);

      // The packets from the landing whose start, relative to the seek's
      // start, is within the segment's length.
      std::vector<Packet> expected;
      const int64_t lengthMicros = std::llround((seeks[k].stop - seeks[k].start) * 1e6);
      for (const Packet& p : AfterSeek(ref, codecType, seeks[k].start)) {
        if (p.ptsMicros - std::llround(seeks[k].start * 1e6) > lengthMicros) break;
        expected.push_back(p);
      }
      ExpectSegmentIsThePackets({got.begin() + static_cast<ptrdiff_t>(f), got.end()}, expected,
                                ended, seeks[k].start);
      if (HasFailure()) return;
    }
  }
}

TEST(VxplayPins, NoVideoAndNoAudioPlayTheOtherPinToTheEnd) {
  REQUIRE_MEDIA();
  struct Case {
    const char* flag;
    const char* played;
    const char* left;
  };
  for (const Case& c :
       {Case{"--no-video", "AudioOut", "VideoOut"}, Case{"--no-audio", "VideoOut", "AudioOut"}}) {
    SCOPED_TRACE(c.flag);
    const std::string trace = TestMedia().dir.File(std::string("trace") + c.flag + ".jsonl");
    const ProcessResult r =
        RunTool("vxplay", {c.flag, "--quiet", "--json", "--trace", trace, TestMedia().avMp4});
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    const std::vector<TraceEvent> events = ParseTrace(ReadFile(trace));
    ExpectPlayedToTheEnd(events, {c.played});
    EXPECT_TRUE(PinEvents(events, c.left).empty());

    const json summary = json::parse(r.out);
    EXPECT_EQ(summary.at("result"), "complete");
    size_t traced = 0;
    for (const TraceEvent& e : PinEvents(events, c.played)) traced += e.event == "sample";
    for (const json& pin : summary.at("pins")) {
      if (pin.at("pin") == c.played) {
        EXPECT_TRUE(pin.at("connected").get<bool>());
        EXPECT_EQ(pin.at("ended"), "end of stream");
        EXPECT_EQ(pin.at("samples").get<size_t>(), traced);
      } else {
        EXPECT_EQ(pin.at("pin"), c.left);
        EXPECT_FALSE(pin.at("connected").get<bool>());
        EXPECT_EQ(pin.at("samples").get<size_t>(), 0u);
      }
    }
  }
}

TEST(VxplaySummary, TableNamesEachPinAndTheOutcome) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxplay", {TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_NE(r.out.find(TestMedia().avMp4 + ": played to the end"), std::string::npos) << r.out;
  for (const std::string pin : {"VideoOut", "AudioOut"}) {
    SCOPED_TRACE(pin);
    const size_t at = r.out.find("\n" + pin + " ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream row(r.out.substr(at + 1));
    std::string name;
    uint64_t samples = 0;
    uint64_t bytes = 0;
    row >> name >> samples >> bytes;
    EXPECT_GT(samples, 0u);
    EXPECT_GT(bytes, samples);
  }
  EXPECT_NE(r.out.find("end of stream"), std::string::npos);
  EXPECT_NE(r.out.find("wall time"), std::string::npos);
  // stderr is not a terminal here: no progress line, nothing else either.
  EXPECT_EQ(r.err, "");
}

TEST(VxplayErrors, FilesThatCannotBeLoadedExit2NamingFileAndCode) {
  REQUIRE_MEDIA();
  const std::string missing = TestMedia().dir.File("no-such-file.mp4");
  struct Case {
    std::string file;
    std::string code;  // the hex code when it is certain; empty: any failure code
  };
  const Case cases[] = {
      {missing, "0x80070002"},
      {TestMedia().textFile, ""},
      {TestMedia().emptyFile, ""},
      {TestMedia().truncatedMp4, ""},
      {TestMedia().dir.Path().string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string tool : {"vxplay", "vxprobe"}) {
      SCOPED_TRACE(tool);
      const ProcessResult r = RunTool(tool, {c.file});
      EXPECT_EQ(r.exitCode, 2) << Explain(r);
      EXPECT_TRUE(HasHResultMessage(r.err, c.file)) << r.err;
      if (!c.code.empty()) {
        EXPECT_NE(r.err.find(c.file + ": " + c.code + " "), std::string::npos) << r.err;
      }
    }
  }
}

TEST(VxplayErrors, AMissingModuleExits2) {
  REQUIRE_MEDIA();
  const std::string module = TestMedia().dir.File("nowhere/VXMFSourceReader.ax");
  const ProcessResult r = RunTool("vxplay", {"--module", module, TestMedia().avMp4});
  EXPECT_EQ(r.exitCode, 2) << Explain(r);
  EXPECT_NE(r.err.find(module), std::string::npos) << r.err;
  EXPECT_TRUE(HasHResultMessage(r.err, "vxplay")) << r.err;
}

TEST(VxplayErrors, BadUsageExits1AndPointsAtHelp) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().avMp4;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-flag", file},
      {"--seek", "-1", file},
      {"--seek", "soon", file},
      {"--stop", "nan", file},
      {"--seek", "1.5", "--stop", "1", file},
      {"--rate", "0", file},
      {"--rate", "0.5", file},  // the filter refuses rates below 1
      {"--no-video", "--no-audio", file},
      {"--reseek", "-1", file},
      {"--reseek", "0.5", "--stop", "0.5", file},
      {"--reseek", "0.5", "--every", "0", file},
      {"--reseek", "2:1", file},  // a stop before its start
      {"--reseek", "2:2", file},
      {"--reseek", "2:", file},
      {"--reseek", ":2", file},
      {"--reseek", "1:2:3", file},
      {"--reseek", "1:-2", file},
      {"--reseek", "soon:2", file},
      {"--every", "5", file},  // a pace with no seeks to pace
      {"--registry", TestMedia().registry, file},
      {"--trace", TestMedia().dir.File("no-such-dir/trace.jsonl"), file},
      {file, file},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    SCOPED_TRACE(name);
    const ProcessResult r = RunTool("vxplay", args);
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

TEST(VxplayHelp, IsAManualOfEveryFlagWithExamplesAndExitCodes) {
  struct Case {
    std::string tool;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"vxplay",
       {"--seek",     "--stop",     "--rate",         "--reseek",       "--every",
        "--no-video", "--no-audio", "--realtime",     "--trace",        "--timeline",       "--quiet",
        "--json",     "--check",    "--video-stream", "--audio-stream", "--switch-audio-at",
        "--verbose",  "--graph",    "--module",       "--registered",   "--registry",
        "--help",     "--version"}},
      {"vxprobe",
       {"--json", "--hex", "--module", "--registered", "--registry", "--help", "--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const ProcessResult r = RunTool(c.tool, {"--help"});
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    for (const std::string& flag : c.flags) EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
    EXPECT_NE(r.out.find("EXAMPLES"), std::string::npos);
    EXPECT_NE(r.out.find("EXIT CODES"), std::string::npos);
    for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 "})
      EXPECT_NE(r.out.find(code), std::string::npos) << code;
    // Every option line, but --help's and --version's, states its default.
    std::istringstream lines(r.out);
    size_t optionLines = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) != 0 || line.find("--help") != std::string::npos ||
          line.find("--version") != std::string::npos)
        continue;
      ++optionLines;
      EXPECT_NE(line.find("(default: "), std::string::npos) << line;
    }
    EXPECT_EQ(optionLines, c.flags.size() - 2);
  }
}

TEST(VxplayHelp, VersionOfEveryToolCarriesTheModulesVersionRecord) {
  for (const std::string tool : {"vxplay", "vxprobe", "vxreg"}) {
    SCOPED_TRACE(tool);
    const ProcessResult v = RunTool(tool, {"--version"});
    ASSERT_EQ(v.exitCode, 0) << Explain(v);
    for (const std::string& text :
         {tool + " 1.0.0.4310\n", std::string("FileVersion       1.0.0.4310"),
          std::string("OriginalFilename  VXMFSourceReader.ax"),
          std::string("ProductName       Vexamo  MFSource Reader")})
      EXPECT_NE(v.out.find(text), std::string::npos) << text << "\n" << v.out;
  }
}

TEST(VxplayProgress, DrawnInATerminalAndAbsentWhenPiped) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().avMp4;
  // script(1) gives vxplay a real pseudo-terminal for stdout and stderr.
  // Built by appending: GCC 12 at -O3 takes `"'" + std::string` (an insert
  // at 0) for an overlapping copy (-Wrestrict), a known false positive.
  std::string command = "'";
  command += ToolPath("vxplay") + "' '" + file + "'";
  const ProcessResult tty =
      RunProcess({"script", "-qfec", command, "/dev/null"}, TestMedia().dir.Path(),
                 {{"VX_REGISTRY=" + TestMedia().registry, "COLUMNS=100"}});
  ASSERT_EQ(tty.exitCode, 0) << Explain(tty);
  // A line drawn in place: carriage return, position / duration, a bar,
  // the percentage and both rates, cleared to the end of the line.
  bool drawn = false;
  for (size_t at = tty.out.find('\r'); at != std::string::npos && !drawn;
       at = tty.out.find('\r', at + 1)) {
    const std::string line = tty.out.substr(at + 1, tty.out.find('\033', at) - at - 1);
    const size_t bar = line.find(" s / 2.0 s [");
    drawn = bar != std::string::npos && line.find("] ", bar) != std::string::npos &&
            line.find("% ") != std::string::npos && line.find(" samples/s ") != std::string::npos &&
            line.size() > 4 && line.compare(line.size() - 4, 4, "MB/s") == 0;
  }
  EXPECT_TRUE(drawn) << tty.out;
  EXPECT_NE(tty.out.find("played to the end"), std::string::npos);

  const ProcessResult quiet =
      RunProcess({"script", "-qfec", command + " --quiet", "/dev/null"}, TestMedia().dir.Path(),
                 {{"VX_REGISTRY=" + TestMedia().registry}});
  ASSERT_EQ(quiet.exitCode, 0) << Explain(quiet);
  EXPECT_EQ(quiet.out.find("samples/s "), std::string::npos) << quiet.out;

  const ProcessResult piped = RunTool("vxplay", {file});
  ASSERT_EQ(piped.exitCode, 0) << Explain(piped);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  EXPECT_EQ(piped.err.find("samples/s "), std::string::npos);
}

TEST(VxplayInterrupt, CtrlCStopsTheGraphAndPrintsTheSummarySoFar) {
  REQUIRE_MEDIA();
  ASSERT_FALSE(LongMp4().empty()) << "ffmpeg could not make the long clip";
  const std::string trace = TestMedia().dir.File("interrupted.jsonl");
  ProcessOptions options;
  options.env.push_back("VX_REGISTRY=" + TestMedia().registry);
  // Real time makes the 30 s clip last long enough to be interrupted.
  ChildProcess child({ToolPath("vxplay"), "--realtime", "--json", "--trace", trace, LongMp4()},
                     options, TestMedia().dir.Path());
  // Wait (generously) until samples flow, then press Ctrl-C.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(trace).find("\"event\":\"sample\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  const ProcessResult r = child.Wait();
  ASSERT_EQ(r.exitCode, 130) << Explain(r);
  const json summary = json::parse(r.out);
  EXPECT_EQ(summary.at("result"), "interrupted");
  uint64_t samples = 0;
  for (const json& pin : summary.at("pins")) {
    EXPECT_EQ(pin.at("ended"), "interrupted") << pin.dump();
    samples += pin.at("samples").get<uint64_t>();
  }
  EXPECT_GT(samples, 0u);
  // The trace holds whole lines only and no complete event.
  const std::vector<TraceEvent> events = ParseTrace(ReadFile(trace));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().event, "complete");
  EXPECT_LT(summary.at("wall_seconds").get<double>(), 25.0);
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

TEST(VxplayErrors, OutputThatCannotBeWrittenIsReportedNotLost) {
  REQUIRE_MEDIA();
  struct Case {
    std::vector<std::string> args;
    std::string stdoutPath;
    std::string message;
  };
  const Case cases[] = {
      {{"--quiet", "--trace", "/dev/full"}, "/dev/null", "writing the trace to /dev/full failed"},
      {{"--quiet", "--trace", "-"}, "/dev/full", "writing the trace to standard output failed"},
      {{"--quiet"}, "/dev/full", "writing the summary to standard output failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {ToolPath("vxplay")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(TestMedia().avMp4);
    // The shell sends stdout to the device; the child's stderr is kept.
    std::string command;
    for (const std::string& a : argv) command += "'" + a + "' ";
    command += "> " + c.stdoutPath;
    const ProcessResult r = RunProcess({"sh", "-c", command}, TestMedia().dir.Path(),
                                       {{"VX_REGISTRY=" + TestMedia().registry}});
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_NE(r.err.find("vxplay: " + c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// --check on the project's own clips: every pin delivers exactly its
// stream's packets, as the file holds them.
TEST(VxplayCheck, PassesOnTheFixtures) {
  REQUIRE_MEDIA();
  // Matroska with the audio's first packet ahead of the first video frame:
  // a play from the start once lost it.
  const std::string audioFirst = TestMedia().dir.File("audio-first.mkv");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                      "sine=sample_rate=8000", "-t", "0.5", "-c:v", "mpeg4", "-c:a", "aac", "-b:a",
                      "16k", "-fflags", "+bitexact"},
                     audioFirst, TestMedia().dir.Path()));
  for (const std::string& file : {TestMedia().avMp4, TestMedia().avMkv, DvAvi(), audioFirst}) {
    SCOPED_TRACE(file);
    const ProcessResult r = RunTool("vxplay", {"--quiet", "--check", file});
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    EXPECT_NE(r.out.find("check: VideoOut matches stream #0: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("check: AudioOut matches stream #1: "), std::string::npos) << r.out;
  }
}

// Made wrong on purpose (the test-only fault switch, on VideoOut's third
// sample), the delivery fails the check with its first difference named.
TEST(VxplayCheck, FailsAtTheFirstDifferenceWhenTheDeliveryIsWrong) {
  REQUIRE_MEDIA();
  const struct {
    const char* fault;
    const char* says;
  } kCases[] = {
      {"drop", "check: VideoOut differs from stream #0 at sample 2: delivered "},
      {"byte", "check: VideoOut differs from stream #0 at sample 2: crc32 "},
      {"time", "check: VideoOut differs from stream #0 at sample 2: start "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    const ProcessResult r =
        RunTool("vxplay", {"--quiet", "--check", "--check-fault", c.fault, TestMedia().avMp4});
    EXPECT_EQ(r.exitCode, 4) << Explain(r);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // The other pin is still checked, and passes.
    EXPECT_NE(r.out.find("check: AudioOut matches stream #1: "), std::string::npos) << r.out;
  }
}

TEST(VxplayCheck, RefusesOptionsThatChangeWhatIsPlayed) {
  REQUIRE_MEDIA();
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--seek", "1"},
                                                {"--no-audio"},
                                                {"--rate", "2"},
                                                {"--reseek", "1"}}) {
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(TestMedia().avMp4);
    const ProcessResult r = RunTool("vxplay", args);
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_NE(r.err.find("vxplay: --check compares a play of the whole file"), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// A bad argument is reported in the tool's own words, naming the option and
// what it was given, never in the option parser's.
TEST(ToolArguments, BadArgumentsAreNamedInTheToolsOwnWords) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().avMp4;
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {"vxplay", {"--seek", "abc", file}, "vxplay: --seek abc: not a number of seconds"},
      {"vxplay", {"--stop", "1x", file}, "vxplay: --stop 1x: not a number of seconds"},
      {"vxplay",
       {"--rate", "fast", file},
       "vxplay: --rate fast: not a rate the filter plays: a number of 1 (normal speed) or more, "
       "such as 2\n"},
      {"vxplay", {"--rate", "inf", file}, "vxplay: --rate inf: not a rate the filter plays: "},
      {"vxplay", {"--rate", "0", file}, "vxplay: --rate 0: not a rate the filter plays: "},
      {"vxplay", {"--rate", "1e400", file}, "vxplay: --rate 1e400: not a rate the filter plays: "},
      // Decimal only: the parser alone would read these as 16, 1000 and 1.
      {"vxplay", {"--seek", "0x10", file}, "vxplay: --seek 0x10: not a number of seconds"},
      {"vxplay", {"--stop", "1_000", file}, "vxplay: --stop 1_000: not a number of seconds"},
      {"vxplay", {"--reseek", "0b1", file}, "vxplay: --reseek 0b1: not a number of seconds"},
      {"vxplay", {"--seek", "nan", file}, "vxplay: --seek nan: not a number of seconds"},
      {"vxplay", {"--seek", "", file}, "vxplay: --seek '': not a number of seconds"},
      {"vxplay", {"--seek", "1e", file}, "vxplay: --seek 1e: not a number of seconds"},
      {"vxplay",
       {"--every", "0", "--reseek", "1", file},
       "vxplay: --every 0: not a number of samples: a whole number of 1 or more, such as 25\n"},
      {"vxplay", {"--every", "0x10", "--reseek", "1", file}, "vxplay: --every 0x10: not a number"},
      {"vxplay", {"--every", "2.5", "--reseek", "1", file}, "vxplay: --every 2.5: not a number"},
      {"vxreg", {"list", "extra"}, "vxreg: 'extra': one argument too many\n"},
      {"vxplay", {"--seek", "1", "--seek", "2", file}, "vxplay: --seek: give it once\n"},
      {"vxplay",
       {"--no-video=x", file},
       "vxplay: --no-video=x: --no-video is a flag and takes no value\n"},
      {"vxreg",
       {"--system", "--registry", "x", "list"},
       "vxreg: --registry and --system cannot be given together; give one\n"},
      {"vxplay", {file, "--seek"}, "vxplay: --seek: needs a value"},
      {"vxplay", {"--colour", file}, "vxplay: --colour: no such option"},
      {"vxplay", {}, "vxplay: give the FILE to work on"},
      {"vxprobe", {"--bogus"}, "vxprobe: --bogus: no such option"},
      {"vxprobe", {file, file}, "vxprobe: '" + file + "': one argument too many"},
      {"vxreg", {}, "vxreg: name a command: register, unregister, list, export or import"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // None of the option parser's own phrases.
    for (const char* raw :
         {"Could not convert", "not in range", "were not expected", "Value ", "excludes"})
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

size_t At(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part << "\n" << text;
  return at;
}

// -v tells, as it happens, each connection's agreed type and allocator,
// the graph's state changes with their results, every segment, end of
// stream and event, in the order they happened.
TEST(VxplayVerbose, LogsConnectionsStateChangesSegmentsAndEvents) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxplay", {"-v", "--quiet", "--seek", "0.5", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const std::string& log = r.err;
  const size_t video = At(log, "VideoOut connected to VideoOut renderer / In: MEDIATYPE_Video / ");
  At(log, "FORMAT_VideoInfo2 (");
  At(log, "; allocator 2 x 4194304 bytes, align 1, prefix 0\n");
  const size_t audio = At(log, "AudioOut connected to AudioOut renderer / In: MEDIATYPE_Audio / ");
  At(log, "; allocator 1 x 1048576 bytes, align 1, prefix 0\n");
  const size_t seek = At(log, "] SetPositions: 0x00000000 S_OK: ");
  const size_t run = At(log, "] Run: 0x00000000 S_OK: ");
  const size_t complete = At(log, "] event EC_COMPLETE (0x01)");
  const size_t stop = At(log, "] Stop: 0x00000000 S_OK: ");
  EXPECT_LT(video, audio);
  EXPECT_LT(audio, seek);
  EXPECT_LT(seek, run);
  EXPECT_LT(complete, stop);
  for (const std::string pin : {"VideoOut", "AudioOut"}) {
    SCOPED_TRACE(pin);
    const size_t segment = At(log, pin + ": new segment 0.500 s to 2.");
    const size_t first = At(log, pin + ": first sample ");
    const size_t end = At(log, pin + ": end of stream\n");
    EXPECT_LT(segment, first);
    EXPECT_LT(first, end);
    EXPECT_LT(end, stop);
  }
  // The lines come in the order of their times, whichever thread wrote them.
  std::vector<double> stamps;
  for (size_t at = log.find('['); at != std::string::npos; at = log.find("\n[", at)) {
    stamps.push_back(std::stod(log.substr(log.find_first_not_of("[ \n", at))));
    at += 1;
  }
  EXPECT_GT(stamps.size(), 10u);
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << log;
  // Without -v there is none of it.
  const ProcessResult quiet = RunTool("vxplay", {"--quiet", TestMedia().avMp4});
  EXPECT_EQ(quiet.err, "");
}

// In a terminal, each -v line starts on a line of its own: the progress
// line is cleared first (and drawn again below it), never written onto.
TEST(VxplayVerbose, LinesClearTheProgressLineFirst) {
  REQUIRE_MEDIA();
  std::string command = "'";
  command += ToolPath("vxplay") + "' -v --realtime --stop 1 '" + TestMedia().avMp4 + "'";
  const ProcessResult tty =
      RunProcess({"script", "-qfec", command, "/dev/null"}, TestMedia().dir.Path(),
                 {{"VX_REGISTRY=" + TestMedia().registry, "COLUMNS=100"}});
  ASSERT_EQ(tty.exitCode, 0) << Explain(tty);
  const std::string& out = tty.out;
  ASSERT_NE(out.find(" samples/s "), std::string::npos) << "no progress line drawn\n" << out;
  size_t lines = 0;
  for (size_t at = out.find("] "); at != std::string::npos; at = out.find("] ", at + 1)) {
    const size_t open = out.rfind('[', at);
    if (open == std::string::npos || at - open != 10) continue;  // no "[ 0.123456]" stamp
    ++lines;
    const bool ownLine = open == 0 || out[open - 1] == '\n' ||
                         (open >= 4 && out.compare(open - 4, 4, "\r\033[K") == 0);
    EXPECT_TRUE(ownLine) << out.substr(open >= 60 ? open - 60 : 0, 120);
  }
  EXPECT_GT(lines, 10u) << out;
}

TEST(VxplayGraph, PrintsFiltersPinsConnectionsAndTypes) {
  REQUIRE_MEDIA();
  const ProcessResult text = RunTool("vxplay", {"--quiet", "--graph", TestMedia().avMp4});
  ASSERT_EQ(text.exitCode, 0) << Explain(text);
  for (const char* line :
       {"graph\n", "  filter \"VX source\"\n",
        "    output pin VideoOut (id 1) -> VideoOut renderer / In\n      MEDIATYPE_Video / ",
        "    output pin AudioOut (id 2) -> AudioOut renderer / In\n      MEDIATYPE_Audio / ",
        "  filter \"VideoOut renderer\"\n    input pin In (id In) <- VX source / VideoOut\n"})
    At(text.out, line);
  EXPECT_LT(text.out.find("graph\n"), text.out.find(": played to the end"));

  const ProcessResult r = RunTool("vxplay", {"--quiet", "--graph", "--json", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json graph = json::parse(r.out).at("graph");
  ASSERT_EQ(graph.size(), 3u);
  EXPECT_EQ(graph[0].at("name"), "VX source");
  const json& pins = graph[0].at("pins");
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].at("name"), "VideoOut");
  EXPECT_EQ(pins[0].at("id"), "1");
  EXPECT_EQ(pins[0].at("direction"), "output");
  EXPECT_EQ(pins[0].at("connected_to"), "VideoOut renderer / In");
  EXPECT_EQ(pins[0].at("media_type").at("major_type"), "MEDIATYPE_Video");
  EXPECT_EQ(pins[1].at("media_type").at("major_type"), "MEDIATYPE_Audio");
  EXPECT_FALSE(json::parse(RunTool("vxplay", {"--quiet", "--json", TestMedia().avMp4}).out)
                   .contains("graph"));
}

// The summary says its times count from the segment and shows it; per pin
// the largest gap and the out-of-order count agree with the trace of the
// same run, and the first sample's latency after Run is there.
TEST(VxplaySummary, TimingIsRelativeToTheSegmentAndAgreesWithTheTrace) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string tracePath = dir.File("trace.jsonl");
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--json", "--seek", "1", "--stop", "1.5",
                                             "--trace", tracePath, TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  const std::vector<TraceEvent> trace = ParseTrace(ReadFile(tracePath));
  for (const json& pin : doc.at("pins")) {
    const std::string name = pin.at("pin");
    SCOPED_TRACE(name);
    const json& timing = pin.at("timing");
    EXPECT_EQ(timing.at("times_relative_to"), "segment");
    EXPECT_EQ(timing.at("segment").at("start"), 10'000'000);
    EXPECT_EQ(timing.at("segment").at("stop"), 15'000'000);
    std::vector<int64_t> starts;
    uint64_t outOfOrder = 0;
    for (const TraceEvent& e : PinEvents(trace, name)) {
      if (e.event != "sample" || e.line.at("start").is_null()) continue;
      const int64_t start = e.line.at("start");
      if (!starts.empty() && start < starts.back()) ++outOfOrder;
      starts.push_back(start);
    }
    ASSERT_GE(starts.size(), 2u);
    std::sort(starts.begin(), starts.end());
    int64_t gap = 0;
    for (size_t i = 1; i < starts.size(); ++i) gap = std::max(gap, starts[i] - starts[i - 1]);
    EXPECT_EQ(timing.at("largest_gap"), gap);
    EXPECT_EQ(timing.at("out_of_order"), outOfOrder);
    ASSERT_EQ(timing.at("first_sample_latency").size(), 1u);
    EXPECT_EQ(timing.at("first_sample_latency")[0].at("after"), "run");
    EXPECT_GE(timing.at("first_sample_latency")[0].at("ms").get<double>(), 0.0);
    EXPECT_FALSE(timing.contains("late_samples")) << "lateness is for --realtime";
  }
  const ProcessResult text =
      RunTool("vxplay", {"--quiet", "--seek", "1", "--stop", "1.5", TestMedia().avMp4});
  ASSERT_EQ(text.exitCode, 0) << Explain(text);
  At(text.out,
     "VideoOut  segment 1.000 s to 1.500 s at rate 1; the table's first and last start count "
     "from the segment's start\n");
  At(text.out, "VideoOut  largest gap 0.");
  At(text.out, ", first sample ");
  // Video's starts out of order are named for what they are; audio's not.
  const size_t audioLine = At(text.out, "\nAudioOut  largest gap ");
  EXPECT_LT(At(text.out, "), reordered (B-frames) "), audioLine);
  EXPECT_GT(At(text.out, "), out of order 0, first sample "), audioLine);
}

// Lateness is measured under --realtime only, against a tolerance, and
// only where it means something: not for video in decode order, whose
// B-frames come after the frames they are shown before.
TEST(VxplaySummary, RealtimeReportsLatenessWhereItMeansSomething) {
  REQUIRE_MEDIA();
  const std::vector<std::string> args = {"--quiet", "--realtime", "--stop", "0.5",
                                         TestMedia().avMp4};
  std::vector<std::string> jsonArgs = args;
  jsonArgs.insert(jsonArgs.begin(), "--json");
  const ProcessResult r = RunTool("vxplay", jsonArgs);
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const ProcessResult text = RunTool("vxplay", args);
  ASSERT_EQ(text.exitCode, 0) << Explain(text);
  const json doc = json::parse(r.out);
  for (const json& pin : doc.at("pins")) {
    const std::string name = pin.at("pin");
    SCOPED_TRACE(name);
    const json& timing = pin.at("timing");
    const bool decodeOrder = name == "VideoOut" && timing.at("out_of_order").get<uint64_t>() > 0;
    EXPECT_EQ(timing.at("decode_order"), decodeOrder);
    EXPECT_EQ(timing.at("lateness_measured"), !decodeOrder);
    if (decodeOrder) {
      EXPECT_FALSE(timing.contains("late_samples"));
      At(text.out, name + "  largest gap ");
      At(text.out, ", reordered (B-frames) ");
      At(text.out, ", lateness not measured: samples in decode order (B-frames)\n");
      continue;
    }
    EXPECT_EQ(timing.at("late_tolerance_ms"), 20);
    // Every sample with a time from the segment's start on, none before.
    const uint64_t timed = timing.at("timed_samples");
    EXPECT_GT(timed, 0u);
    EXPECT_LE(timed, pin.at("samples").get<uint64_t>());
    EXPECT_LE(timing.at("late_samples").get<uint64_t>(), timed);
    EXPECT_GE(timing.at("max_lateness_ms").get<double>(),
              timing.at("mean_lateness_ms").get<double>());
    At(text.out, " by more than 20 ms (at most ");
  }
  // Without --realtime there is no lateness at all.
  const ProcessResult flat = RunTool("vxplay", {"--quiet", TestMedia().avMp4});
  EXPECT_EQ(flat.out.find("late"), std::string::npos) << flat.out;
}

// Where a complete play ended, in words and in the JSON: at the end, at
// --stop, or nowhere, for a start at or past the end (2 s clip).
TEST(VxplaySummary, SaysWhetherItPlayedToTheEndToTheStopOrFoundNothingPastTheEnd) {
  REQUIRE_MEDIA();
  const struct {
    std::vector<std::string> args;
    std::string said;
    std::string playedTo;
  } kCases[] = {
      {{}, "played to the end\n", "end"},
      {{"--stop", "1"}, "played to the stop at 1.000 s\n", "stop"},
      {{"--stop", "100"}, "played to the end\n", "end"},
      {{"--seek", "10"},
       "nothing to play past the end: playing was to start at 10.000 s, and the "
       "file ends at 2.",
       "past_end"},
      {{"--reseek", "0.5", "--reseek", "5"},
       "nothing to play past the end: playing was to start "
       "at 5.000 s",
       "past_end"},
      {{"--reseek", "5", "--reseek", "0.5"}, "played to the end\n", "end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--quiet");
    args.push_back(TestMedia().avMp4);
    const ProcessResult text = RunTool("vxplay", args);
    ASSERT_EQ(text.exitCode, 0) << Explain(text);
    EXPECT_EQ(text.out.rfind(TestMedia().avMp4 + ": " + c.said, 0), 0u) << text.out;
    args.insert(args.begin(), "--json");
    const ProcessResult r = RunTool("vxplay", args);
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc.at("result"), "complete");
    EXPECT_EQ(doc.at("played_to"), c.playedTo);
  }
}

// Rates only from a run long enough to give them (0.1 s), to three
// significant digits, and agreeing with the counts and the wall time.
TEST(VxplaySummary, RatesComeFromRunsLongEnoughAndToThreeDigits) {
  REQUIRE_MEDIA();
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--realtime", "--stop", "0.3"}}) {
    std::vector<std::string> args = {"--quiet", "--json", TestMedia().avMp4};
    args.insert(args.begin(), extra.begin(), extra.end());
    const json doc = json::parse(RunTool("vxplay", args).out);
    const double wall = doc.at("wall_seconds");
    SCOPED_TRACE(wall);
    if (wall < 0.1) {
      EXPECT_TRUE(doc.at("samples_per_second").is_null());
      EXPECT_TRUE(doc.at("megabytes_per_second").is_null());
    } else {
      EXPECT_DOUBLE_EQ(doc.at("samples_per_second").get<double>(),
                       doc.at("samples").get<double>() / wall);
    }
  }
  // Real time: 0.3 s at least. "wall time 300.123 ms, 22 samples, 0.009 MB;
  // 73.2 samples/s, 0.0291 MB/s"
  const ProcessResult r =
      RunTool("vxplay", {"--quiet", "--realtime", "--stop", "0.3", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const size_t at = At(r.out, "\nwall time ");
  double wall = 0, megabytes = 0, perSecond = 0;
  unsigned long long samples = 0;
  char unit[8] = {};
  char rate[32] = {};
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\nwall time %lf %7s %llu samples, %lf MB; %31s", &wall,
                        unit, &samples, &megabytes, rate),
            5)
      << r.out;
  const double seconds = std::string(unit) == "ms," ? wall / 1e3 : wall;
  EXPECT_GE(seconds, 0.1);
  perSecond = std::stod(rate);
  EXPECT_NEAR(perSecond, static_cast<double>(samples) / seconds,
              static_cast<double>(samples) / seconds * 0.006);
  // Three significant digits: 73.2, 100, 0.0291.
  std::string digits = rate;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  digits.erase(0, digits.find_first_not_of('0'));
  EXPECT_EQ(digits.size(), 3u) << rate;
  At(r.out, " samples/s, ");
  At(r.out, " MB/s\n");
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// Each seek of the running graph gets its own first-sample latency, counted
// from the seek's flush, and the summary shows the last segment.
TEST(VxplaySummary, EachReseekHasItsFirstSampleLatency) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool(
      "vxplay", {"--quiet", "--json", "--reseek", "0.5", "--reseek", "1", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  for (const json& pin : doc.at("pins")) {
    SCOPED_TRACE(pin.at("pin").get<std::string>());
    const json& latencies = pin.at("timing").at("first_sample_latency");
    ASSERT_EQ(latencies.size(), 3u) << latencies.dump();
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(latencies[i].at("after"), std::vector<std::string>({"run", "seek 1", "seek 2"})[i]);
      EXPECT_TRUE(latencies[i].at("ms").is_number()) << latencies.dump();
    }
    EXPECT_EQ(pin.at("timing").at("segment").at("start"), 10'000'000);
  }
}

}  // namespace
}  // namespace tool_test
