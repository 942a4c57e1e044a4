// ReadStreamSample, CopySampleProperties and CopySampleData driven directly
// with a scripted reader and a recording media sample: the audio drop loop,
// times and preroll, flags, done flags and the joint end, the video drain,
// the data copy and mid-stream format changes.
#include <gtest/gtest.h>

#include "filter/media_type_from_attributes.h"
#include "tests/support/recording_media_sample.h"
#include "tests/support/scripted_filter.h"

namespace {

using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::ReaderMethod;
using vxtest::ReaderScript;
using vxtest::RecordingMediaSample;
using vxtest::SampleAt;
using vxtest::ScriptedRead;
using vxtest::VideoStream;

constexpr REFERENCE_TIME kPoison = 0x5A5A5A5A5A5A;
constexpr REFERENCE_TIME kFarStop = 1000 * kSecond;

vxtest::RegularReadsOptions Every(LONGLONG interval) {
  vxtest::RegularReadsOptions options;
  options.interval = interval;
  options.duration = interval;
  return options;
}

class SampleReadingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    f_.Release();
    leaks_.Verify();
  }

  void Open(ReaderScript script) { ASSERT_EQ(f_.Open(std::move(script)), S_OK); }

  // A file of one audio stream with these reads, and a segment from 1 s.
  void OpenAudioFromOneSecond(std::vector<ScriptedRead> reads) {
    ReaderScript script;
    script.audio = AudioStream(std::move(reads));
    Open(script);
    f_.SetSegment(10'000'000, kFarStop);
  }

  // One ReadStreamSample into `sample`, with poisoned out values.
  HRESULT Read(DWORD stream, RecordingMediaSample* sample) {
    flags_ = 0xDEADBEEF;
    relative_.store(kPoison);
    return f_.filter->ReadStreamSample(stream, &flags_, sample, &relative_);
  }

  size_t Reads(DWORD stream) { return f_.reader->CountCalls(ReaderMethod::ReadSample, stream); }

  vxtest::LeakCheck leaks_;
  vxtest::ScriptedFilter f_;
  DWORD flags_ = 0;
  std::atomic<REFERENCE_TIME> relative_{0};
};

TEST_F(SampleReadingTest, NoReaderIsNotInitialized) {
  HRESULT hr = S_OK;
  CUnknown* unknown = VXSourceReader::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ComPtr<IBaseFilter> ref;
  ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, ref.put_void()), S_OK);
  auto* filter = static_cast<VXSourceReader*>(unknown);

  RecordingMediaSample sample(64);
  DWORD flags = 0x1234;
  std::atomic<REFERENCE_TIME> relative{kPoison};
  EXPECT_EQ(filter->ReadStreamSample(kVideo, &flags, &sample, &relative), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(filter->ReadStreamSample(kAudio, &flags, &sample, &relative), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(relative.load(), kPoison);
  EXPECT_TRUE(sample.Untouched());
}

// The drop test on the audio path, with the segment starting at 1 s. A
// sample is kept when it ends at or after the start; the no-duration case
// counts 0.5 s for the test and, kept, goes with its start time only.
TEST_F(SampleReadingTest, AudioDropBoundaries) {
  struct Case {
    const char* name;
    std::vector<ScriptedRead> reads;
    size_t expectedReads;
    REFERENCE_TIME expectedRelative;
    std::optional<REFERENCE_TIME> expectedStart;  // nullopt: SetTime(null, null)
    std::optional<REFERENCE_TIME> expectedEnd;
    bool expectedPreroll;
  };
  const Case cases[] = {
      {"ends exactly at the start",
       {SampleAt(9'000'000, 1'000'000)},
       1,
       -1'000'000,
       -1'000'000,
       0,
       false},
      {"one unit short is dropped and the next read",
       {SampleAt(9'000'000, 999'999), SampleAt(9'999'999, 400'000)},
       2,
       -1,
       -1,
       399'999,
       false},
      // Kept by the drop test, a sample without a duration reaches the
      // start by that test's rule: it goes with its start time, no preroll.
      {"no duration counts half a second",
       {SampleAt(9'600'000, std::nullopt)},
       1,
       -400'000,
       -400'000,
       std::nullopt,
       false},
      {"no duration too early is dropped",
       {SampleAt(4'999'999, std::nullopt), SampleAt(10'000'000, 400'000)},
       2,
       0,
       0,
       400'000,
       false},
      // The half second exactly: with it, a sample without a duration
      // reaches the start from here (one unit earlier is dropped, above).
      {"no duration reaching the start by its half second is kept",
       {SampleAt(5'000'000, std::nullopt)},
       1,
       -5'000'000,
       -5'000'000,
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    script.audio = AudioStream(c.reads);  // no video stream: no drain reads
    Open(script);
    f_.SetSegment(10'000'000, kFarStop);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(kAudio, &sample), S_OK);
    EXPECT_EQ(flags_, 0u);
    EXPECT_EQ(Reads(kAudio), c.expectedReads);
    EXPECT_EQ(relative_.load(), c.expectedRelative);
    ASSERT_EQ(sample.timeCalls.size(), 1u);
    EXPECT_EQ(sample.timeCalls[0].start, c.expectedStart);
    EXPECT_EQ(sample.timeCalls[0].end, c.expectedEnd);
    if (c.expectedPreroll) {
      EXPECT_EQ(sample.prerollCalls, std::vector<BOOL>{TRUE});
    } else {
      EXPECT_TRUE(sample.prerollCalls.empty());
    }
    f_.Release();
  }
}

// The first sample after a seek carries the discontinuity; when the drop
// loop discards it (it ends before the segment start), the mark moves to
// the sample delivered, or a decoder would go on across the jump.
TEST_F(SampleReadingTest, ADroppedSamplesDiscontinuityMovesToTheSampleDelivered) {
  struct Case {
    const char* name;
    std::vector<ScriptedRead> reads;
    BOOL expectedDiscontinuity;
  };
  auto marked = [](ScriptedRead read) {
    read.discontinuity = 1;
    return read;
  };
  const Case cases[] = {
      {"dropped and marked",
       {marked(SampleAt(8'000'000, 1'000'000)), SampleAt(9'000'000, 1'000'000)},
       TRUE},
      {"two dropped, the first marked",
       {marked(SampleAt(7'000'000, 1'000'000)), SampleAt(8'000'000, 1'000'000),
        SampleAt(9'500'000, 1'000'000)},
       TRUE},
      {"the delivered one marked",
       {SampleAt(8'000'000, 1'000'000), marked(SampleAt(9'000'000, 1'000'000))},
       TRUE},
      {"none marked", {SampleAt(8'000'000, 1'000'000), SampleAt(9'000'000, 1'000'000)}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAudioFromOneSecond(c.reads);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(kAudio, &sample), S_OK);
    EXPECT_EQ(Reads(kAudio), c.reads.size());
    ASSERT_FALSE(sample.discontinuityCalls.empty());
    EXPECT_EQ(sample.discontinuityCalls.back(), c.expectedDiscontinuity);
    f_.Release();
  }
}

// The mark of a dropped sample survives a read that the reader cuts short
// after the drop (ERROR_OPERATION_ABORTED: a command came for the worker, or
// the file was searched too long, and the pin takes the read up again): the
// next audio sample delivered carries it, and only that one.
TEST_F(SampleReadingTest, ADroppedSamplesDiscontinuityOutlivesAReadThatGivesWay) {
  ScriptedRead gaveWay;
  gaveWay.hr = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);
  gaveWay.hasSample = false;
  ScriptedRead marked = SampleAt(8'000'000, 1'000'000);
  marked.discontinuity = 1;
  struct Case {
    const char* name;
    std::vector<ScriptedRead> reads;
    size_t abandoned;                 // reads that give way before a sample is delivered
    std::vector<BOOL> expectedMarks;  // of the samples delivered, in order
  };
  const Case cases[] = {
      {"gives way once",
       {marked, gaveWay, SampleAt(9'500'000, 1'000'000), SampleAt(10'500'000, 1'000'000)},
       1,
       {TRUE, FALSE}},
      {"gives way twice",
       {marked, gaveWay, SampleAt(9'000'000, 500'000), gaveWay, SampleAt(9'500'000, 1'000'000),
        SampleAt(10'500'000, 1'000'000)},
       2,
       {TRUE, FALSE}},
      {"no mark to keep",
       {SampleAt(8'000'000, 1'000'000), gaveWay, SampleAt(9'500'000, 1'000'000)},
       1,
       {FALSE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAudioFromOneSecond(c.reads);

    for (size_t i = 0; i < c.abandoned; ++i) {
      RecordingMediaSample abandoned(64);
      EXPECT_EQ(Read(kAudio, &abandoned), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
      EXPECT_TRUE(abandoned.Untouched());
    }
    for (size_t i = 0; i < c.expectedMarks.size(); ++i) {
      SCOPED_TRACE("delivered sample " + std::to_string(i));
      RecordingMediaSample sample(64);
      EXPECT_EQ(Read(kAudio, &sample), S_OK);
      ASSERT_FALSE(sample.discontinuityCalls.empty());
      EXPECT_EQ(sample.discontinuityCalls.back(), c.expectedMarks[i]);
    }
    f_.Release();
  }
}

// Times on the media sample come from GetSampleTime and GetSampleDuration,
// relative to the segment start, on both paths; video is never dropped.
TEST_F(SampleReadingTest, TimesAndPreroll) {
  struct Case {
    const char* name;
    DWORD stream;
    std::optional<LONGLONG> sampleTime;
    std::optional<LONGLONG> duration;
    int expectedTimeCalls;
    std::optional<REFERENCE_TIME> expectedStart;
    std::optional<REFERENCE_TIME> expectedEnd;
    bool expectedPreroll;
  };
  const REFERENCE_TIME s = 10'000'000;  // segment start
  const Case cases[] = {
      {"video before the start is preroll", kVideo, 5'000'000, 400'000, 1, std::nullopt,
       std::nullopt, true},
      {"video start and end", kVideo, 12'000'000, 400'000, 1, 2'000'000, 2'400'000, false},
      {"video duration 0 gives a start only", kVideo, 12'000'000, 0, 1, 2'000'000, std::nullopt,
       false},
      {"video without duration gives a start only", kVideo, 12'000'000, std::nullopt, 1, 2'000'000,
       std::nullopt, false},
      {"video straddling the start keeps its times", kVideo, 9'800'000, 400'000, 1, -200'000,
       200'000, false},
      {"audio duration 0 gives a start only", kAudio, 12'000'000, 0, 1, 2'000'000, std::nullopt,
       false},
      {"no sample time leaves times and preroll alone", kVideo, std::nullopt, 400'000, 0,
       std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRead read = SampleAt(c.sampleTime.value_or(11'000'000), c.duration);
    read.sampleTime = c.sampleTime;
    ReaderScript script;
    if (c.stream == kVideo) {
      script.video = VideoStream({read});
    } else {
      script.audio = AudioStream({read});
    }
    Open(script);
    f_.SetSegment(s, kFarStop);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(c.stream, &sample), S_OK);
    EXPECT_EQ(Reads(c.stream), 1u);
    ASSERT_EQ(sample.timeCalls.size(), static_cast<size_t>(c.expectedTimeCalls));
    if (c.expectedTimeCalls) {
      EXPECT_EQ(sample.timeCalls[0].start, c.expectedStart);
      EXPECT_EQ(sample.timeCalls[0].end, c.expectedEnd);
    }
    EXPECT_EQ(sample.prerollCalls.size(), c.expectedPreroll ? 1u : 0u);
    if (c.expectedPreroll) {
      EXPECT_EQ(sample.prerollCalls[0], TRUE);
    }
    f_.Release();
  }
}

TEST_F(SampleReadingTest, SyncPointAndDiscontinuityFlags) {
  struct Case {
    std::optional<UINT32> discontinuity;
    std::optional<UINT32> cleanPoint;
    BOOL expectedDiscontinuity;
    BOOL expectedSyncPoint;
  };
  const Case cases[] = {
      {1, 1, TRUE, TRUE},
      {0, 0, FALSE, FALSE},
      {2, 2, FALSE, FALSE},  // only the value 1 counts as set
      {std::nullopt, std::nullopt, FALSE, FALSE},
      {1, std::nullopt, TRUE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "discontinuity " << c.discontinuity.value_or(99) << " clean "
                                    << c.cleanPoint.value_or(99));
    ScriptedRead read = SampleAt(0);
    read.discontinuity = c.discontinuity;
    read.cleanPoint = c.cleanPoint;
    ReaderScript script;
    script.video = VideoStream({read});
    Open(script);
    f_.SetSegment(0, kFarStop);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(kVideo, &sample), S_OK);
    EXPECT_EQ(sample.discontinuityCalls, std::vector<BOOL>{c.expectedDiscontinuity});
    EXPECT_EQ(sample.syncPointCalls, std::vector<BOOL>{c.expectedSyncPoint});
    f_.Release();
  }
}

// The done flag compares the relative start with m_rtSeekStop itself (not
// with the segment's length), and only a later time sets it.
TEST_F(SampleReadingTest, DoneFlagBoundaries) {
  struct Case {
    const char* name;
    DWORD stream;
    REFERENCE_TIME seekStart;
    REFERENCE_TIME seekStop;
    LONGLONG timestamp;
    BOOL expectedDone;
  };
  const Case cases[] = {
      {"relative equal to the stop", kVideo, 0, 5'000'000, 5'000'000, FALSE},
      {"one unit more", kVideo, 0, 5'000'000, 5'000'001, TRUE},
      {"audio one unit more", kAudio, 0, 5'000'000, 5'000'001, TRUE},
      {"audio equal", kAudio, 0, 5'000'000, 5'000'000, FALSE},
      {"stop itself, not stop minus start", kVideo, 10'000'000, 12'000'000, 13'000'000, FALSE},
      {"relative past the stop", kVideo, 10'000'000, 12'000'000, 22'000'001, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    if (c.stream == kVideo) {
      script.video = VideoStream({SampleAt(c.timestamp)});
    } else {
      script.audio = AudioStream({SampleAt(c.timestamp)});
    }
    Open(script);
    f_.SetSegment(c.seekStart, c.seekStop);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(c.stream, &sample), S_OK);
    EXPECT_EQ(relative_.load(), c.timestamp - c.seekStart);
    EXPECT_EQ(c.stream == kVideo ? f_.Access().VideoDone() : f_.Access().AudioDone(),
              c.expectedDone);
    EXPECT_EQ(c.stream == kVideo ? f_.Access().AudioDone() : f_.Access().VideoDone(), FALSE);
    f_.Release();
  }
}

// The sample that completes the pair is copied but reported as the end, with
// the end-of-stream flag alone; afterwards every read with a sample ends.
TEST_F(SampleReadingTest, JointEndReturnsFalseWithTheSampleFilled) {
  ScriptedRead last = SampleAt(6'000'000, 400'000, 32, 7);
  last.flags = MF_SOURCE_READERF_STREAMTICK;  // replaced by end-of-stream alone
  ReaderScript script;
  script.video = VideoStream({last, SampleAt(6'400'000)});
  // Audio at 0 (drains nothing); its done flag is already set.
  script.audio = AudioStream({SampleAt(0)});
  Open(script);
  f_.SetSegment(0, 5'000'000);
  f_.Access().AudioDone() = TRUE;

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kVideo, &sample), S_FALSE);
  EXPECT_EQ(flags_, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
  EXPECT_EQ(relative_.load(), 6'000'000);
  EXPECT_EQ(sample.Data(), vxtest::ScriptedBytes(0, 32, 7));
  ASSERT_EQ(sample.timeCalls.size(), 1u);
  EXPECT_EQ(f_.Access().VideoDone(), TRUE);

  // Whichever stream asks next, a read with a sample ends too.
  RecordingMediaSample audio(64);
  EXPECT_EQ(Read(kAudio, &audio), S_FALSE);
  EXPECT_EQ(flags_, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
  RecordingMediaSample video(64);
  EXPECT_EQ(Read(kVideo, &video), S_FALSE);

  // A read without a sample reports the reader's own end, with S_OK.
  RecordingMediaSample none(64);
  EXPECT_EQ(Read(kVideo, &none), S_OK);
  EXPECT_EQ(flags_, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
  EXPECT_TRUE(none.Untouched());
}

// Before any seek the segment runs from 0 to the end: a host that runs the
// filter without seeking it first gets every sample of both streams, then
// the reader's own end (reported with S_OK and the end-of-stream flag).
TEST_F(SampleReadingTest, NoSeekYetPlaysBothStreamsToTheEnd) {
  ReaderScript script;
  script.video = VideoStream(vxtest::MakeRegularReads(4, {}));
  script.audio = AudioStream(vxtest::MakeRegularReads(4, {}));
  Open(script);
  for (int i = 0; i < 4; ++i) {
    for (DWORD stream : {kVideo, kAudio}) {
      SCOPED_TRACE(testing::Message() << (stream == kVideo ? "video " : "audio ") << i);
      RecordingMediaSample sample(64);
      EXPECT_EQ(Read(stream, &sample), S_OK);
      EXPECT_EQ(flags_, 0u);
      EXPECT_FALSE(sample.Untouched());
    }
  }
  for (DWORD stream : {kVideo, kAudio}) {
    RecordingMediaSample none(64);
    EXPECT_EQ(Read(stream, &none), S_OK);
    EXPECT_EQ(flags_, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
    EXPECT_TRUE(none.Untouched());
  }
  EXPECT_EQ(f_.Access().VideoDone(), FALSE);
  EXPECT_EQ(f_.Access().AudioDone(), FALSE);
}

// Without a video pin the video stream is never drained, and its done flag
// is never set, so the pair never ends.
TEST_F(SampleReadingTest, NoVideoPinNeverDrainsOrEndsJointly) {
  ReaderScript script;
  script.audio = AudioStream(vxtest::MakeRegularReads(10, Every(kSecond)));
  Open(script);
  ASSERT_EQ(f_.VideoPin(), nullptr);
  // A segment that the audio passes, so that its done flag is set.
  ASSERT_EQ(f_.filter->SeekStream(kAudio, 0, 5 * kSecond), S_OK);
  for (int i = 0; i < 10; ++i) {
    RecordingMediaSample sample(64);
    ASSERT_EQ(Read(kAudio, &sample), S_OK);
  }
  EXPECT_EQ(Reads(kVideo), 0u);
  EXPECT_EQ(f_.Access().AudioDone(), TRUE);
  EXPECT_EQ(f_.Access().VideoDone(), FALSE);
}

// The unconnected video pin is drained once per audio read at most, and
// only when the audio time stamp is more than 0.1 s past the last drain.
TEST_F(SampleReadingTest, VideoDrainBoundaries) {
  struct Case {
    REFERENCE_TIME drainTime;
    LONGLONG audioTimestamp;
    size_t expectedDrains;
  };
  const Case cases[] = {
      {0, 1'000'000, 0},         {0, 1'000'001, 1}, {5'000'000, 6'000'000, 0},
      {5'000'000, 6'000'001, 1}, {5'000'000, 0, 0},  // audio behind the last drain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "drain time " << c.drainTime << " audio " << c.audioTimestamp);
    ReaderScript script;
    script.video = VideoStream({SampleAt(7'700'000), SampleAt(8'100'000)});
    script.audio = AudioStream({SampleAt(c.audioTimestamp)});
    Open(script);
    f_.SetSegment(0, kFarStop);
    f_.Access().VideoDrainTime() = c.drainTime;

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(kAudio, &sample), S_OK);
    EXPECT_EQ(Reads(kVideo), c.expectedDrains);
    EXPECT_EQ(f_.Access().VideoDrainTime(), c.expectedDrains ? 7'700'000 : c.drainTime);
    EXPECT_EQ(f_.Access().VideoDone(), FALSE);  // drains set no done flag
    f_.Release();
  }
}

// Drains happen inside the drop loop, one per audio read, and a failed
// drain read changes nothing.
TEST_F(SampleReadingTest, VideoDrainPerDroppedReadAndFailedDrain) {
  ScriptedRead failing;
  failing.hr = E_FAIL;
  failing.hasSample = false;
  ReaderScript script;
  script.video = VideoStream({failing, SampleAt(3'000'000)});
  script.audio = AudioStream({SampleAt(2'000'000), SampleAt(4'000'000), SampleAt(10'000'000)});
  Open(script);
  f_.SetSegment(9'000'000, kFarStop);

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kAudio, &sample), S_OK);
  EXPECT_EQ(Reads(kAudio), 3u);
  // Audio at 200 ms: the drain read fails (drain time stays 0); at 400 ms:
  // drains the 300 ms sample; at 1 s: drains again (the script's end: no
  // sample, time 0).
  EXPECT_EQ(Reads(kVideo), 3u);
  EXPECT_EQ(f_.Access().VideoDrainTime(), 0);
  EXPECT_EQ(relative_.load(), 1'000'000);
}

// A seek backwards keeps the drain time: nothing is drained until the
// audio passes it again by more than 0.1 s.
TEST_F(SampleReadingTest, DrainTimeSurvivesBackwardReposition) {
  ReaderScript script;
  script.video = VideoStream(vxtest::MakeRegularReads(40, Every(400'000)));
  script.audio = AudioStream(vxtest::MakeRegularReads(40, Every(400'000)));
  Open(script);
  f_.Access().VideoDrainTime() = 5'000'000;
  ASSERT_EQ(f_.filter->SeekStream(kAudio, 0, kFarStop), S_OK);
  ASSERT_EQ(f_.Access().VideoDrainTime(), 5'000'000);
  f_.reader->ClearCalls();

  // Audio at 0, 40 ms, ... 600 ms: no drain; 640 ms is the first more than
  // 0.1 s past the drain time of 500 ms.
  for (int i = 0; i <= 15; ++i) {
    RecordingMediaSample sample(64);
    ASSERT_EQ(Read(kAudio, &sample), S_OK);
    SCOPED_TRACE(testing::Message() << "audio read " << i);
    EXPECT_EQ(Reads(kVideo), 0u);
  }
  RecordingMediaSample sample(64);
  ASSERT_EQ(Read(kAudio, &sample), S_OK);
  EXPECT_EQ(relative_.load(), 6'400'000);
  EXPECT_EQ(Reads(kVideo), 1u);
}

TEST_F(SampleReadingTest, ReadFailureAndEndOfStreamLeaveTheSampleUntouched) {
  struct Case {
    const char* name;
    DWORD stream;
    std::vector<ScriptedRead> reads;
    HRESULT expectedHr;
    DWORD expectedFlags;
    std::optional<REFERENCE_TIME> expectedRelative;  // nullopt: written, value not checked
  };
  ScriptedRead failed;
  failed.hr = MF_E_INVALIDREQUEST;
  failed.hasSample = false;
  ScriptedRead failedWithSample = SampleAt(12'000'000);
  failedWithSample.hr = E_FAIL;  // a failed read's sample is not used
  ScriptedRead end;
  end.hasSample = false;
  end.flags = MF_SOURCE_READERF_ENDOFSTREAM;
  ScriptedRead tick;
  tick.hasSample = false;
  tick.flags = MF_SOURCE_READERF_STREAMTICK;
  tick.timestamp = 12'000'000;
  const REFERENCE_TIME s = 10'000'000;
  const Case cases[] = {
      {"video read fails", kVideo, {failed}, MF_E_INVALIDREQUEST, 0, std::nullopt},
      {"video read fails with a sample", kVideo, {failedWithSample}, E_FAIL, 0, std::nullopt},
      {"audio fails after a drop",
       kAudio,
       {SampleAt(1'000'000), failed},
       MF_E_INVALIDREQUEST,
       0,
       std::nullopt},
      {"end of stream during the drop loop",
       kAudio,
       {SampleAt(1'000'000)},
       S_OK,
       MF_SOURCE_READERF_ENDOFSTREAM,
       -s},
      {"video end of stream", kVideo, {end}, S_OK, MF_SOURCE_READERF_ENDOFSTREAM, -s},
      {"a tick without a sample", kVideo, {tick}, S_OK, MF_SOURCE_READERF_STREAMTICK, 2'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script;
    if (c.stream == kVideo) {
      script.video = VideoStream(c.reads);
    } else {
      script.audio = AudioStream(c.reads);
    }
    Open(script);
    f_.SetSegment(s, 0);  // stop 0: any done test would fire
    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(c.stream, &sample), c.expectedHr);
    if (SUCCEEDED(c.expectedHr)) {
      EXPECT_EQ(flags_, c.expectedFlags);
    }
    if (c.expectedRelative) {
      EXPECT_EQ(relative_.load(), *c.expectedRelative);
    } else {
      EXPECT_NE(relative_.load(), kPoison);
    }
    EXPECT_TRUE(sample.Untouched());
    EXPECT_EQ(sample.getPointerCalls, 0);
    EXPECT_EQ(f_.Access().VideoDone(), FALSE);
    EXPECT_EQ(f_.Access().AudioDone(), FALSE);
    f_.Release();
  }
}

// The copy of the bytes: once, only when they fit, and never through a
// buffer or pointer that was not handed out. Data larger than the buffer
// fails the read with VFW_E_BUFFER_OVERFLOW: an empty sample in its place
// would lose the frame and pass as success.
TEST_F(SampleReadingTest, DataCopy) {
  struct Case {
    const char* name;
    size_t dataSize;
    LONG sampleSize;
    HRESULT contiguousHr;
    HRESULT lockHr;
    HRESULT getPointerHr;
    std::vector<LONG> expectedLengthCalls;
    bool expectedCopied;
    HRESULT expectedHr = S_OK;
  };
  const Case cases[] = {
      {"fits", 64, 100, S_OK, S_OK, S_OK, {64}, true},
      {"exactly fits", 64, 64, S_OK, S_OK, S_OK, {64}, true},
      {"larger than the buffer", 65, 64, S_OK, S_OK, S_OK, {}, false, VFW_E_BUFFER_OVERFLOW},
      {"no contiguous buffer", 64, 100, E_OUTOFMEMORY, S_OK, S_OK, {}, false},
      {"lock fails", 64, 100, S_OK, E_FAIL, S_OK, {0}, false},
      {"no pointer", 64, 100, S_OK, S_OK, E_FAIL, {}, false},
      {"empty sample", 0, 100, S_OK, S_OK, S_OK, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRead read = SampleAt(0, 400'000, c.dataSize, 3);
    read.contiguousHr = c.contiguousHr;
    read.lockHr = c.lockHr;
    ReaderScript script;
    script.video = VideoStream({read});
    Open(script);
    f_.SetSegment(0, kFarStop);

    RecordingMediaSample sample(c.sampleSize);
    sample.getPointerResult = c.getPointerHr;
    EXPECT_EQ(Read(kVideo, &sample), c.expectedHr);
    EXPECT_EQ(sample.actualLengthCalls, c.expectedLengthCalls);
    if (c.expectedCopied) {
      EXPECT_EQ(sample.Data(), vxtest::ScriptedBytes(0, c.dataSize, 3));
    }
    // Bytes past what was copied are the sample's own.
    const auto& buffer = sample.Buffer();
    const size_t copied = c.expectedCopied ? c.dataSize : 0;
    for (size_t i = copied; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << "byte " << i;
    // Times and flags are copied whatever happens to the data.
    EXPECT_EQ(sample.timeCalls.size(), 1u);
    const auto stats = f_.reader->BufferStats();
    EXPECT_EQ(stats.locks, stats.unlocks);
    f_.Release();
  }
}

class FormatChangeTest : public SampleReadingTest {
 protected:
  // Audio stream negotiated as 2-channel PCM; the read carries `reads`.
  void OpenAudio(std::vector<ScriptedRead> reads) {
    ReaderScript script;
    script.video = VideoStream({});
    script.audio = AudioStream(std::move(reads));
    Open(script);
    CMediaType offered;
    ASSERT_EQ(f_.AudioPin()->GetMediaType(0, &offered), S_OK);
    negotiated_ = offered;
    f_.SetSegment(0, kFarStop);
  }
  CMediaType negotiated_;
};

TEST_F(FormatChangeTest, AudioChangeGoesToTheConnectionAndThisSample) {
  ScriptedRead changed = SampleAt(0);
  changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  changed.newCurrentType = vxtest::MakeAudioType(MFAudioFormat_PCM, 6, 44100, 16);
  OpenAudio({changed, SampleAt(400'000)});
  CMediaType expected(changed.newCurrentType->representation.header);
  expected.SetFormat(changed.newCurrentType->representation.format.data(),
                     static_cast<ULONG>(changed.newCurrentType->representation.format.size()));

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kAudio, &sample), S_OK);
  EXPECT_EQ(flags_, static_cast<DWORD>(MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED));
  ASSERT_NE(sample.Type(), nullptr);
  EXPECT_TRUE(CMediaType(*sample.Type()) == expected);
  EXPECT_EQ(sample.Data(), changed.bytes);  // the data still goes

  CMediaType connection;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&connection), S_OK);
  EXPECT_TRUE(connection == expected);
  // The offered type stays what was negotiated.
  EXPECT_TRUE(VXSourcePinTestAccess(f_.AudioPin()).StreamType() == negotiated_);
  CMediaType offered;
  ASSERT_EQ(f_.AudioPin()->GetMediaType(0, &offered), S_OK);
  EXPECT_TRUE(offered == negotiated_);
  // The video pin's connection is not touched.
  CMediaType video;
  ASSERT_EQ(f_.VideoPin()->CopyConnectionType(&video), S_OK);
  EXPECT_FALSE(video == expected);

  // The next sample carries no type.
  RecordingMediaSample next(64);
  EXPECT_EQ(Read(kAudio, &next), S_OK);
  EXPECT_EQ(next.mediaTypeCalls, 0);
}

// A change on the video stream goes to the video pin's connection, never
// to the audio pin's.
TEST_F(FormatChangeTest, VideoChangeGoesToTheVideoPin) {
  ScriptedRead changed = SampleAt(0);
  changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  changed.newCurrentType = vxtest::MakeVideoType(MFVideoFormat_H264, 640, 480);
  ReaderScript script;
  script.video = VideoStream({changed});
  script.audio = AudioStream({});
  Open(script);
  f_.SetSegment(0, kFarStop);
  const auto& rep = changed.newCurrentType->representation;
  CMediaType expected(rep.header);
  expected.SetFormat(rep.format.data(), static_cast<ULONG>(rep.format.size()));
  CMediaType audioBefore;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&audioBefore), S_OK);

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kVideo, &sample), S_OK);
  ASSERT_NE(sample.Type(), nullptr);
  EXPECT_TRUE(CMediaType(*sample.Type()) == expected);
  CMediaType video;
  ASSERT_EQ(f_.VideoPin()->CopyConnectionType(&video), S_OK);
  EXPECT_TRUE(video == expected);
  CMediaType audioAfter;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&audioAfter), S_OK);
  EXPECT_TRUE(audioAfter == audioBefore);
}

// A reader whose types give no representation (E_NOTIMPL): the new type
// is the one built from its attributes, on the connection and the sample.
TEST_F(FormatChangeTest, ChangeWithoutARepresentationCarriesTheTypeOfItsAttributes) {
  ComPtr<IMFMediaType> decoded;
  ASSERT_EQ(MFCreateMediaType(decoded.put()), S_OK);
  decoded->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  decoded->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  decoded->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 6);
  decoded->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
  decoded->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  ScriptedRead changed = SampleAt(0);
  changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  changed.newCurrentType = vxtest::ScriptedMediaType{};
  changed.newCurrentType->representation.hr = E_NOTIMPL;
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(decoded->QueryInterface(IID_IMFAttributes, attributes.put_void()), S_OK);
  changed.newCurrentType->attributesOf = attributes;
  OpenAudio({changed});
  CMediaType expected;
  ASSERT_EQ(MediaTypeFromAttributes(decoded.get(), &expected), S_OK);
  ASSERT_TRUE(expected.IsValid());

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kAudio, &sample), S_OK);
  ASSERT_NE(sample.Type(), nullptr);
  EXPECT_TRUE(CMediaType(*sample.Type()) == expected);
  EXPECT_EQ(sample.Data(), changed.bytes);
  CMediaType connection;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&connection), S_OK);
  EXPECT_TRUE(connection == expected);
}

TEST_F(FormatChangeTest, ChangeWithADroppedSampleIsLost) {
  ScriptedRead changed = SampleAt(0);
  changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  changed.newCurrentType = vxtest::MakeAudioType(MFAudioFormat_PCM, 6, 44100, 16);
  OpenAudio({changed, SampleAt(5'000'000)});
  f_.SetSegment(5'000'000, kFarStop);
  CMediaType before;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&before), S_OK);

  RecordingMediaSample sample(64);
  EXPECT_EQ(Read(kAudio, &sample), S_OK);
  EXPECT_EQ(Reads(kAudio), 2u);
  EXPECT_EQ(flags_, 0u);
  EXPECT_EQ(sample.mediaTypeCalls, 0);
  EXPECT_EQ(f_.reader->CountCalls(ReaderMethod::GetCurrentMediaType), 0u);
  CMediaType after;
  ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&after), S_OK);
  EXPECT_TRUE(after == before);
}

// Any failing step of a format change skips it quietly; the sample's data
// still goes, and the representation is always handed back.
TEST_F(FormatChangeTest, FailingStepsSkipTheChange) {
  struct Case {
    const char* name;
    HRESULT currentTypeHr;
    HRESULT representationHr;
    bool representationPresent;
  };
  const Case cases[] = {
      {"current type fails", MF_E_INVALIDREQUEST, S_OK, true},
      {"representation fails", S_OK, MF_E_UNSUPPORTED_REPRESENTATION, true},
      {"no representation", S_OK, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRead changed = SampleAt(0);
    changed.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    changed.newCurrentType = vxtest::MakeAudioType(MFAudioFormat_PCM, 6, 44100, 16);
    changed.newCurrentType->representation.hr = c.representationHr;
    changed.newCurrentType->representation.present = c.representationPresent;
    OpenAudio({changed});
    f_.reader->Update([&](ReaderScript& s) { s.audio->currentTypeHr = c.currentTypeHr; });
    CMediaType before;
    ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&before), S_OK);

    RecordingMediaSample sample(64);
    EXPECT_EQ(Read(kAudio, &sample), S_OK);
    EXPECT_EQ(sample.mediaTypeCalls, 0);
    EXPECT_EQ(sample.Data(), changed.bytes);
    CMediaType after;
    ASSERT_EQ(f_.AudioPin()->CopyConnectionType(&after), S_OK);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(vxtest::ScriptedRepresentationsOutstanding(), 0);
    f_.Release();
  }
}

}  // namespace
