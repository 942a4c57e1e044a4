// vxplay's choice of streams on a Matroska file with three audio tracks:
// --video-stream / --audio-stream before the run and --switch-audio-at while
// it plays, each held against the file's packets by --check, and the usage
// errors named in vxplay's own words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

// Video #0, audio #1 (German, "Commentary"), #2 (English, default), #3
// (French); 3 s each.
const std::string& ThreeAudioMkv() {
  // A function-local static runs this lambda once, on the first call, so ffmpeg makes the clip a
  // single time and the tests after that share the same path.
  static const std::string path = [] {
    const std::string file = TestMedia().dir.File("three-audio.mkv");
    // The -map options fix the stream numbers the tests rely on: input 0 becomes stream #0, inputs
    // 1 to 3 become #1 to #3. The a:N specifiers count audio tracks only, so s:a:0 is stream #1
    // and a:1 is stream #2. Each track has its own tone (300, 500 and 700 Hz), so the packets of
    // one cannot pass for those of another.
    const bool made = Ffmpeg({"-f",
                              "lavfi",
                              "-i",
                              "testsrc=duration=3:size=160x120:rate=25",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=300:duration=3",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=500:duration=3",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=700:duration=3",
                              "-map",
                              "0",
                              "-map",
                              "1",
                              "-map",
                              "2",
                              "-map",
                              "3",
                              "-c:v",
                              "mpeg4",
                              "-g",
                              "12",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "64k",
                              "-metadata:s:a:0",
                              "language=ger",
                              "-metadata:s:a:0",
                              "title=Commentary",
                              "-metadata:s:a:1",
                              "language=eng",
                              "-metadata:s:a:2",
                              "language=fre",
                              "-disposition:a:0",
                              "0",
                              "-disposition:a:1",
                              "default",
                              "-disposition:a:2",
                              "0"},
                             file, TestMedia().dir.Path());
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a lambda returning a
    // string cannot do. The path is handed out even when ffmpeg failed.
    EXPECT_TRUE(made);
    return file;
  }();
  return path;
}

// Without --audio-stream the cases expect the play to begin on #1, although #2 carries the default
// flag.
TEST(VxplayStreams, ChosenAndSwitchedStreamsDeliverTheFilesPackets) {
  REQUIRE_MEDIA();
  const struct {
    std::vector<std::string> args;
    std::string audio;  // the --check line of AudioOut, up to its count
  } kCases[] = {
      {{"--audio-stream", "2"}, "check: AudioOut matches stream #2: "},
      {{"--video-stream", "0", "--audio-stream", "3"}, "check: AudioOut matches stream #3: "},
      {{"--switch-audio-at", "0.5:2"}, "check: AudioOut matches stream #1 then stream #2 from "},
      {{"--audio-stream", "2", "--switch-audio-at", "1.5:3"},
       "check: AudioOut matches stream #2 then stream #3 from "},
      // To the stream served already: nothing to switch.
      {{"--switch-audio-at", "1:1"}, "check: AudioOut matches stream #1: "},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"--quiet", "--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(ThreeAudioMkv());
    SCOPED_TRACE(c.audio);
    const ProcessResult r = RunTool("vxplay", args);
    EXPECT_EQ(r.exitCode, 0) << Explain(r);
    // Video is held to stream #0 in every case, so a change of audio track must leave its delivery
    // whole.
    EXPECT_NE(r.out.find("check: VideoOut matches stream #0: "), std::string::npos) << r.out;
    // The text stops right after the part that tells the cases apart. For 1:1 it ends in "#1: ",
    // which a line reading "#1 then stream #2 from " does not contain, so an unwanted switch would
    // fail here.
    EXPECT_NE(r.out.find(c.audio), std::string::npos) << r.out;
  }
}

TEST(VxplayStreams, TheTraceMarksTheSwitchBeforeItsFlushAndNewSegment) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--no-video", "--switch-audio-at", "1:3",
                                             "--trace", "-", ThreeAudioMkv()});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  // The match is on raw text, so key order and spacing count: the switch line opens with "event",
  // the pin's flush line with "pin".
  const size_t mark = r.out.find("{\"event\":\"switch\",\"pin\":\"AudioOut\",\"stream\":3}");
  ASSERT_NE(mark, std::string::npos) << r.out;
  // Each search starts where the one before it matched, which is what proves the order switch,
  // flush, segment. If the flush is missing, find starting from npos gives npos again, so both
  // expectations below fail.
  const size_t flush = r.out.find("{\"pin\":\"AudioOut\",\"event\":\"begin_flush\"}", mark);
  const size_t segment = r.out.find("\"event\":\"segment\"", flush);
  EXPECT_NE(flush, std::string::npos) << r.out;
  EXPECT_NE(segment, std::string::npos) << r.out;
  // One flush, the switch's.
  EXPECT_EQ(r.out.find("begin_flush"), r.out.find("begin_flush", mark)) << r.out;
}

// Stream #0 exists but is video, so 1:0 is refused as an audio stream. The 30:2 case is well
// formed, but the clip lasts 3 s, so the position is never reached; it too must exit with 1.
TEST(VxplayStreams, StreamsThatAreNotThereAreNamedWithTheOnesThatAre) {
  REQUIRE_MEDIA();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{"--audio-stream", "7"},
       "vxplay: --audio-stream 7: the file has no audio stream #7 (its audio streams: 1, 2, 3)"},
      {{"--video-stream", "2"},
       "vxplay: --video-stream 2: the file has no video stream #2 (its video streams: 0)"},
      {{"--switch-audio-at", "1:0"},
       "vxplay: --switch-audio-at 1:0: the file has no audio stream #0"},
      {{"--switch-audio-at", "1"}, "vxplay: --switch-audio-at 1: expected SECONDS:STREAM"},
      {{"--switch-audio-at", "x:2"},
       "vxplay: --switch-audio-at x:2: expected a position of 0 seconds or more"},
      {{"--switch-audio-at", "1:two"},
       "vxplay: --switch-audio-at 1:two: expected a stream number after the colon"},
      {{"--switch-audio-at", "1:2", "--reseek", "2"},
       "vxplay: --switch-audio-at needs AudioOut connected and no --reseek"},
      {{"--switch-audio-at", "1:2", "--no-audio"},
       "vxplay: --switch-audio-at needs AudioOut connected and no --reseek"},
      {{"--switch-audio-at", "30:2"},
       "vxplay: --switch-audio-at 30:2: the audio ended before it reached that position"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The file goes last, after the case's own options.
    args.push_back(ThreeAudioMkv());
    SCOPED_TRACE(c.message);
    const ProcessResult r = RunTool("vxplay", args);
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    // rfind with position 0 can match only at the very start, so this tests that stderr begins
    // with the message. More may follow it, which lets a case give just the opening words.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace tool_test
