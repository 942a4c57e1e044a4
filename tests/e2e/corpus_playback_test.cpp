// Every kind of the container corpus played through the filter in a graph
// from the start (the graph seeks the filter to 0 as it runs), and after
// seeks of the running graph: each pin delivers every packet ffprobe lists
// for its stream from where the seek lands, with its bytes, key flag and
// segment-relative times; what ends before the segment's start comes as
// preroll (video) or not at all (audio); the first sample of each pin's
// segment, and no other, is a discontinuity; and none is cut at the end,
// whether the file states its duration or libavformat guessed it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tests/e2e/e2e_graph.h"
#include "tests/support/media_corpus.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// What the filter makes of ffprobe's packet as sample `index` of its pin's
// segment, which starts at `segmentStart` (100 ns from the presentation
// start), the packet ending at `packetEnd`: a packet without a duration ends
// where the next one in time starts, for the audio drop test as for its
// times. A video frame that ends before the segment start is preroll
// without times; any other sample, audio kept by the drop test among them,
// goes with its times, never as preroll.
void ExpectSampleIs(const RecordedCall& sample, const OraclePacket& packet, size_t index,
                    REFERENCE_TIME segmentStart, bool audio, REFERENCE_TIME packetEnd) {
  std::ostringstream where;
  where << "sample " << index << " (ffprobe: time " << packet.time << " duration "
        << (packet.hasDuration ? std::to_string(packet.duration) : "none") << " size "
        << packet.size << ")";
  SCOPED_TRACE(where.str());
  ASSERT_EQ(sample.kind, RecordedCall::kSample);
  ASSERT_EQ(sample.actualLength, packet.size);
  EXPECT_EQ(Crc32(sample.bytes.data(), sample.bytes.size()), packet.crc);
  EXPECT_EQ(sample.syncPoint, packet.key);
  EXPECT_EQ(sample.discontinuity, index == 0 || packet.discontinuity);
  EXPECT_FALSE(sample.typeChanged);
  if (!packet.hasTime) {
    EXPECT_FALSE(sample.hasStart);
    return;
  }
  if (!audio && packetEnd < segmentStart) {
    EXPECT_FALSE(sample.hasStart);
    EXPECT_TRUE(sample.preroll);
    return;
  }
  EXPECT_FALSE(sample.preroll) << "a packet that reaches the start went out as preroll";
  ASSERT_TRUE(sample.hasStart);
  EXPECT_LE(std::llabs(sample.start - (packet.time - segmentStart)), 1);
  // Without a duration in ffprobe's list the stop, where there is one, is
  // the next packet's start (libavformat may know the duration only after
  // the open that ffprobe's read of so short a file ends in).
  if (packet.hasDuration) {
    ASSERT_TRUE(sample.hasStop);
  }
  if (sample.hasStop) {
    EXPECT_LE(std::llabs(sample.stop - (packetEnd - segmentStart)), 1);
  }
}

struct Pin {
  const char* name;
  VXSourcePin* pin;
  int index;  // the stream's, in the oracle
  bool audio;
  RecordingSink* sink = nullptr;
};

// The filter's pins, which must be the oracle's streams.
std::vector<Pin> PinsOf(const Playback& play, const Oracle& oracle) {
  EXPECT_EQ(play.VideoPin() != nullptr, oracle.videoIndex >= 0);
  EXPECT_EQ(play.AudioPin() != nullptr, oracle.audioIndex >= 0);
  std::vector<Pin> pins;
  if (play.VideoPin()) pins.push_back({"VideoOut", play.VideoPin(), oracle.videoIndex, false});
  if (play.AudioPin()) pins.push_back({"AudioOut", play.AudioPin(), oracle.audioIndex, true});
  return pins;
}

// One pin's samples in a segment starting at `segmentStart` against the
// packets the reader delivers from there: all of them, in order, but the
// audio that the drop loop discards, what ends before the segment's start
// (a packet without a duration ending where the next one in time starts).
void ExpectSegmentIs(const std::vector<RecordedCall>& samples,
                     const std::vector<OraclePacket>& delivered, bool audio,
                     REFERENCE_TIME segmentStart) {
  std::vector<OraclePacket> expected;
  std::vector<REFERENCE_TIME> ends;
  for (const OraclePacket& packet : delivered) {
    REFERENCE_TIME end = packet.hasDuration ? packet.time + packet.duration
                                            : std::numeric_limits<REFERENCE_TIME>::max();
    if (!packet.hasDuration) {
      for (const OraclePacket& later : delivered) {
        if (later.hasTime && later.time > packet.time) end = std::min(end, later.time);
      }
    }
    if (audio && packet.hasTime && end < segmentStart) continue;
    expected.push_back(packet);
    ends.push_back(end);
  }
  for (size_t i = 0; i < std::min(samples.size(), expected.size()); ++i) {
    ExpectSampleIs(samples[i], expected[i], i, segmentStart, audio, ends[i]);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(samples.size(), expected.size()) << "samples against ffprobe's packets";
}

class CorpusPlaybackTest : public E2eTest, public ::testing::WithParamInterface<CorpusClip> {};

TEST_P(CorpusPlaybackTest, EveryPacketOfBothPinsFromTheStartToTheEnd) {
  const std::string path = CorpusPath(GetParam());
  const Oracle& oracle = CorpusOracle(GetParam());
  ASSERT_FALSE(oracle.packets.empty());

  Playback play;
  ASSERT_EQ(play.Load(path), S_OK);
  std::vector<Pin> pins = PinsOf(play, oracle);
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
    ExpectSegmentIs(SamplesOf(calls), oracle.ForStream(p.index), p.audio, 0);
    if (HasFailure()) return;
  }
}

// A running graph seeked through its IMediaSeeking (so through both pins,
// as graph managers seek): forwards while both workers are inside Receive,
// then, once both pins have ended, backwards; each time to the end. Each pin's run after its last
// flush is a new segment at the position, what the seek delivers from there, and the end of the
// stream.
TEST_P(CorpusPlaybackTest, EveryPacketFromWhereASeekOfTheRunningGraphLands) {
  if (!GetParam().quickSeek) GTEST_SKIP() << "the filter does not move a slowly seeking reader";
  const std::string path = CorpusPath(GetParam());
  const Oracle& oracle = CorpusOracle(GetParam());
  ASSERT_TRUE(oracle.hasDuration);

  Playback play;
  ASSERT_EQ(play.Load(path), S_OK);
  std::vector<Pin> pins = PinsOf(play, oracle);
  for (Pin& p : pins) ASSERT_EQ(play.AttachRecorder(p.pin, &p.sink), S_OK);
  for (Pin& p : pins) p.sink->BlockReceiveAfter(3);
  ASSERT_EQ(play.Graph()->Run(), S_OK);

  for (const REFERENCE_TIME position : {oracle.duration * 61 / 100, oracle.duration * 13 / 100}) {
    SCOPED_TRACE("seek to " + std::to_string(position));
    if (position > oracle.duration / 2) {
      for (Pin& p : pins) ASSERT_TRUE(p.sink->WaitUntilBlocked(kWait)) << p.name;
    }
    LONGLONG start = position;
    ASSERT_EQ(play.Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning),
              S_OK);
    for (Pin& p : pins) p.sink->UnblockReceive();
    EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);
    for (const Pin& p : pins) {
      SCOPED_TRACE(p.name);
      const std::vector<RecordedCall> run = CurrentRun(p.sink->Calls());
      ASSERT_GE(run.size(), 2u);
      EXPECT_EQ(run.front().kind, RecordedCall::kNewSegment);
      EXPECT_EQ(run.front().segmentStart, position);
      EXPECT_EQ(run.back().kind, RecordedCall::kEndOfStream);
      const std::vector<OraclePacket> stream = oracle.ForStream(p.index);
      ExpectSegmentIs(SamplesOf(run),
                      p.audio ? AudioFrom(stream, position) : VideoFrom(stream, position), p.audio,
                      position);
      if (HasFailure()) return;
    }
  }
}

// Chained Ogg whose second link libavformat cannot read (cut short after
// 20000 bytes): played again and again through the filter, each play ends
// the same way, and both pins deliver every packet of the first link, in
// order, with its bytes.
TEST_F(E2eTest, AnUnreadableTrailingOggLinkEndsEveryPlayTheSameWay) {
  const std::string firstPath = CachedFixture(
      "link1.ogv",
      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 2 -c:v libtheora -g 25 -c:a libvorbis");
  const std::string secondPath = CachedFixture(
      "link2.ogv",
      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 "
      "-t 2 -c:v libtheora -g 25 -c:a libvorbis");
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string path = FixtureDir() + "/unreadable_trailing_link.ogv";
  std::ofstream(path, std::ios::binary)
      << bytesOf(firstPath) + bytesOf(secondPath).substr(0, 20000);
  const Oracle& oracle = OracleOf(firstPath);

  std::string firstOutcome;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("play " + std::to_string(run));
    Playback play;
    ASSERT_EQ(play.Load(path), S_OK);
    std::vector<Pin> pins = PinsOf(play, oracle);
    for (Pin& p : pins) ASSERT_EQ(play.AttachRecorder(p.pin, &p.sink), S_OK);
    ASSERT_EQ(play.Graph()->Run(), S_OK);
    const LONG code = play.WaitForEnd();
    std::ostringstream outcome;
    outcome << "event " << code;
    for (const Pin& p : pins) {
      SCOPED_TRACE(p.name);
      const std::vector<RecordedCall> samples = SamplesOf(p.sink->Calls());
      outcome << ", " << p.name << " " << samples.size() << " samples";
      const std::vector<OraclePacket> link = oracle.ForStream(p.index);
      ASSERT_GE(samples.size(), link.size()) << "the first link was not delivered whole";
      for (size_t i = 0; i < link.size(); ++i) {
        ASSERT_EQ(samples[i].actualLength, link[i].size) << "sample " << i;
        ASSERT_EQ(Crc32(samples[i].bytes.data(), samples[i].bytes.size()), link[i].crc)
            << "sample " << i;
      }
    }
    if (run == 0) firstOutcome = outcome.str();
    EXPECT_EQ(outcome.str(), firstOutcome) << "not the same end as the first play";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPlaybackTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return CorpusTestName(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Cases, CorpusPlaybackTest, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return CorpusTestName(info.param);
                         });

}  // namespace
