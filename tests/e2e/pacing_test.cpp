// The two pins' workers paced by stream time, on a four-minute file played
// with no clock: with both pins connected the file is read once (the
// lagging stream's queue never passes the reader's bound, so no stream
// reads the file again), files with one stream play as before, and a pin
// whose renderer holds its samples does not keep the other from its end.
// Without the pacing the video runs ahead of the audio and the file is read
// about one and a half times.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "tests/e2e/e2e_graph.h"
#include "tests/support/filter_test_access.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// Ten seconds of small MPEG-4 video and AAC, looped to four minutes without
// encoding again (8 MB, made in a second or two); and its streams alone.
std::string BothStreams() {
  const std::string clip =
      Fixture("pacing_clip.mp4",
              "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
              "-t 10 -c:v mpeg4 -b:v 400k -c:a aac -b:a 64k");
  return Fixture("pacing_four_minutes.mp4", "-stream_loop 23 -i '" + clip + "' -c copy");
}
std::string VideoOnly() {
  return Fixture("pacing_video_only.mp4", "-i '" + BothStreams() + "' -an -c copy");
}
std::string AudioOnly() {
  return Fixture("pacing_audio_only.m4a", "-i '" + BothStreams() + "' -vn -c copy");
}

// What a pin delivers of its stream played from the start (as the playback
// tests count it): every packet up to the file's duration, audio that ends
// before 0 dropped.
struct Expected {
  uint64_t samples = 0;
  uint64_t bytes = 0;
};
Expected ExpectedFromStart(const std::vector<ProbePacket>& packets, bool audio, double duration) {
  Expected out;
  for (const ProbePacket& p : packets) {
    if (p.hasTime && Hns(p.time) > Hns(duration)) break;
    if (audio && p.hasTime && Hns(p.time) + (p.hasDuration ? Hns(p.duration) : 0) < 0) continue;
    ++out.samples;
    out.bytes += static_cast<uint64_t>(p.size);
  }
  return out;
}

VxLavfReaderStats ReaderStats(VXSourceReader* filter) {
  VxLavfReaderStats stats{};
  EXPECT_EQ(VxGetLavfReaderStats(VXSourceReaderTestAccess(filter).Reader(), &stats), S_OK);
  return stats;
}

// Waits, generously, until `renderer` has seen its end of stream.
bool WaitForEndOfStream(NullRenderer* renderer) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!renderer->Stats().endOfStream) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PacingTest : public E2eTest {};

TEST_F(PacingTest, EveryFileIsReadOnceAndEveryPinPlaysToItsEnd) {
  struct Case {
    const char* name;
    std::string path;
    bool video;  // the file has these streams, and both are connected
    bool audio;
  };
  const Case cases[] = {
      {"video and audio", BothStreams(), true, true},
      {"video only", VideoOnly(), true, false},
      {"audio only", AudioOnly(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeResult probe = Probe(c.path);
    Playback play;
    ASSERT_EQ(play.Load(c.path), S_OK);
    ASSERT_EQ(play.VideoPin() != nullptr, c.video);
    ASSERT_EQ(play.AudioPin() != nullptr, c.audio);
    NullRenderer* video = nullptr;
    NullRenderer* audio = nullptr;
    if (c.video) {
      ASSERT_EQ(play.AttachNullRenderer(play.VideoPin(), &video), S_OK);
    }
    if (c.audio) {
      ASSERT_EQ(play.AttachNullRenderer(play.AudioPin(), &audio), S_OK);
    }
    ASSERT_EQ(play.Graph()->Run(), S_OK);
    EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);

    int index = 0;
    for (NullRenderer* renderer : {video, audio}) {
      if (!renderer) continue;
      const bool isAudio = renderer == audio;
      SCOPED_TRACE(isAudio ? "AudioOut" : "VideoOut");
      const Expected expected =
          ExpectedFromStart(probe.ForStream(index++), isAudio, probe.duration);
      const NullRendererStats stats = renderer->Stats();
      EXPECT_TRUE(stats.endOfStream);
      EXPECT_EQ(stats.samples, expected.samples);
      EXPECT_EQ(stats.bytes, expected.bytes);
      EXPECT_EQ(stats.outOfOrder, 0u);
    }
    const VxLavfReaderStats stats = ReaderStats(play.Filter());
    const uint64_t size = std::filesystem::file_size(c.path);
    EXPECT_EQ(stats.filesOpened, 1u) << "no stream went on in a demuxer of its own";
    EXPECT_LE(stats.bytesRead, size * 105 / 100)
        << stats.bytesRead << " bytes read of a file of " << size;
  }
}

// One pin's renderer holds a sample and does not let go: the other pin
// still plays to its end (its worker waits for the held one only a moment),
// and once the held one is let go it plays to its end too, every sample
// delivered.
TEST_F(PacingTest, APinHeldDownstreamDoesNotKeepTheOtherFromItsEnd) {
  const std::string path = BothStreams();
  const ProbeResult probe = Probe(path);
  for (const bool holdVideo : {true, false}) {
    SCOPED_TRACE(holdVideo ? "VideoOut held" : "AudioOut held");
    Playback play;
    ASSERT_EQ(play.Load(path), S_OK);
    RecordingSink* held = nullptr;
    NullRenderer* free = nullptr;
    VXSourcePin* heldPin = holdVideo ? play.VideoPin() : play.AudioPin();
    VXSourcePin* freePin = holdVideo ? play.AudioPin() : play.VideoPin();
    ASSERT_EQ(play.AttachRecorder(heldPin, &held), S_OK);
    ASSERT_EQ(play.AttachNullRenderer(freePin, &free), S_OK);
    held->RecordBytes(false);
    held->BlockReceiveAfter(25);
    ASSERT_EQ(play.Graph()->Run(), S_OK);
    ASSERT_TRUE(held->WaitUntilBlocked(kWait));
    EXPECT_TRUE(WaitForEndOfStream(free)) << "the free pin never reached its end";
    held->UnblockReceive();
    EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);

    const Expected heldExpected =
        ExpectedFromStart(probe.ForStream(holdVideo ? 0 : 1), !holdVideo, probe.duration);
    const Expected freeExpected =
        ExpectedFromStart(probe.ForStream(holdVideo ? 1 : 0), holdVideo, probe.duration);
    EXPECT_EQ(SamplesOf(held->Calls()).size(), heldExpected.samples);
    const NullRendererStats stats = free->Stats();
    EXPECT_EQ(stats.samples, freeExpected.samples);
    EXPECT_EQ(stats.bytes, freeExpected.bytes);
  }
}

}  // namespace
