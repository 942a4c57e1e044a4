// Real files played through the filter from start to end: every pin
// delivers the packets ffprobe lists for its stream, in order, with their
// bytes, key flags and times; DV video is offered in the VIDEOINFOHEADER
// form with the file's frame size.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/e2e/e2e_clips.h"
#include "tests/e2e/e2e_graph.h"
#include "tests/support/filter_test_access.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// What one pin delivers of its stream when the graph plays the file from
// the start. The graph seeks every source to the current position (0) as it
// leaves the stopped state; the reader, standing at the start, delivers
// every packet from there:
//  - the video from its first packet;
//  - the audio from its first packet that ends at or after 0 (an encoder's
//    priming, which ends exactly at 0, among them), and the filter drops
//    none that ends before 0, as none comes;
//  - a pin ends before the first packet that starts after its stop, which
//    is the file's duration.
std::vector<ProbePacket> ExpectedFromStart(const std::vector<ProbePacket>& packets, bool audio,
                                           double duration) {
  std::vector<ProbePacket> out;
  for (const ProbePacket& p : packets) {
    if (p.hasTime && Hns(p.time) > Hns(duration)) break;
    if (audio && p.hasTime && Hns(p.time) + (p.hasDuration ? Hns(p.duration) : 0) < 0) continue;
    out.push_back(p);
  }
  return out;
}

class PlaybackTest : public E2eTest, public ::testing::WithParamInterface<Clip> {};

TEST_P(PlaybackTest, EachPinDeliversFfprobesPacketsThenEndsTheStream) {
  const Clip& clip = GetParam();
  const std::string path = ClipPath(clip);
  const ProbeResult probe = Probe(path);
  ASSERT_FALSE(probe.packets.empty());
  ASSERT_TRUE(probe.hasDuration);

  Playback play;
  ASSERT_EQ(play.Load(path), S_OK);
  EXPECT_EQ(VXSourceReaderTestAccess(play.Filter()).DVVideo(), clip.dv ? TRUE : FALSE);
  ASSERT_EQ(play.VideoPin() != nullptr, clip.videoIndex >= 0);
  ASSERT_EQ(play.AudioPin() != nullptr, clip.audioIndex >= 0);

  struct Stream {
    const char* name;
    VXSourcePin* pin;
    int index;
    bool audio;
    RecordingSink* sink = nullptr;
  };
  std::vector<Stream> streams;
  if (play.VideoPin()) streams.push_back({"VideoOut", play.VideoPin(), clip.videoIndex, false});
  if (play.AudioPin()) streams.push_back({"AudioOut", play.AudioPin(), clip.audioIndex, true});
  for (Stream& s : streams) ASSERT_EQ(play.AttachRecorder(s.pin, &s.sink), S_OK);

  ASSERT_EQ(play.Graph()->Run(), S_OK);
  EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);

  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    const std::vector<RecordedCall> calls = s.sink->Calls();
    ASSERT_GE(calls.size(), 2u);
    // One run, no flush: new segment, the samples, end-of-stream.
    ASSERT_EQ(calls.front().kind, RecordedCall::kNewSegment);
    EXPECT_EQ(calls.front().segmentStart, 0);
    EXPECT_NEAR(calls.front().segmentStop, Hns(probe.duration), kOneMs);
    EXPECT_EQ(calls.front().rate, 1.0);
    EXPECT_EQ(calls.back().kind, RecordedCall::kEndOfStream);
    const std::vector<RecordedCall> samples = SamplesOf(calls);
    EXPECT_EQ(samples.size() + 2, calls.size()) << "only samples between segment and end";

    const std::vector<ProbePacket> expected =
        ExpectedFromStart(probe.ForStream(s.index), s.audio, probe.duration);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      // The first sample of each pin, and no other, is a discontinuity.
      ExpectSampleIsPacket(samples[i], expected[i], 0.0, i == 0);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, PlaybackTest, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// Width and height of the file's first video stream, as ffprobe sees them.
std::pair<LONG, LONG> ProbedFrameSize(const std::string& path) {
  std::istringstream in(
      Capture("ffprobe -v error -select_streams v:0 -show_entries "
              "stream=width,height -of csv=p=0 '" +
              path + "'"));
  LONG width = 0;
  LONG height = 0;
  char comma = 0;
  in >> width >> comma >> height;
  return {width, height};
}

void ExpectDvVideoInfo(const AM_MEDIA_TYPE& mt, std::pair<LONG, LONG> size) {
  EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, MFVideoFormat_DVSD));
  ASSERT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
  ASSERT_EQ(mt.cbFormat, 88u);
  ASSERT_NE(mt.pbFormat, nullptr);
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt.pbFormat, sizeof(vih));
  EXPECT_EQ(vih.bmiHeader.biWidth, size.first);
  EXPECT_EQ(vih.bmiHeader.biHeight, size.second);
}

// DV decoders take the older VIDEOINFOHEADER form: the pin offers it, the
// connection carries it, and its frame size is the file's (PAL and NTSC).
TEST_F(E2eTest, DvVideoIsOfferedAsVideoInfoWithTheFilesFrameSize) {
  for (const Clip& clip : kClips) {
    if (!clip.dv) continue;
    SCOPED_TRACE(clip.name);
    const std::string path = ClipPath(clip);
    const std::pair<LONG, LONG> size = ProbedFrameSize(path);
    ASSERT_GT(size.first, 0);

    Playback play;
    ASSERT_EQ(play.Load(path), S_OK);
    EXPECT_EQ(VXSourceReaderTestAccess(play.Filter()).DVVideo(), TRUE);
    ASSERT_NE(play.VideoPin(), nullptr);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(static_cast<IPin*>(play.VideoPin())->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* offered = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
    ULONG fetched = 99;
    ASSERT_EQ(types->Next(1, &offered, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    ExpectDvVideoInfo(*offered, size);
    DeleteMediaType(offered);

    RecordingSink* sink = nullptr;
    ASSERT_EQ(play.AttachRecorder(play.VideoPin(), &sink), S_OK);
    AM_MEDIA_TYPE connected;
    ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&connected), S_OK);
    ExpectDvVideoInfo(connected, size);
    FreeMediaType(connected);
  }
}

}  // namespace
