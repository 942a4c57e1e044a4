// Every kind of the container corpus played through the filter in a graph
// from the start (the graph seeks the filter to 0 as it runs): each pin
// delivers every packet ffprobe lists for its stream, with its bytes, key
// flag and segment-relative times; what ends before 0 comes as preroll
// (video) or not at all (audio); the first sample of each pin, and no
// other, is a discontinuity; and none is cut at the end, whether the file
// states its duration or libavformat guessed it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/e2e/e2e_graph.h"
#include "tests/support/media_corpus.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// What the filter makes of ffprobe's packet as sample `index` of its pin.
void ExpectSampleIs(const RecordedCall& sample, const OraclePacket& packet, size_t index) {
  std::ostringstream where;
  where << "sample " << index << " (ffprobe: time " << packet.time << " duration "
        << (packet.hasDuration ? std::to_string(packet.duration) : "none") << " size "
        << packet.size << ")";
  SCOPED_TRACE(where.str());
  ASSERT_EQ(sample.kind, RecordedCall::kSample);
  ASSERT_EQ(sample.actualLength, packet.size);
  EXPECT_EQ(Crc32(sample.bytes.data(), sample.bytes.size()), packet.crc);
  EXPECT_EQ(sample.syncPoint, packet.key);
  EXPECT_EQ(sample.discontinuity, index == 0);
  EXPECT_FALSE(sample.typeChanged);
  if (!packet.hasTime) {
    EXPECT_FALSE(sample.hasStart);
    return;
  }
  const REFERENCE_TIME end = packet.time + packet.duration;
  if (end < 0) {
    EXPECT_FALSE(sample.hasStart);
    EXPECT_TRUE(sample.preroll);
    return;
  }
  EXPECT_FALSE(sample.preroll);
  ASSERT_TRUE(sample.hasStart);
  EXPECT_LE(std::llabs(sample.start - packet.time), 1);
  // libavformat may know a frame's duration after the open that ffprobe,
  // which reads the whole of so short a file while opening it, lists as
  // none: then the stop is the packet's true end, which the reader tests
  // check; here only its presence where ffprobe has one.
  if (packet.hasDuration) {
    ASSERT_TRUE(sample.hasStop);
    EXPECT_LE(std::llabs(sample.stop - end), 1);
  }
}

class CorpusPlaybackTest : public E2eTest, public ::testing::WithParamInterface<CorpusClip> {};

TEST_P(CorpusPlaybackTest, EveryPacketOfBothPinsFromTheStartToTheEnd) {
  const std::string path = CorpusPath(GetParam());
  const Oracle& oracle = OracleOf(path);
  ASSERT_FALSE(oracle.packets.empty());

  Playback play;
  ASSERT_EQ(play.Load(path), S_OK);
  ASSERT_EQ(play.VideoPin() != nullptr, oracle.videoIndex >= 0);
  ASSERT_EQ(play.AudioPin() != nullptr, oracle.audioIndex >= 0);
  struct Pin {
    const char* name;
    VXSourcePin* pin;
    int index;
    bool audio;
    RecordingSink* sink = nullptr;
  };
  std::vector<Pin> pins;
  if (play.VideoPin()) pins.push_back({"VideoOut", play.VideoPin(), oracle.videoIndex, false});
  if (play.AudioPin()) pins.push_back({"AudioOut", play.AudioPin(), oracle.audioIndex, true});
  for (Pin& p : pins) ASSERT_EQ(play.AttachRecorder(p.pin, &p.sink), S_OK);
  ASSERT_EQ(play.Graph()->Run(), S_OK);
  EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);

  for (const Pin& p : pins) {
    SCOPED_TRACE(p.name);
    const std::vector<RecordedCall> calls = p.sink->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().kind, RecordedCall::kNewSegment);
    EXPECT_EQ(calls.front().segmentStart, 0);
    EXPECT_EQ(calls.back().kind, RecordedCall::kEndOfStream);
    const std::vector<RecordedCall> samples = SamplesOf(calls);
    // The audio drop loop discards what ends before the segment start (0),
    // counting half a second for a packet without a duration.
    std::vector<OraclePacket> expected;
    for (const OraclePacket& packet : oracle.ForStream(p.index)) {
      const REFERENCE_TIME end = packet.time + (packet.hasDuration ? packet.duration : 5'000'000);
      if (p.audio && packet.hasTime && end < 0) continue;
      expected.push_back(packet);
    }
    for (size_t i = 0; i < std::min(samples.size(), expected.size()); ++i) {
      ExpectSampleIs(samples[i], expected[i], i);
      if (HasFailure()) return;
    }
    EXPECT_EQ(samples.size(), expected.size()) << "samples against ffprobe's packets";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPlaybackTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return CorpusTestName(info.param);
                         });

}  // namespace
