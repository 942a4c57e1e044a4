// vxprobe run as a user runs it: what it reports for a file agrees with
// ffprobe's view of the same streams, DV shows the rewrite, and the
// allocator requests are the pins' fixed sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

// The result points into doc, so doc must outlive it and stay unchanged while it is used. A pin
// that is not there gives nullptr, but a report without "pins", or a pin without "name", makes
// at() throw and fails the test that way.
const json* FindPin(const json& doc, const std::string& name) {
  for (const json& pin : doc.at("pins"))
    if (pin.at("name") == name) return &pin;
  return nullptr;
}

// Gives the first stream of the kind in ffprobe's order, which is the one the filter serves when a
// file has several. value() with an empty default passes over an entry without codec_type, where
// at() would throw. The pointer is into streams and lives as long as it does.
const json* FindStream(const json& streams, const std::string& codecType) {
  for (const json& s : streams)
    if (s.value("codec_type", "") == codecType) return &s;
  return nullptr;
}

TEST(Vxprobe, ReportAgreesWithFfprobeForEachPin) {
  REQUIRE_MEDIA();
  for (const std::string& file : {TestMedia().avMp4, TestMedia().avMkv}) {
    SCOPED_TRACE(file);
    const ProcessResult r = RunTool("vxprobe", {"--json", file});
    ASSERT_EQ(r.exitCode, 0) << Explain(r);
    const json doc = json::parse(r.out);
    const ProbeReference ref = FfprobePackets(file);

    EXPECT_EQ(doc.at("file"), file);
    EXPECT_NEAR(doc.at("duration_seconds").get<double>(), ref.duration, 0.05);
    EXPECT_EQ(doc.at("duration").get<int64_t>(),
              static_cast<int64_t>(std::llround(doc.at("duration_seconds").get<double>() * 1e7)));
    const json& seeking = doc.at("seeking");
    EXPECT_TRUE(seeking.at("capabilities").get<uint32_t>() & 0x1) << seeking.dump();
    EXPECT_NE(seeking.at("flags").dump().find("CanSeekAbsolute"), std::string::npos);

    const json* video = FindPin(doc, "VideoOut");
    const json* audio = FindPin(doc, "AudioOut");
    ASSERT_TRUE(video && audio) << doc.dump(2);
    const json* videoStream = FindStream(ref.streams, "video");
    const json* audioStream = FindStream(ref.streams, "audio");
    ASSERT_TRUE(videoStream && audioStream);

    const json& vt = video->at("media_type");
    EXPECT_EQ(vt.at("major_type").at("name"), "MEDIATYPE_Video");
    EXPECT_EQ(vt.at("major_type").at("guid"), "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_NE(vt.at("subtype").at("name"), "unknown") << vt.dump();
    ASSERT_TRUE(vt.contains("video")) << vt.dump(2);
    EXPECT_EQ(vt.at("video").at("width"), videoStream->at("width"));
    EXPECT_EQ(std::abs(vt.at("video").at("height").get<int>()),
              videoStream->at("height").get<int>());
    if (!vt.at("video").at("frame_rate").is_null()) {
      EXPECT_NEAR(vt.at("video").at("frame_rate").get<double>(), 25.0, 0.01);
    }
    EXPECT_FALSE(video->at("dv_rewrite").get<bool>());
    EXPECT_EQ(video->at("allocator_request").at("buffers"), 2);
    EXPECT_EQ(video->at("allocator_request").at("buffer_size"), 4194304);

    const json& at = audio->at("media_type");
    EXPECT_EQ(at.at("major_type").at("name"), "MEDIATYPE_Audio");
    EXPECT_EQ(at.at("format_type").at("name"), "FORMAT_WaveFormatEx");
    ASSERT_TRUE(at.contains("audio")) << at.dump(2);
    EXPECT_EQ(at.at("audio").at("channels"), audioStream->at("channels"));
    EXPECT_EQ(std::to_string(at.at("audio").at("samples_per_second").get<int>()),
              audioStream->at("sample_rate").get<std::string>());
    // AAC is 16 bits whatever the container says (Matroska records 32,
    // the encoder's float input); MP3 carries no sample size either.
    if (audioStream->at("codec_name") == "aac") {
      EXPECT_EQ(at.at("audio").at("bits_per_sample"), 16);
    }
    EXPECT_EQ(audio->at("allocator_request").at("buffers"), 1);
    EXPECT_EQ(audio->at("allocator_request").at("buffer_size"), 1048576);
  }
}

TEST(Vxprobe, DVVideoIsOfferedAsVideoInfoHeader) {
  REQUIRE_MEDIA();
  // An empty path stands for a clip that could not be made. Stopping here shows that cause instead
  // of a puzzling failure of the tool on an empty name.
  ASSERT_FALSE(DvAvi().empty()) << "ffmpeg could not make the DV clip";
  const ProcessResult r = RunTool("vxprobe", {"--json", DvAvi()});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  const json* video = FindPin(doc, "VideoOut");
  ASSERT_TRUE(video) << doc.dump(2);
  const json& mt = video->at("media_type");
  EXPECT_EQ(mt.at("subtype").at("name"), "MEDIASUBTYPE_dvsd") << mt.dump(2);
  EXPECT_EQ(mt.at("format_type").at("name"), "FORMAT_VideoInfo");
  // Exactly a VIDEOINFOHEADER with nothing after it: two RECTs (32), two DWORDs (8), the frame
  // time (8) and a BITMAPINFOHEADER (40) make 88 bytes.
  EXPECT_EQ(mt.at("format_bytes"), 88);
  EXPECT_TRUE(video->at("dv_rewrite").get<bool>());
  // 720x576 is the frame of 625-line (PAL) DV, so a clip made in the 525-line format would fail
  // here.
  EXPECT_EQ(mt.at("video").at("width"), 720);
  EXPECT_EQ(std::abs(mt.at("video").at("height").get<int>()), 576);
  // VIDEOINFOHEADER carries no aspect ratio.
  EXPECT_TRUE(mt.at("video").at("aspect").is_null());

  const json* audio = FindPin(doc, "AudioOut");
  ASSERT_TRUE(audio);
  // The rewrite is reported for each pin separately: in the same file it is true for video and
  // false for audio.
  EXPECT_FALSE(audio->at("dv_rewrite").get<bool>());
  EXPECT_EQ(audio->at("media_type").at("audio").at("format_tag_name"), "WAVE_FORMAT_PCM");
  EXPECT_EQ(audio->at("media_type").at("audio").at("bits_per_sample"), 16);
}

TEST(Vxprobe, TextReportNamesEveryPinAndItsType) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxprobe", {TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  // The strings hold the padding between label and value, so changing the width of the label
  // column breaks them. Each is searched for on its own in the whole output; neither their order
  // nor the pin they stand under is checked.
  for (const char* text :
       {"pin VideoOut", "pin AudioOut", "MEDIATYPE_Video {73646976-", "MEDIATYPE_Audio {73647561-",
        "frame size     320x240", "sample rate    44100 Hz", "allocator      2 x 4194304 bytes",
        "allocator      1 x 1048576 bytes", "DV rewrite     no"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// A Matroska file with a video and two audio tracks (the second in another
// language and not the default) and a subtitle track: every stream is
// listed as ffprobe lists it, the first of each kind feeds its pin, and the
// others say why they feed none.
TEST(Vxprobe, ListsEveryStreamAndWhichOneFeedsEachPin) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().dir.File("two-audio.mkv");
  const std::string srt = TestMedia().dir.File("two-audio.srt");
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  ASSERT_TRUE(Ffmpeg({"-f",
                      "lavfi",
                      "-i",
                      "testsrc=duration=2:size=160x120:rate=25",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=2",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=880:duration=2",
                      "-i",
                      srt,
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
                      "-c:a:0",
                      "aac",
                      "-c:a:1",
                      "libvorbis",
                      "-c:s",
                      "srt",
                      "-metadata:s:a:0",
                      "language=eng",
                      "-metadata:s:a:1",
                      "language=fre",
                      "-disposition:a:0",
                      "default",
                      "-disposition:a:1",
                      "0"},
                     file, TestMedia().dir.Path()));
  const ProcessResult r = RunTool("vxprobe", {"--json", file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  const ProcessResult probe =
      RunProcess({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", file},
                 TestMedia().dir.Path());
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const json ref = json::parse(probe.out);

  EXPECT_EQ(doc.at("container").at("name"), ref.at("format").at("format_name"));
  EXPECT_EQ(doc.at("container").at("bit_rate").get<int64_t>(),
            std::stoll(ref.at("format").at("bit_rate").get<std::string>()));
  EXPECT_EQ(doc.at("container").at("duration_estimated"), false);
  const json& streams = doc.at("streams");
  ASSERT_EQ(streams.size(), ref.at("streams").size());
  ASSERT_EQ(streams.size(), 4u);
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    const json& s = streams[i];
    const json& f = ref.at("streams")[i];
    EXPECT_EQ(s.at("index"), f.at("index"));
    EXPECT_EQ(s.at("kind"), f.at("codec_type"));
    EXPECT_EQ(s.at("codec"), f.at("codec_name"));
    if (f.contains("profile")) {
      EXPECT_EQ(s.at("profile"), f.at("profile"));
    }
    const json tags = f.value("tags", json::object());
    if (tags.contains("language")) {
      EXPECT_EQ(s.at("language"), tags.at("language"));
    } else {
      EXPECT_TRUE(s.at("language").is_null());
    }
    EXPECT_EQ(s.at("default"), f.at("disposition").at("default") == 1);
  }
  EXPECT_EQ(streams[0].at("pin"), "VideoOut");
  EXPECT_EQ(streams[1].at("pin"), "AudioOut");
  EXPECT_EQ(streams[1].at("language"), "eng");
  EXPECT_EQ(streams[1].at("default"), true);
  EXPECT_TRUE(streams[2].at("pin").is_null());
  EXPECT_EQ(streams[2].at("codec"), "vorbis");
  EXPECT_EQ(streams[2].at("language"), "fre");
  EXPECT_EQ(streams[2].at("default"), false);
  EXPECT_NE(streams[2]
                .at("not_served_because")
                .get<std::string>()
                .find("one audio stream at a time, #1; vxplay --audio-stream 2 plays this one"),
            std::string::npos);
  EXPECT_TRUE(streams[3].at("pin").is_null());
  EXPECT_NE(streams[3].at("not_served_because").get<std::string>().find("video and audio only"),
            std::string::npos);
  // Matroska gives each stream's duration as a tag.
  EXPECT_NEAR(streams[1].at("duration").get<double>() / 1e7, 2.0, 0.05);
  EXPECT_EQ(FindPin(doc, "VideoOut")->at("stream"), 0);
  EXPECT_EQ(FindPin(doc, "AudioOut")->at("stream"), 1);
  EXPECT_EQ(doc.at("seeking").at("quick"), true);

  const ProcessResult text = RunTool("vxprobe", {file});
  ASSERT_EQ(text.exitCode, 0) << Explain(text);
  for (const char* line : {"container        matroska,webm (Matroska / WebM)\n",
                           "stream #2        audio, vorbis, 44100 Hz, 1 ch\n",
                           "  language       fre\n", "  language       eng, default\n",
                           "  feeds          no pin: the filter serves one audio stream at a "
                           "time, #1; vxplay --audio-stream 2 plays this one\n",
                           "pin AudioOut (id 2), from stream #1: aac (LC)\n",
                           "seeking speed    quick: the filter moves the reader on every seek"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
}

// The format block on request: the bytes of the offered type's pbFormat, as
// many as format_bytes says.
TEST(Vxprobe, HexShowsEachPinsFormatBlock) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxprobe", {"--json", "--hex", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  for (const json& pin : doc.at("pins")) {
    SCOPED_TRACE(pin.at("name").get<std::string>());
    const json& type = pin.at("media_type");
    const std::string hex = type.at("format_block");
    EXPECT_EQ(hex.size(), 2 * type.at("format_bytes").get<size_t>());
    EXPECT_TRUE(IsLowerHex(hex, hex.size()));
  }
  // Without --hex there is none.
  const json plain = json::parse(RunTool("vxprobe", {"--json", TestMedia().avMp4}).out);
  EXPECT_FALSE(plain.at("pins")[0].at("media_type").contains("format_block"));

  // The text report gives the same bytes, 16 a row, each row led by the
  // offset of its first byte: "    0010  a0 76 ... (8 bytes)  ac e4 ...".
  const ProcessResult text = RunTool("vxprobe", {"--hex", TestMedia().avMp4});
  ASSERT_EQ(text.exitCode, 0) << Explain(text);
  for (const json& pin : doc.at("pins")) {
    const std::string name = pin.at("name");
    SCOPED_TRACE(name);
    const std::string hex = pin.at("media_type").at("format_block");
    const size_t bytes = hex.size() / 2;
    const std::string head = "  format block   " + std::to_string(bytes) + " bytes\n";
    const size_t at = text.out.find(head, text.out.find("pin " + name));
    ASSERT_NE(at, std::string::npos) << text.out;
    std::istringstream rows(text.out.substr(at + head.size()));
    std::string shown;
    for (size_t offset = 0; offset < bytes; offset += 16) {
      std::string row;
      ASSERT_TRUE(std::getline(rows, row));
      char expected[32];
      std::snprintf(expected, sizeof expected, "    %04zx  ", offset);
      ASSERT_EQ(row.rfind(expected, 0), 0u) << row;
      const std::string data = row.substr(10);
      const size_t count = std::min<size_t>(16, bytes - offset);
      // Two digits a byte, a space between, two after the eighth.
      ASSERT_EQ(data.size(), count * 3 - 1 + (count > 8 ? 1 : 0)) << row;
      for (size_t i = 0; i < count; ++i) shown += data.substr(i * 3 + (i >= 8 ? 1 : 0), 2);
    }
    EXPECT_EQ(shown, hex);
  }
}

// A start a little before zero ("-0.000 s" as it was) shows as zero; the
// MPEG-TS copy starts a stream some 100 ns before the file.
TEST(Vxprobe, AStartJustBeforeZeroIsShownAsZero) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().dir.File("just-before-zero.ts");
  ASSERT_TRUE(Ffmpeg({"-i", TestMedia().avMp4, "-c", "copy", "-output_ts_offset", "-0.0003",
                      "-avoid_negative_ts", "disabled"},
                     file, TestMedia().dir.Path()));
  const json doc = json::parse(RunTool("vxprobe", {"--json", file}).out);
  bool justBeforeZero = false;
  for (const json& stream : doc.at("streams")) {
    const json& start = stream.at("start_time");
    if (start.is_number() && start.get<int64_t>() < 0 && start.get<int64_t>() > -5000)
      justBeforeZero = true;
  }
  ASSERT_TRUE(justBeforeZero) << doc.dump(2);
  const ProcessResult r = RunTool("vxprobe", {file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_EQ(r.out.find("-0.000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  start          0.000 s\n"), std::string::npos) << r.out;
}

// A still picture has no duration; the report says so and that the pins'
// CanGetDuration is only their fixed capability set, not a duration.
TEST(Vxprobe, AStillPictureHasNoDurationAndSaysWhy) {
  REQUIRE_MEDIA();
  const std::string file = TestMedia().dir.File("pic.png");
  // testsrc without a duration never ends by itself; the limit of one frame makes ffmpeg stop and
  // the file a single picture.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1"}, file,
                     TestMedia().dir.Path()));
  const ProcessResult r = RunTool("vxprobe", {file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_NE(r.out.find("duration         unknown: the file gives none"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("CanGetDuration (the pins' fixed set: this file has no duration to give)"),
            std::string::npos)
      << r.out;
  const json doc = json::parse(RunTool("vxprobe", {"--json", file}).out);
  // Null rather than 0, so that an unknown duration cannot be taken for a length of zero.
  EXPECT_TRUE(doc.at("duration").is_null());
  EXPECT_EQ(doc.at("streams").size(), 1u);
  EXPECT_EQ(doc.at("streams")[0].at("codec"), "png");
}

// The duration is called exact only where it is known to be the file's:
// libavformat read it off the timestamps (a transport stream) and no
// stream runs past it. An MP4 movie header's figure is as the header states
// it; a 10 s MP4 whose movie header says 1 s has the duration its streams'
// headers give, 10 s, never called exact.
TEST(Vxprobe, TheDurationIsExactOnlyWhereItIsTheFiles) {
  REQUIRE_MEDIA();
  const fs::path& dir = TestMedia().dir.Path();
  const std::string ts = TestMedia().dir.File("exact.ts");
  ASSERT_TRUE(Ffmpeg(ClipArgs(TestMedia().h264, 2, "160x120"), ts, dir));
  const std::string longer = TestMedia().dir.File("ten_seconds.mp4");
  ASSERT_TRUE(Ffmpeg(ClipArgs(TestMedia().h264, 10, "160x120"), longer, dir));
  // The movie header's duration (after version, flags, two times and the
  // time scale) set to one time scale's worth: 1 s.
  std::string bytes = ReadFile(longer);
  const size_t mvhd = bytes.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  const std::string scale = bytes.substr(mvhd + 16, 4);
  bytes.replace(mvhd + 20, 4, scale);
  const std::string shortHeader = TestMedia().dir.File("short_header.mp4");
  std::ofstream(shortHeader, std::ios::binary) << bytes;

  const struct {
    const char* what;
    std::string file;
    bool exact;
    const char* says;
  } kRows[] = {
      // libavformat's estimate leaves out the last frame's duration; the
      // reader reads the last packets at the open.
      {"transport stream", ts, true,
       ", exact: where its packets end, read at the open (the timestamps near the end gave "},
      {"MP4", TestMedia().avMp4, false, ", as the stream headers state it"},
      // The duration is the streams' (10 s), as their headers state it;
      // still not exact.
      {"MP4 whose movie header is short", shortHeader, false,
       "10.000 s (100000000), as the stream headers state it"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const ProcessResult text = RunTool("vxprobe", {row.file});
    ASSERT_EQ(text.exitCode, 0) << Explain(text);
    const size_t line = text.out.find("\nduration ");
    ASSERT_NE(line, std::string::npos) << text.out;
    const std::string durationLine =
        text.out.substr(line + 1, text.out.find('\n', line + 1) - line);
    EXPECT_NE(durationLine.find(row.says), std::string::npos) << durationLine;
    EXPECT_EQ(durationLine.find("exact") != std::string::npos, row.exact) << durationLine;
    const ProcessResult j = RunTool("vxprobe", {"--json", row.file});
    ASSERT_EQ(j.exitCode, 0) << Explain(j);
    EXPECT_EQ(json::parse(j.out).at("duration_exact"), row.exact);
  }
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// libavformat keeps its own lines ("[mov,mp4,...] moov atom not found") off
// the host's stderr; VX_LAVF_LOG brings them back for debugging, and a
// level it does not know is said once.
TEST(LavfLog, SilentByDefaultAndOnStderrAtTheLevelAsked) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string cut = dir.File("cut.mp4");
  // The clip is shared with the other tests, so a copy is cut short, not the original.
  fs::copy_file(TestMedia().avMp4, cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);  // the moov atom was at the end
  // "loud" is the unknown level: it draws the complaint but brings no libavformat lines, so the
  // log stays as silent as when the variable is unset.
  struct Case {
    const char* setting;  // nullptr: unset
    bool libavLines;
    bool levelComplaint;
  } cases[] = {
      {nullptr, false, false}, {"quiet", false, false}, {"error", true, false},
      {"debug", true, false},  {"loud", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ProcessOptions options;
    if (c.setting) options.env.push_back(std::string("VX_LAVF_LOG=") + c.setting);
    const ProcessResult r = RunTool("vxprobe", {cut}, options);
    // The failure is the same at every level: the exit code stays 2 and the tool's own line, with
    // the path and an error code, is still there. The setting only changes what is printed beside
    // it.
    EXPECT_EQ(r.exitCode, 2) << Explain(r);
    EXPECT_NE(r.err.find(cut + ": 0x"), std::string::npos) << r.err;
    // Comparing the search result with the expected flag checks both ways: the line must appear
    // where it was asked for and be absent where it was not.
    EXPECT_EQ(r.err.find("moov atom not found") != std::string::npos, c.libavLines) << r.err;
    EXPECT_EQ(r.err.find("VX_LAVF_LOG=loud: not a level") != std::string::npos, c.levelComplaint)
        << r.err;
    if (!c.libavLines && !c.levelComplaint) {
      // One line: the tool's own.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// A directory, an empty file and a file with nothing to play each say so,
// by a code of their own and its sentence.
TEST(VxprobeErrors, EachCauseNamedByItsOwnCode) {
  REQUIRE_MEDIA();
  TempDir dir;
  // The directory carries a media file's extension, so the name alone cannot tell the tool what it
  // is.
  fs::create_directory(dir.File("folder.mp4"));
  { std::ofstream(dir.File("empty.mp4")); }
  { std::ofstream(dir.File("words.srt")) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"; }
  // Converting only a subtitle file gives a valid Matroska file without video or audio, so the
  // file opens and the error must come from its having nothing to play. -nostdin keeps ffmpeg from
  // reading the test's input.
  const ProcessResult made = RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("words.srt"), dir.File("subtitles.mkv")},
      dir.Path());
  ASSERT_EQ(made.exitCode, 0) << Explain(made);
  // The message holds the code, its symbolic name and the sentence. The first two codes wrap Win32
  // errors: 0x8007 in the upper half, the error number in the lower, so 0x80070026 is error 38,
  // ERROR_HANDLE_EOF.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {dir.File("folder.mp4"),
       "0x80070150 ERROR_DIRECTORY_NOT_SUPPORTED: the name is a directory, not a media file"},
      {dir.File("empty.mp4"),
       "0x80070026 ERROR_HANDLE_EOF: the file ends before its media data does (it is empty or cut "
       "short)"},
      {dir.File("subtitles.mkv"),
       "0xc00d3e9c MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED: the file has no video or audio stream "
       "to play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ProcessResult r = RunTool("vxprobe", {c.file});
    EXPECT_EQ(r.exitCode, 2) << Explain(r);
    // The path must come back just as it was given, directly before the code, so rewording any
    // part of the message means changing the table above.
    EXPECT_NE(r.err.find(c.file + ": " + c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// A 10 s MP4 whose movie header says 1 s: its tracks run the whole 10 s,
// and vxprobe's duration (the filter's) is theirs, as ffprobe's streams say.
TEST(VxprobeDuration, TheStreamsDurationWhereTheyRunLongerThanTheHeader) {
  REQUIRE_MEDIA();
  const fs::path& dir = TestMedia().dir.Path();
  const std::string longer = TestMedia().dir.File("ten_seconds_for_duration.mp4");
  ASSERT_TRUE(Ffmpeg(ClipArgs(TestMedia().h264, 10, "160x120"), longer, dir));
  // The movie header's duration (after version, flags, two times and the
  // time scale) set to one time scale's worth: 1 s.
  std::string bytes = ReadFile(longer);
  const size_t mvhd = bytes.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  bytes.replace(mvhd + 20, 4, bytes.substr(mvhd + 16, 4));
  const std::string file = TestMedia().dir.File("short_movie_header.mp4");
  std::ofstream(file, std::ios::binary) << bytes;

  const ProcessResult probe = RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of", "json", file}, dir);
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  double streamsEnd = 0;
  const json streams = json::parse(probe.out).at("streams");
  for (const json& s : streams) {
    streamsEnd = std::max(streamsEnd, std::stod(s.at("duration").get<std::string>()));
  }
  ASSERT_GT(streamsEnd, 9.9) << probe.out;
  const ProcessResult r = RunTool("vxprobe", {"--json", file});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  ASSERT_TRUE(doc.at("duration").is_number()) << doc.dump(2);
  EXPECT_NEAR(doc.at("duration").get<double>() / 1e7, streamsEnd, 0.001);
}

}  // namespace
}  // namespace tool_test
