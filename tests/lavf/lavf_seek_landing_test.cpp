// The seek landing rules on scripted packet lists: what a seek keeps of the
// packets read after libavformat's landing, and when it says the landing was
// too late. Each row is the list a demuxer would give (times in
// milliseconds here, 100 ns in the rules) and the indices each stream must
// keep; the rules themselves run exactly as the demuxing thread runs them.
#include "platform/mf/lavf/lavf_seek_landing.h"

#include <gtest/gtest.h>

#include <vector>

using vx_lavf::LandingOutcome;
using vx_lavf::LandingPacket;
using vx_lavf::LandOn;

namespace {

// The rules count in 100 ns units, so 1 ms is 10,000 of them: a position of 1500 ms reaches the
// rules as 15,000,000.
constexpr LONGLONG kMs = 10'000;

// A video packet: presentation and decoding time, key flag.
LandingPacket V(LONGLONG ptsMs, LONGLONG dtsMs, bool key) {
  // No duration is filled in here; the video rows turn on the key flag and the two times alone.
  LandingPacket p;
  p.video = true;
  p.hasTime = true;
  p.time = ptsMs * kMs;
  p.hasDecodeTime = true;
  // Kept apart from the presentation time because B-frames make the two differ. With the position
  // at 1000 ms, V(1000, 1040, false) is shown at the position but decoded 40 ms after it, and it
  // is the decoding time that ends the wait for video.
  p.decodeTime = dtsMs * kMs;
  p.key = key;
  return p;
}

// An audio packet; a duration of -1 is none.
LandingPacket A(LONGLONG ptsMs, LONGLONG durationMs) {
  LandingPacket p;
  p.video = false;
  p.hasTime = true;
  p.time = ptsMs * kMs;
  p.hasDecodeTime = true;
  // Audio has no reordering here, so one time serves for both.
  p.decodeTime = p.time;
  // Zero still counts as a duration; only a negative value means none.
  p.hasDuration = durationMs >= 0;
  // For -1 this stores -10,000, which means nothing unless hasDuration is set.
  p.duration = durationMs * kMs;
  p.key = true;
  return p;
}

// Sets only the kind and leaves both time flags at their defaults. The row that uses it needs
// those defaults to mean no time at all, since the packet must count as after the position.
LandingPacket Untimed(bool video) {
  LandingPacket p;
  p.video = video;
  return p;
}

// One scripted landing and its expected outcome. The kept indices count through the whole
// interleaved list, not through each stream: in the row with both streams, video keeps 0, 3 and 4
// and audio keeps 2 and 5. Packet 1 is dropped because it ends at 1100 ms, before the position at
// 1500.
struct Row {
  const char* name;
  LONGLONG positionMs;
  bool fromStart;
  // Whether the stream is present. Packets of an absent one may still be in the list, but they are
  // neither waited for nor kept.
  bool video;
  bool audio;
  std::vector<LandingPacket> packets;
  std::vector<size_t> keptVideo;
  std::vector<size_t> keptAudio;
  // When this is set, the kept lists of the row are not compared.
  bool tooLate;
  // False when the landing was too late, and also when the list runs out before each present
  // stream is placed.
  bool complete;
};

}  // namespace

TEST(SeekLanding, KeepsWhatAReadFromTheStartGivesFromThePosition) {
  // In the second row, with the position at 2100 ms, the key frame at 1000 starts the video and
  // the one at 2000 starts it again, so 0 and 1 are dropped. The packet decoded at 2140 is past
  // the position and completes the landing.
  const Row rows[] = {
      {"video from the key frame at or before the position on, every packet once one decodes "
       "after it",
       1500,
       false,
       true,
       false,
       {V(1000, 1000, true), V(1040, 1040, false), V(1500, 1500, false), V(1540, 1540, false),
        V(1580, 1580, false)},
       {0, 1, 2, 3, 4},
       {},
       false,
       true},
      {"a later key frame at or before the position starts the video again",
       2100,
       false,
       true,
       false,
       {V(1000, 1000, true), V(1040, 1040, false), V(2000, 2000, true), V(2040, 2040, false),
        V(2140, 2140, false)},
       {2, 3, 4},
       {},
       false,
       true},
      {"of key frames that share a time the first starts the video, from the start as after "
       "a landing",
       1500,
       true,
       true,
       false,
       {V(0, 0, true), V(0, 0, true), V(0, 0, true), V(1600, 1600, false)},
       {0, 1, 2, 3},
       {},
       false,
       true},
      {"a later time shared by key frames starts the video again at the first of them",
       1500,
       false,
       true,
       false,
       {V(1000, 1000, true), V(1200, 1200, true), V(1200, 1200, true), V(1600, 1600, false)},
       {1, 2, 3},
       {},
       false,
       true},
      {"packets before the first key frame lead nowhere and are dropped",
       1500,
       false,
       true,
       false,
       {V(900, 900, false), V(1000, 1000, true), V(1600, 1600, false)},
       {1, 2},
       {},
       false,
       true},
      {"a first key frame after the position: landed too late",
       1500,
       false,
       true,
       false,
       {V(2000, 2000, true), V(2040, 2040, false)},
       {},
       {},
       true,
       false},
      {"from the start nothing is too late: the video starts at its first key frame",
       1500,
       true,
       true,
       false,
       {V(2000, 2000, true), V(2040, 2040, false)},
       {0, 1},
       {},
       false,
       true},
      {"decoding order ends the video: a B-frame shown before the position but decoded "
       "after it is the end",
       1000,
       false,
       true,
       false,
       {V(960, 920, true), V(1080, 960, false), V(1000, 1040, false), V(1040, 1080, false)},
       {0, 1, 2, 3},
       {},
       false,
       true},
      {"a video packet without any time counts as after the position",
       1000,
       false,
       true,
       false,
       {V(800, 800, true), Untimed(true), V(900, 900, false)},
       {0, 1, 2},
       {},
       false,
       true},
      {"audio from the packet that holds the position; the earlier ones are dropped",
       1000,
       false,
       false,
       true,
       {A(900, 40), A(940, 40), A(980, 40), A(1020, 40)},
       {},
       {2, 3},
       false,
       true},
      {"an audio packet ending exactly at the position is kept",
       1000,
       false,
       false,
       true,
       {A(920, 40), A(960, 40), A(1000, 40)},
       {},
       {1, 2},
       false,
       true},
      {"audio whose first packet starts at the position: the one before may cover it, too late",
       1000,
       false,
       false,
       true,
       {A(1000, 40), A(1040, 40)},
       {},
       {},
       true,
       false},
      {"audio packets without a duration are ended by the next one that starts before the "
       "position",
       1000,
       false,
       false,
       true,
       {A(900, -1), A(950, -1), A(990, -1), A(1010, -1)},
       {},
       {2, 3},
       false,
       true},
      {"both streams: the landing waits for each, and packets after a stream is done are kept",
       1500,
       false,
       true,
       true,
       {V(1000, 1000, true), A(1000, 100), A(1400, 100), V(1520, 1520, false), V(1560, 1560, false),
        A(1500, 100)},
       {0, 3, 4},
       {2, 5},
       false,
       true},
      {"an absent stream is no reason to wait",
       1500,
       false,
       true,
       false,
       {A(1000, 100), V(1000, 1000, true), V(1600, 1600, false)},
       {1, 2},
       {},
       false,
       true},
      {"a list that ends before both streams are placed is not complete",
       1500,
       false,
       true,
       true,
       {V(1000, 1000, true), V(1600, 1600, false)},
       {0, 1},
       {},
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the position is scaled here; V and A have already scaled the packet times.
    const LandingOutcome out =
        LandOn(row.positionMs * kMs, row.fromStart, row.video, row.audio, row.packets);
    EXPECT_EQ(out.tooLate, row.tooLate);
    EXPECT_EQ(out.complete, row.complete);
    // A landing that was too late has no kept packets to compare, so its index lists are left
    // unchecked.
    if (row.tooLate) continue;
    // Vector equality also checks order, so a packet kept twice or out of order fails the row.
    EXPECT_EQ(out.video, row.keptVideo);
    EXPECT_EQ(out.audio, row.keptAudio);
  }
}

// At the end of the data a landing is right when each stream present was
// placed: the video by a key frame at or before the position, the audio by a
// packet before it; from the start it always is.
TEST(SeekLanding, AtTheEndOfTheDataEachStreamMustHaveBeenPlaced) {
  // Has no stream flags because every row here runs with both video and audio present.
  struct EndRow {
    const char* name;
    bool fromStart;
    std::vector<LandingPacket> packets;
    bool completeAtEnd;
  };
  // The position is 1500 ms and no packet lies after it, so the verdict has to come from
  // CompleteAtEnd. A(1400, 40) ends at 1440, short of the position, yet still places the audio
  // because it starts before it.
  const EndRow rows[] = {
      {"both placed", false, {V(1000, 1000, true), A(1400, 40)}, true},
      {"no audio before the position", false, {V(1000, 1000, true)}, false},
      {"no key frame", false, {A(1400, 40)}, false},
      {"from the start", true, {}, true},
  };
  for (const EndRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A landing gathers state from each packet offered, so every row needs a fresh one.
    vx_lavf::SeekLanding landing(1500 * kMs, row.fromStart, true, true);
    // Packets go in one at a time, in list order, and none may be called too late on the way. The
    // last row offers nothing and goes straight to the question below.
    for (const LandingPacket& packet : row.packets) EXPECT_FALSE(landing.Offer(packet).tooLate);
    EXPECT_EQ(landing.CompleteAtEnd(), row.completeAtEnd);
  }
}
