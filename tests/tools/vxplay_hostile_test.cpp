// The tools against hostile input and surroundings: a trace path that names
// the input, output that cannot be written, positions no stream can have,
// names with control sequences, frames bigger than the default buffers, a
// file cut short while it plays, a module that is not a file, SIGTERM.
// Each case says what the input was and what went wrong before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Quoted(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  return command;
}

// A tool with stdout sent to `stdoutPath` by the shell (a device such as
// /dev/full); stderr is kept.
ProcessResult RunToolInto(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& stdoutPath) {
  std::vector<std::string> argv = {ToolPath(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess({"sh", "-c", Quoted(argv) + "> " + stdoutPath}, TestMedia().dir.Path(),
                    {{"VX_REGISTRY=" + TestMedia().registry}});
}

// --trace at the input used to truncate it to 0 bytes: the trace was
// created before the file was loaded. Every way of naming the input is
// refused, the input keeps every byte, and a file that does not load leaves
// an existing trace as it was.
TEST(VxplayTraceSafety, ATracePathNamingTheInputIsRefusedAndTheInputKept) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string input = dir.File("self.mp4");
  fs::copy_file(TestMedia().avMp4, input);
  const std::string original = ReadFile(input);
  fs::create_symlink(input, dir.File("link.mp4"));
  fs::create_hard_link(input, dir.File("hard.mp4"));
  const std::string relative = "./" + fs::relative(input, fs::current_path()).string();
  for (const std::string& trace : {input, dir.File("link.mp4"), dir.File("hard.mp4"), relative}) {
    SCOPED_TRACE(trace);
    const ProcessResult r = RunTool("vxplay", {"--quiet", "--trace", trace, input});
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(input) == original) << "the input changed";
  }

  const std::string trace = dir.File("kept.jsonl");
  std::ofstream(trace) << "an earlier trace\n";
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--trace", trace, dir.File("none.mp4")});
  EXPECT_EQ(r.exitCode, 2) << Explain(r);
  EXPECT_EQ(ReadFile(trace), "an earlier trace\n");
}

// vxprobe and vxreg exited 0 with their report lost on a full device.
TEST(ToolOutput, AReportThatCannotBeWrittenFailsTheTool) {
  REQUIRE_MEDIA();
  struct Case {
    std::string tool;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"vxprobe", {TestMedia().avMp4}},
      {"vxprobe", {"--json", TestMedia().avMp4}},
      {"vxreg", {"list"}},
      {"vxreg", {"list", "--json"}},
      {"vxreg", {"export"}},
      {"vxreg", {"--help"}},
      {"vxplay", {"--help"}},
      {"vxprobe", {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.front());
    const ProcessResult ok = RunToolInto(c.tool, c.args, "/dev/null");
    EXPECT_EQ(ok.exitCode, 0) << Explain(ok);
    const ProcessResult full = RunToolInto(c.tool, c.args, "/dev/full");
    EXPECT_EQ(full.exitCode, 1) << Explain(full);
    EXPECT_NE(full.err.find(c.tool + ": writing to standard output failed: "), std::string::npos)
        << full.err;
  }
}

// --seek 1e300 was refused as "expected a position of 0 seconds or more",
// and --seek '' played from 0; inf is no number a user types.
TEST(VxplayPositions, EachBadPositionGetsItsOwnReasonAndEmptyNumbersAreRefused) {
  REQUIRE_MEDIA();
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--seek", "1e300"}, "--seek 1e+300: beyond the latest position a stream can have"},
      {{"--stop", "1e12"}, "--stop 1e+12: beyond the latest position a stream can have"},
      {{"--seek", "-1"}, "--seek -1: expected a position of 0 seconds or more"},
      {{"--seek", "inf"}, "--seek inf: not a number of seconds, such as 12.5\n"},
      {{"--seek", ""}, "--seek '': not a number of seconds, such as 12.5\n"},
      {{"--stop", " "}, "--stop ' ': not a number of seconds, such as 12.5\n"},
      {{"--rate", ""}, "--rate '': not a rate the filter plays: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = c.args;
    args.push_back(TestMedia().avMp4);
    const ProcessResult r = RunTool("vxplay", args);
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The largest position taken still plays (nothing is there: it ends at once).
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--seek", "9e11", TestMedia().avMp4});
  EXPECT_EQ(r.exitCode, 0) << Explain(r);
}

// A file name carrying an escape sequence reached the terminal raw. On a
// terminal it is shown escaped; into a pipe it stays byte for byte.
TEST(ToolOutput, FileNamesAreEscapedOnATerminalAndExactElsewhere) {
  REQUIRE_MEDIA();
  const std::string name = TestMedia().dir.File("a\x1b]0;owned\x07\x1b[2Jb\xff.mp4");
  const std::string shown = "a\\x1b]0;owned\\x07\\x1b[2Jb\\xff.mp4";
  for (const std::string tool : {"vxplay", "vxprobe", "vxreg"}) {
    SCOPED_TRACE(tool);
    const std::vector<std::string> args =
        tool == "vxreg" ? std::vector<std::string>{"register", name} : std::vector{name};
    const std::string command = Quoted({ToolPath(tool)}) + Quoted(args);
    const ProcessResult tty =
        RunProcess({"script", "-qfec", command, "/dev/null"}, TestMedia().dir.Path(),
                   {{"VX_REGISTRY=" + TestMedia().registry}});
    EXPECT_EQ(tty.exitCode, 2) << Explain(tty);
    EXPECT_NE(tty.out.find(shown), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find("\x1b]0;owned"), std::string::npos);
    EXPECT_EQ(tty.out.find("\x1b[2J"), std::string::npos);

    const ProcessResult piped = RunTool(tool, args);
    EXPECT_EQ(piped.exitCode, 2) << Explain(piped);
    EXPECT_NE(piped.err.find(name), std::string::npos) << piped.err;
  }
}

// Frames over 4 MiB (8K MJPEG, raw HD) arrived as empty samples and vxplay
// said "played to the end". Raw frames, whose size the reader knows, now
// play whole; a frame that still does not fit fails with exit 3 naming
// VFW_E_BUFFER_OVERFLOW, with no sample delivered empty.
TEST(VxplayLargeFrames, PlayWholeOrFailNamingTheCode) {
  REQUIRE_MEDIA();
  const std::string raw = TestMedia().dir.File("raw_1080p.avi");
  const std::string mjpeg = TestMedia().dir.File("mjpeg_4k.avi");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.12:size=1920x1080:rate=25", "-c:v",
                      "rawvideo", "-pix_fmt", "bgr24"},
                     raw, TestMedia().dir.Path()));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                      "color=c=gray:size=3840x2160:duration=0.08:rate=25,noise=alls=100:allf=t",
                      "-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj444p"},
                     mjpeg, TestMedia().dir.Path()));
  for (const std::string& file : {raw, mjpeg}) {
    SCOPED_TRACE(file);
    const ProbeReference ref = FfprobePackets(file);
    ASSERT_FALSE(ref.packets.empty());
    ASSERT_GT(ref.packets.front().size, 4 << 20) << "the fixture's frames must exceed 4 MiB";
    const ProcessResult r = RunTool("vxplay", {"--quiet", "--trace", "-", file});
    const std::vector<TraceEvent> samples = [&] {
      std::vector<TraceEvent> out;
      for (const TraceEvent& e : ParseTrace(r.out))
        if (e.event == "sample") out.push_back(e);
      return out;
    }();
    for (const TraceEvent& s : samples) {
      EXPECT_GT(s.line.at("bytes").get<int64_t>(), 0) << "an empty sample: " << s.line.dump();
    }
    if (file == raw) {
      ASSERT_EQ(r.exitCode, 0) << Explain(r);
    } else if (r.exitCode != 0) {
      // Whole, or not at all: a failure names the code.
      EXPECT_EQ(r.exitCode, 3) << Explain(r);
      EXPECT_NE(r.err.find(file + ": a stream failed: 0x8004020d VFW_E_BUFFER_OVERFLOW: "),
                std::string::npos)
          << r.err;
      continue;
    }
    ASSERT_EQ(samples.size(), ref.packets.size()) << Explain(r);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].line.at("bytes").get<int64_t>(), ref.packets[i].size) << i;
      EXPECT_EQ(samples[i].line.at("crc32").get<std::string>(), ref.packets[i].crc32) << i;
    }
  }
}

// A file cut short while it played read to its new end and passed as
// played to the end. Now the loss is named and vxplay exits 3.
TEST(VxplayShrinkingFile, ACutWhilePlayingEndsWithAMessageAndExit3) {
  REQUIRE_MEDIA();
  ASSERT_FALSE(LongMp4().empty());
  TempDir dir;
  const std::string file = dir.File("shrinking.mp4");
  fs::copy_file(LongMp4(), file);
  const auto size = fs::file_size(file);
  ProcessOptions options;
  options.env.push_back("VX_REGISTRY=" + TestMedia().registry);
  const std::string trace = dir.File("shrinking.jsonl");
  ChildProcess child(
      {ToolPath("vxplay"), "--realtime", "--quiet", "--stop", "1.5", "--trace", trace, file},
      options, dir.Path());
  // Cut once samples flow, however slowly the tool started.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (ReadFile(trace).find("\"event\":\"sample\"") == std::string::npos &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::resize_file(file, size / 2);
  const ProcessResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 3) << Explain(r);
  EXPECT_NE(r.err.find(file + ": the file shrank from " + std::to_string(size) + " to " +
                       std::to_string(size / 2) + " bytes while it played"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("0x800703ee ERROR_FILE_INVALID: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("played to the end"), std::string::npos) << r.out;
}

// A file cut inside a video packet: the video stream fails with the cut
// named (exit 3), and the audio pin still plays out every audio packet
// before the cut, flat out and in real time. It did not: the graph was
// stopped at the failure, wherever the audio pin had got to by then. The
// audio here is muxed a second ahead of the video, so in real time a
// second of it is still to play when the video fails.
TEST(VxplayCutFile, TheOtherPinPlaysOutEveryPacketBeforeTheCut) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string whole =
      CachedClip("flv1_mp3.flv",
                 {"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi",
                  "-i", "sine=frequency=440:duration=4:sample_rate=48000", "-c:v", "flv1", "-c:a",
                  "libmp3lame", "-shortest", "-audio_preload", "1000000", "-f", "flv"},
                 dir.Path());
  ASSERT_FALSE(whole.empty());
  const ProbeReference ref = FfprobePackets(whole);
  // The first video packet that ends past 60 % of the file, short of its
  // last bytes.
  const int64_t size = static_cast<int64_t>(fs::file_size(whole));
  const auto cutPacket = std::find_if(ref.packets.begin(), ref.packets.end(), [&](const Packet& p) {
    return p.codecType == "video" && p.pos + p.size > size * 6 / 10;
  });
  ASSERT_NE(cutPacket, ref.packets.end());
  ASSERT_GE(cutPacket->pos, 0);
  const int64_t cut = cutPacket->pos + cutPacket->size - 3;
  int64_t video = 0, audio = 0;
  for (const Packet& p : ref.packets) {
    if (p.pos >= cut) continue;
    if (p.codecType == "video") ++video;
    if (p.codecType == "audio") ++audio;
  }
  const std::string file = dir.File("cut.flv");
  std::ofstream(file, std::ios::binary) << ReadFile(whole).substr(0, static_cast<size_t>(cut));
  for (const bool realtime : {true, false, false}) {
    SCOPED_TRACE(realtime ? "in real time" : "flat out");
    std::vector<std::string> args = {"--quiet", "--json", file};
    if (realtime) args.insert(args.begin(), "--realtime");
    const ProcessResult r = RunTool("vxplay", args);
    ASSERT_EQ(r.exitCode, 3) << Explain(r);
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["error"]["name"], "ERROR_HANDLE_EOF") << r.out;
    ASSERT_EQ(summary["pins"].size(), 2u);
    EXPECT_EQ(summary["pins"][0]["samples"], video - 1) << r.out;  // the one cut is not
    EXPECT_EQ(summary["pins"][1]["samples"], audio) << r.out;
    EXPECT_EQ(summary["pins"][1]["ended"], "end of stream") << r.out;
  }
}

// A symbolic-link loop and a name over the system's limit were both E_FAIL;
// a name that is not valid UTF-8 could not be played at all.
TEST(VxplayNames, LoopsAndLongNamesHaveTheirOwnCodesAndByteNamesPlay) {
  REQUIRE_MEDIA();
  TempDir dir;
  fs::create_symlink(dir.File("loop-b"), dir.File("loop-a"));
  fs::create_symlink(dir.File("loop-a"), dir.File("loop-b"));
  const std::string longName = dir.File(std::string(300, 'n') + ".mp4");
  struct Case {
    std::string file;
    std::string code;
  };
  const Case cases[] = {
      {dir.File("loop-a"), "0x80070781 ERROR_CANT_RESOLVE_FILENAME: "},
      {longName, "0x800700ce ERROR_FILENAME_EXCED_RANGE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ProcessResult r = RunTool("vxplay", {"--quiet", c.file});
    EXPECT_EQ(r.exitCode, 2) << Explain(r);
    EXPECT_NE(r.err.find(c.file + ": " + c.code), std::string::npos) << r.err;
  }

  const std::string latin1 = dir.File("caf\xe9 \xff.mp4");
  fs::copy_file(TestMedia().avMp4, latin1);
  for (const std::string tool : {"vxplay", "vxprobe"}) {
    SCOPED_TRACE(tool);
    const ProcessResult r = RunTool(tool, {latin1});
    EXPECT_EQ(r.exitCode, 0) << Explain(r);
    // Into a pipe the name is given back byte for byte.
    EXPECT_NE(r.out.find(latin1), std::string::npos) << r.out;
  }
  const ProcessResult json = RunTool("vxplay", {"--quiet", "--json", latin1});
  EXPECT_EQ(json.exitCode, 0) << Explain(json);
  EXPECT_EQ(json::parse(json.out).at("result"), "complete");
}

// vxplay --module FIFO hung in dlopen, waiting for a writer.
TEST(VxplayModule, AModuleThatIsNotARegularFileIsRefusedAtOnce) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string fifo = dir.File("VXMFSourceReader.ax");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& module : {fifo, dir.Path().string()}) {
    SCOPED_TRACE(module);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const ProcessResult r = RunTool("vxplay", {"--module", module, TestMedia().avMp4}, options);
    EXPECT_EQ(r.exitCode, 2) << Explain(r);
    EXPECT_NE(r.err.find("cannot load module " + module + ": it is not a regular file"),
              std::string::npos)
        << r.err;
  }
}

// SIGTERM stops the graph and vxplay leaves at once with its summary.
TEST(VxplayInterrupt, SigtermStopsWithinASecondAndPrintsTheSummary) {
  REQUIRE_MEDIA();
  ASSERT_FALSE(LongMp4().empty());
  const std::string trace = TestMedia().dir.File("terminated.jsonl");
  ProcessOptions options;
  options.env.push_back("VX_REGISTRY=" + TestMedia().registry);
  ChildProcess child({ToolPath("vxplay"), "--realtime", "--trace", trace, LongMp4()}, options,
                     TestMedia().dir.Path());
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (ReadFile(trace).find("\"event\":\"sample\"") == std::string::npos &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto signalled = Clock::now();
  ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
  const ProcessResult r = child.Wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  EXPECT_EQ(r.exitCode, 143) << Explain(r);
  // Generous against a loaded machine; the wait itself is 50 ms steps.
  EXPECT_LT(seconds, 2.0);
  EXPECT_NE(r.out.find(": interrupted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wall time"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tool_test
