// The pins' streaming callbacks: FillBuffer's end decisions on both kinds of
// pin, then whole runs in a graph with recording sinks (new segment,
// samples with their times and bytes, end-of-stream, EC_ERRORABORT, a
// mid-stream format change, playing to the end before any seek).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pins/streaming_graph.h"
#include "tests/support/recording_media_sample.h"

namespace {

using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::kWait;
using vxtest::ReaderScript;
using vxtest::RecordingMediaSample;
using vxtest::SampleAt;
using vxtest::ScriptedRead;
using vxtest::VideoStream;

// FillBuffer on an unconnected pin, called as the worker would. Each case
// runs on a video pin and on an audio pin with the same reads: the two kinds
// must decide alike.
TEST(FillBufferTest, EndDecisionsAreAlikeOnBothPins) {
  ScriptedRead failed;
  failed.hr = MF_E_INVALIDREQUEST;
  failed.hasSample = false;
  ScriptedRead tick;
  tick.hasSample = false;
  tick.flags = MF_SOURCE_READERF_STREAMTICK;
  struct Case {
    const char* name;
    REFERENCE_TIME pinStart, pinStop;  // the pin's segment
    REFERENCE_TIME seekStart;          // the filter's
    bool otherStreamDone;
    std::vector<ScriptedRead> reads;
    std::vector<HRESULT> expected;  // one FillBuffer per entry
  };
  const Case cases[] = {
      {"a sample at the segment length is delivered, the next ends",
       0,
       10 * kSecond,
       0,
       false,
       {SampleAt(10 * kSecond), SampleAt(10 * kSecond + 400'000)},
       {S_OK, S_FALSE}},
      {"the length is stop minus start",
       20 * kSecond,
       30 * kSecond,
       20 * kSecond,
       false,
       {SampleAt(30 * kSecond), SampleAt(30 * kSecond + 1)},
       {S_OK, S_FALSE}},
      {"an unknown stop never fires the end test",
       0,
       kMaxReferenceTime,
       0,
       false,
       {SampleAt(0), SampleAt(0x3000000000000000)},
       {S_OK, S_OK, S_FALSE}},
      {"end of stream by the reader's flag",
       0,
       10 * kSecond,
       0,
       false,
       {SampleAt(0)},
       {S_OK, S_FALSE}},
      {"a read failure is reported", 0, 10 * kSecond, 0, false, {failed}, {MF_E_INVALIDREQUEST}},
      {"a failure past the pin's end still just ends",
       0,
       1 * kSecond,
       -5 * kSecond,
       false,
       {failed},
       {S_FALSE}},
      {"flags without a sample are delivered as they came",
       0,
       10 * kSecond,
       0,
       false,
       {tick},
       {S_OK}},
      {"the joint end", 0, 10 * kSecond, 0, true, {SampleAt(6 * kSecond)}, {S_FALSE}},
  };
  for (DWORD stream : {kVideo, kAudio}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (stream == kVideo ? "video: " : "audio: ") << c.name);
      vxtest::LeakCheck leaks;
      vxtest::ScriptedFilter f;
      ReaderScript script;
      if (stream == kVideo) {
        script.video = VideoStream(c.reads);
      } else {
        script.audio = AudioStream(c.reads);  // no video pin, so no drain reads
      }
      ASSERT_EQ(f.Open(script), S_OK);
      VXSourcePinTestAccess pin(f.Pin(stream));
      pin.SetSegment(c.pinStart, c.pinStop);
      f.SetSegment(c.seekStart, 5 * kSecond);
      (stream == kVideo ? f.Access().AudioDone() : f.Access().VideoDone()) = c.otherStreamDone;

      for (size_t i = 0; i < c.expected.size(); ++i) {
        RecordingMediaSample sample(64);
        EXPECT_EQ(pin.FillBuffer(&sample), c.expected[i]) << "fill " << i;
      }
      f.Release();
      leaks.Verify();
    }
  }
}

class PinStreamingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_.Release();
    leaks_.Verify();
  }

  vxtest::LeakCheck leaks_;
  vxtest::StreamingGraph g_;
};

// Every sample arrives once, in order, with times relative to the segment,
// its flags and its bytes, after one new segment and before end-of-stream.
TEST_F(PinStreamingTest, BothPinsStreamToTheEnd) {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(20, 24, 1));
  script.audio = AudioStream(vxtest::Regular(20, 16, 2));
  script.duration = 20 * 400'000;
  ASSERT_EQ(g_.Build(script), S_OK);

  ASSERT_EQ(g_.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(g_.graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    const auto calls = g_.Sink(stream)->Calls();
    ASSERT_EQ(calls.size(), 22u);
    EXPECT_EQ(calls.front().kind, RecordedCall::kNewSegment);
    EXPECT_EQ(calls.front().segmentStart, 0);
    EXPECT_EQ(calls.front().segmentStop, 20 * 400'000);
    EXPECT_EQ(calls.front().rate, 1.0);
    for (size_t i = 0; i < 20; ++i) {
      const RecordedCall& s = calls[i + 1];
      ASSERT_EQ(s.kind, RecordedCall::kSample) << i;
      EXPECT_EQ(s.timeResult, S_OK) << i;
      EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * 400'000) << i;
      EXPECT_EQ(s.stop, static_cast<REFERENCE_TIME>(i + 1) * 400'000) << i;
      EXPECT_TRUE(s.syncPoint) << i;
      EXPECT_FALSE(s.preroll) << i;
      EXPECT_EQ(s.bytes,
                vxtest::ScriptedBytes(i, stream == kVideo ? 24 : 16, stream == kVideo ? 1 : 2))
          << i;
    }
    // The graph's seek to the current position at start-up repositioned the
    // reader, whose first sample after that is a discontinuity.
    EXPECT_TRUE(calls[1].discontinuity);
    EXPECT_FALSE(calls[2].discontinuity);
    EXPECT_EQ(calls.back().kind, RecordedCall::kEndOfStream);
  }
}

// With a 1 s file, the sample at exactly 1 s is delivered and the next one
// ends the stream undelivered.
TEST_F(PinStreamingTest, PinsEndTestStopsAtTheSegmentLength) {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(40));
  script.audio = AudioStream(vxtest::Regular(40));
  script.duration = kSecond;
  ASSERT_EQ(g_.Build(script), S_OK);

  ASSERT_EQ(g_.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(g_.graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    const auto samples = g_.Calls(stream, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), 26u);
    EXPECT_EQ(samples.back().start, kSecond);
    EXPECT_EQ(g_.Calls(stream, RecordedCall::kEndOfStream).size(), 1u);
  }
}

// A read failure ends that pin's stream downstream and reaches the graph
// as EC_ERRORABORT with the failure; the other pin streams on to its end.
TEST_F(PinStreamingTest, ReadFailureRaisesErrorAbort) {
  auto reads = vxtest::Regular(3);
  ScriptedRead failed;
  failed.hr = MF_E_INVALIDREQUEST;
  failed.hasSample = false;
  reads.push_back(failed);
  ReaderScript script;
  script.video = VideoStream(reads);
  script.audio = AudioStream(vxtest::Regular(10));
  script.duration = 10 * 400'000;
  ASSERT_EQ(g_.Build(script), S_OK);

  ASSERT_EQ(g_.graph->Run(), S_OK);
  // EC_COMPLETE may come first (both sinks end); look for the abort itself.
  bool found = false;
  GraphEvent event{};
  while (!found && g_.graph->GetEvent(&event, kWait)) {
    if (event.code != EC_ERRORABORT) continue;
    EXPECT_EQ(event.param1, static_cast<LONG_PTR>(MF_E_INVALIDREQUEST));
    found = true;
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
  EXPECT_EQ(g_.Calls(kVideo, RecordedCall::kSample).size(), 3u);
  ASSERT_TRUE(g_.WaitForEndOfStream(kAudio));
  EXPECT_EQ(g_.Calls(kAudio, RecordedCall::kSample).size(), 10u);
}

// Frames bigger than the default 4 MiB video buffer: where the reader knows
// the largest (its own attribute, or a fixed sample size) the pin's buffers
// hold it and every frame arrives whole; a frame that still does not fit
// ends the stream with EC_ERRORABORT and VFW_E_BUFFER_OVERFLOW, and neither
// it nor an empty sample in its place is delivered.
TEST_F(PinStreamingTest, FramesLargerThanTheDefaultBufferArriveWholeOrFailTheStream) {
  constexpr size_t kMiB = 1 << 20;
  using Attributes = std::vector<std::pair<GUID, UINT32>>;
  struct Case {
    const char* name;
    Attributes attributes;
    std::vector<size_t> sizes;
    size_t expectedWhole;   // leading samples delivered whole
    HRESULT expectedError;  // S_OK: plays to the end
  };
  const Case cases[] = {
      {"largest sample known",
       {{VX_MT_LARGEST_SAMPLE_SIZE, 6 * kMiB}},
       {16, 6 * kMiB, 16},
       3,
       S_OK},
      {"fixed sample size",
       {{MF_MT_FIXED_SIZE_SAMPLES, 1}, {MF_MT_SAMPLE_SIZE, 5 * kMiB}},
       {5 * kMiB, 5 * kMiB},
       2,
       S_OK},
      {"nothing known", {}, {16, 4 * kMiB + 1, 16}, 1, VFW_E_BUFFER_OVERFLOW},
      {"larger than the largest known",
       {{VX_MT_LARGEST_SAMPLE_SIZE, 5 * kMiB}},
       {5 * kMiB, 5 * kMiB + 1},
       1,
       VFW_E_BUFFER_OVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedRead> reads;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      reads.push_back(
          SampleAt(static_cast<LONGLONG>(i) * 400'000, 400'000, c.sizes[i], static_cast<BYTE>(i)));
    }
    ReaderScript script;
    script.video = VideoStream(reads);
    script.video->nativeTypes[0].uint32Attributes = c.attributes;
    script.duration = static_cast<LONGLONG>(c.sizes.size()) * 400'000;
    ASSERT_EQ(g_.Build(script), S_OK);

    ASSERT_EQ(g_.graph->Run(), S_OK);
    ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
    if (c.expectedError == S_OK) {
      LONG code = 0;
      ASSERT_EQ(g_.graph->WaitForCompletion(kWait, &code), S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
    } else {
      // The failing pin ends its stream before it raises the abort, so
      // EC_COMPLETE may come first: look for the abort itself.
      bool found = false;
      GraphEvent event{};
      while (!found && g_.graph->GetEvent(&event, kWait)) {
        if (event.code != EC_ERRORABORT) continue;
        EXPECT_EQ(event.param1, static_cast<LONG_PTR>(c.expectedError));
        found = true;
      }
      EXPECT_TRUE(found);
    }
    const auto samples = g_.Calls(kVideo, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), c.expectedWhole);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_TRUE(samples[i].bytes == vxtest::ScriptedBytes(0, c.sizes[i], static_cast<BYTE>(i)))
          << "sample " << i << " is not whole";
    }
    g_.Release();
  }
}

// The new type travels on the one sample that brings it and becomes the
// connection type; the offered type stays the negotiated one.
TEST_F(PinStreamingTest, FormatChangeReachesTheConnectionAndTheSample) {
  auto reads = vxtest::Regular(6);
  reads[3].flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  reads[3].newCurrentType = vxtest::MakeAudioType(MFAudioFormat_PCM, 6, 44100, 16);
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(6));
  script.audio = AudioStream(reads);
  script.duration = 6 * 400'000;
  ASSERT_EQ(g_.Build(script), S_OK);
  CMediaType negotiated;
  ASSERT_EQ(g_.OutPin(kAudio)->ConnectionMediaType(&negotiated), S_OK);

  ASSERT_EQ(g_.graph->Run(), S_OK);
  ASSERT_TRUE(g_.WaitForEndOfStream(kAudio));
  const auto samples = g_.Calls(kAudio, RecordedCall::kSample);
  ASSERT_EQ(samples.size(), 6u);
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].typeChanged, i == 3) << i;
  const auto& rep = reads[3].newCurrentType->representation;
  CMediaType expected(rep.header);
  expected.SetFormat(rep.format.data(), static_cast<ULONG>(rep.format.size()));
  EXPECT_TRUE(samples[3].type == expected);

  CMediaType connection;
  ASSERT_EQ(g_.OutPin(kAudio)->ConnectionMediaType(&connection), S_OK);
  EXPECT_TRUE(connection == expected);
  CMediaType offered;
  ASSERT_EQ(g_.Pin(kAudio)->GetMediaType(0, &offered), S_OK);
  EXPECT_TRUE(offered == negotiated);
}

// Both pins run without any seek (the filter paused directly, not through a
// graph, which would seek first): the segment runs from 0 to the end, so
// each pin delivers every sample of its stream and then its end.
TEST_F(PinStreamingTest, NoSeekYetBothPinsPlayToTheEnd) {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(200));
  script.audio = AudioStream(vxtest::Regular(200));
  script.durationHr = MF_E_ATTRIBUTENOTFOUND;  // stop unknown: no end test
  ASSERT_EQ(g_.Build(script), S_OK);
  ASSERT_EQ(g_.f.Access().SeekStream(), 0u);

  // Run without a seek, as a host may: every sample of both streams.
  ASSERT_EQ(g_.videoSinkFilter->Pause(), S_OK);
  ASSERT_EQ(g_.audioSinkFilter->Pause(), S_OK);
  ASSERT_EQ(g_.f.ref->Pause(), S_OK);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    ASSERT_TRUE(g_.WaitForEndOfStream(stream));
    const auto samples = g_.Calls(stream, RecordedCall::kSample);
    ASSERT_EQ(samples.size(), 200u);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 400'000);
    }
  }
  ASSERT_EQ(g_.f.ref->Stop(), S_OK);
  ASSERT_EQ(g_.videoSinkFilter->Stop(), S_OK);
  ASSERT_EQ(g_.audioSinkFilter->Stop(), S_OK);
}

// A connected video pin is never drained: its own worker reads the video
// stream, and the audio side leaves it alone however far ahead it runs.
TEST_F(PinStreamingTest, ConnectedVideoPinIsNotDrained) {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(5));
  vxtest::RegularReadsOptions wide;
  wide.interval = 2 * kSecond;
  script.audio = AudioStream(vxtest::MakeRegularReads(5, wide));
  script.duration = 10 * kSecond;
  ASSERT_EQ(g_.Build(script), S_OK);
  ASSERT_EQ(g_.graph->Run(), S_OK);
  ASSERT_TRUE(g_.WaitForEndOfStream(kVideo));
  ASSERT_TRUE(g_.WaitForEndOfStream(kAudio));
  EXPECT_EQ(g_.Calls(kVideo, RecordedCall::kSample).size(), 5u);
  EXPECT_EQ(g_.Calls(kAudio, RecordedCall::kSample).size(), 5u);
  EXPECT_EQ(g_.f.Access().VideoDrainTime(), 0);
}

// Only the audio pin connected: its reads drain the video stream, so the
// reader's video queue does not grow while nobody plays it.
TEST_F(PinStreamingTest, UnconnectedVideoPinIsDrainedByTheAudio) {
  ReaderScript script;
  script.video = VideoStream(vxtest::Regular(50));
  script.audio = AudioStream(vxtest::Regular(50));
  script.duration = 50 * 400'000;
  ASSERT_EQ(g_.Build(script, /*connectVideo=*/false), S_OK);
  ASSERT_EQ(g_.graph->Run(), S_OK);
  ASSERT_TRUE(g_.WaitForEndOfStream(kAudio));
  EXPECT_EQ(g_.Calls(kAudio, RecordedCall::kSample).size(), 50u);
  const size_t drains = g_.f.reader->CountCalls(vxtest::ReaderMethod::ReadSample, kVideo);
  // Audio at 0.12 s is the first more than 0.1 s past the drain time of 0,
  // and drains the video sample at 0. From then on the audio stays 0.16 s
  // ahead of the last drained video sample, so each of the audio reads
  // from 0.12 s to 1.96 s drains exactly one: 47 drains, the last of them
  // the video sample at 1.84 s.
  EXPECT_EQ(drains, 47u);
  EXPECT_EQ(g_.f.Access().VideoDrainTime(), 46 * 400'000);
}

}  // namespace
