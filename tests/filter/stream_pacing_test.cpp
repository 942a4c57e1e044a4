// VXStreamPacer's decisions, read by reads recorded from the test thread (a
// read on a thread that is no worker is recorded and never held): which
// stream holds the other back, and when it stops doing so.
#include "filter/stream_pacing.h"

#include <gtest/gtest.h>

namespace {

constexpr REFERENCE_TIME kSecond = 10'000'000;

VXStreamPacer::Read Sample(REFERENCE_TIME rtTime, bool discontinuity = false) {
  VXStreamPacer::Read read;
  read.bSample = TRUE;
  read.rtTime = rtTime;
  read.bDiscontinuity = discontinuity ? TRUE : FALSE;
  return read;
}

VXStreamPacer::Read End() {
  VXStreamPacer::Read read;
  read.bEnded = TRUE;
  return read;
}

void Record(VXStreamPacer* pacer, VXStreamPacer::Stream stream, const VXStreamPacer::Read& read) {
  pacer->Paced(stream, nullptr, nullptr, read);
}

TEST(StreamPacing, AStreamAheadWaitsForALiveOneAndNotForOneThatEnded) {
  VXStreamPacer pacer;
  Record(&pacer, VXStreamPacer::kVideo, Sample(0, true));
  Record(&pacer, VXStreamPacer::kAudio, Sample(0, true));
  Record(&pacer, VXStreamPacer::kVideo, Sample(kSecond / 4));
  EXPECT_FALSE(pacer.WouldWait(VXStreamPacer::kVideo)) << "a quarter of a second ahead";
  Record(&pacer, VXStreamPacer::kVideo, Sample(kSecond));
  EXPECT_TRUE(pacer.WouldWait(VXStreamPacer::kVideo)) << "a second ahead of live audio";
  Record(&pacer, VXStreamPacer::kAudio, Sample(kSecond * 9 / 10));
  EXPECT_FALSE(pacer.WouldWait(VXStreamPacer::kVideo)) << "the audio has caught up";
  Record(&pacer, VXStreamPacer::kVideo, Sample(kSecond * 3));
  Record(&pacer, VXStreamPacer::kAudio, End());
  EXPECT_FALSE(pacer.WouldWait(VXStreamPacer::kVideo)) << "the audio has ended";
}

// A short file: the video is read to its end before the audio's worker
// reads its first sample (a discontinuity, as every first sample of a
// segment is). The ended video must not hold the audio back: it would wait
// for a stream that never reads again, until the stall timeout.
TEST(StreamPacing, AStreamThatEndedBeforeTheOthersFirstSampleHoldsNothingBack) {
  VXStreamPacer pacer;
  Record(&pacer, VXStreamPacer::kVideo, Sample(0, true));
  for (REFERENCE_TIME t = kSecond / 25; t < 40 * kSecond; t += kSecond / 25) {
    Record(&pacer, VXStreamPacer::kVideo, Sample(t));
  }
  Record(&pacer, VXStreamPacer::kVideo, End());
  Record(&pacer, VXStreamPacer::kAudio, Sample(-kSecond / 50, true));
  for (REFERENCE_TIME t = 0; t < 2 * kSecond; t += kSecond / 50) {
    Record(&pacer, VXStreamPacer::kAudio, Sample(t));
    ASSERT_FALSE(pacer.WouldWait(VXStreamPacer::kAudio)) << "audio at " << t;
  }
}

// After a reposition the other stream's old time no longer counts: the
// stream that starts the new segment first waits for the other only from
// the new segment's start, and the other's first read of it ends the wait.
TEST(StreamPacing, AfterARepositionTheOtherCountsFromTheNewSegmentsStart) {
  VXStreamPacer pacer;
  Record(&pacer, VXStreamPacer::kVideo, Sample(0, true));
  Record(&pacer, VXStreamPacer::kAudio, Sample(0, true));
  Record(&pacer, VXStreamPacer::kVideo, Sample(30 * kSecond));
  Record(&pacer, VXStreamPacer::kAudio, Sample(30 * kSecond));
  // Repositioned: both segments start again near 0.
  Record(&pacer, VXStreamPacer::kVideo, Sample(0, true));
  Record(&pacer, VXStreamPacer::kVideo, Sample(kSecond / 4));
  EXPECT_FALSE(pacer.WouldWait(VXStreamPacer::kVideo)) << "the audio's old 30 s no longer counts";
  Record(&pacer, VXStreamPacer::kVideo, Sample(kSecond));
  EXPECT_TRUE(pacer.WouldWait(VXStreamPacer::kVideo)) << "a second past the segment's start";
  Record(&pacer, VXStreamPacer::kAudio, Sample(kSecond, true));
  EXPECT_FALSE(pacer.WouldWait(VXStreamPacer::kVideo));
}

}  // namespace
