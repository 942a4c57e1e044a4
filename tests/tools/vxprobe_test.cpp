// vxprobe run as a user runs it: what it reports for a file agrees with
// ffprobe's view of the same streams, DV shows the rewrite, and the
// allocator requests are the pins' fixed sizes.
#include <gtest/gtest.h>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

const json* FindPin(const json& doc, const std::string& name) {
  for (const json& pin : doc.at("pins"))
    if (pin.at("name") == name) return &pin;
  return nullptr;
}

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
    EXPECT_EQ(audio->at("allocator_request").at("buffers"), 1);
    EXPECT_EQ(audio->at("allocator_request").at("buffer_size"), 1048576);
  }
}

TEST(Vxprobe, DVVideoIsOfferedAsVideoInfoHeader) {
  REQUIRE_MEDIA();
  ASSERT_FALSE(DvAvi().empty()) << "ffmpeg could not make the DV clip";
  const ProcessResult r = RunTool("vxprobe", {"--json", DvAvi()});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const json doc = json::parse(r.out);
  const json* video = FindPin(doc, "VideoOut");
  ASSERT_TRUE(video) << doc.dump(2);
  const json& mt = video->at("media_type");
  EXPECT_EQ(mt.at("subtype").at("name"), "MEDIASUBTYPE_dvsd") << mt.dump(2);
  EXPECT_EQ(mt.at("format_type").at("name"), "FORMAT_VideoInfo");
  EXPECT_EQ(mt.at("format_bytes"), 88);
  EXPECT_TRUE(video->at("dv_rewrite").get<bool>());
  EXPECT_EQ(mt.at("video").at("width"), 720);
  EXPECT_EQ(std::abs(mt.at("video").at("height").get<int>()), 576);
  // VIDEOINFOHEADER carries no aspect ratio.
  EXPECT_TRUE(mt.at("video").at("aspect").is_null());

  const json* audio = FindPin(doc, "AudioOut");
  ASSERT_TRUE(audio);
  EXPECT_FALSE(audio->at("dv_rewrite").get<bool>());
  EXPECT_EQ(audio->at("media_type").at("audio").at("format_tag_name"), "WAVE_FORMAT_PCM");
  EXPECT_EQ(audio->at("media_type").at("audio").at("bits_per_sample"), 16);
}

TEST(Vxprobe, TextReportNamesEveryPinAndItsType) {
  REQUIRE_MEDIA();
  const ProcessResult r = RunTool("vxprobe", {TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  for (const char* text :
       {"pin VideoOut", "pin AudioOut", "MEDIATYPE_Video {73646976-", "MEDIATYPE_Audio {73647561-",
        "frame size     320x240", "sample rate    44100 Hz", "allocator      2 x 4194304 bytes",
        "allocator      1 x 1048576 bytes", "DV rewrite     no"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
}  // namespace tool_test
