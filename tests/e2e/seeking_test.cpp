// Seeking real files through the graph, paused and running, with renderers
// that hold their samples or take them at once: after a seek to t each pin
// delivers exactly the file's packets from its landing to the end (the
// video from its key frame at or before t, what ends before t as preroll;
// the audio from its first packet not ending before t), both pins end with
// end-of-stream, and a seek to the same t again, after the end, lands the
// same. A seek to the end or past it ends both pins and the graph too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/e2e_clips.h"
#include "tests/e2e/e2e_graph.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// The video stream after a seek to t: from its last key frame at or before
// t (where the reader lands) to the first packet starting past the pin's
// stop, the file's duration.
std::vector<ProbePacket> VideoAfterSeek(const std::vector<ProbePacket>& packets, double t,
                                        double duration) {
  size_t first = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key && packets[i].hasTime && Hns(packets[i].time) <= Hns(t)) first = i;
  }
  std::vector<ProbePacket> out;
  for (size_t i = first; i < packets.size() && Hns(packets[i].time) <= Hns(duration); ++i) {
    out.push_back(packets[i]);
  }
  return out;
}

// The audio stream after a seek to t: the filter drops what ends before t,
// so it starts with the first packet that ends at or after t.
std::vector<ProbePacket> AudioAfterSeek(const std::vector<ProbePacket>& packets, double t,
                                        double duration) {
  size_t first = packets.size();
  for (size_t i = 0; i < packets.size(); ++i) {
    if (Hns(packets[i].time) + Hns(packets[i].duration) >= Hns(t)) {
      first = i;
      break;
    }
  }
  std::vector<ProbePacket> out;
  for (size_t i = first; i < packets.size() && Hns(packets[i].time) <= Hns(duration); ++i) {
    out.push_back(packets[i]);
  }
  return out;
}

void ExpectSameSamples(const std::vector<RecordedCall>& a, const std::vector<RecordedCall>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(a[i].bytes, b[i].bytes);
    EXPECT_EQ(a[i].hasStart, b[i].hasStart);
    EXPECT_EQ(a[i].hasStop, b[i].hasStop);
    EXPECT_EQ(a[i].start, b[i].start);
    EXPECT_EQ(a[i].stop, b[i].stop);
    EXPECT_EQ(a[i].syncPoint, b[i].syncPoint);
    EXPECT_EQ(a[i].preroll, b[i].preroll);
    EXPECT_EQ(a[i].discontinuity, b[i].discontinuity);
  }
}

// Waits until the sink's current run (what followed its last flush) has
// ended. The graph's EC_COMPLETE is no sign of that: an end a free pin
// delivered just before the seek flushed it may count for the new run.
bool WaitForRunEnd(RecordingSink* sink) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const std::vector<RecordedCall> run = CurrentRun(sink->Calls());
    if (!run.empty() && run.back().kind == RecordedCall::kEndOfStream) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct SeekCase {
  const char* clip;
  double t;  // seconds
};

const SeekCase kSeeks[] = {
    {"dv_pal.avi", 0.5},
    {"h264_aac.mp4", 1.5},
    // Just before a key frame's presentation time, after its decoding time
    // (two B-frames delay presentation by 80 ms): the key frame before it
    // is where a decoder must start.
    {"h264_aac.mp4", 1.96},
    {"h264_aac.mkv", 1.5},
    {"mpeg4_mp3.avi", 1.5},
    {"audio_first.mkv", 1.05},
};

struct GraphState {
  bool running;  // else paused
  bool held;     // both renderers hold what they get until after the seek
};

class SeekingTest : public E2eTest, public ::testing::WithParamInterface<GraphState> {};

TEST_P(SeekingTest, LandsOnTheKeyFrameBeforeTheTargetAndRepeatsTheSame) {
  const bool running = GetParam().running;
  const bool held = GetParam().held;
  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(std::string(c.clip) + " to " + std::to_string(c.t) + " s");
    const std::string path = ClipPath(ClipNamed(c.clip));
    const ProbeResult probe = Probe(path);
    const Clip& clip = ClipNamed(c.clip);
    const std::vector<ProbePacket> video =
        VideoAfterSeek(probe.ForStream(clip.videoIndex), c.t, probe.duration);
    const std::vector<ProbePacket> audio =
        AudioAfterSeek(probe.ForStream(clip.audioIndex), c.t, probe.duration);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());

    Playback play;
    ASSERT_EQ(play.Load(path), S_OK);
    RecordingSink* videoSink = nullptr;
    RecordingSink* audioSink = nullptr;
    ASSERT_EQ(play.AttachRecorder(play.VideoPin(), &videoSink), S_OK);
    ASSERT_EQ(play.AttachRecorder(play.AudioPin(), &audioSink), S_OK);

    // Held: both workers are in delivery when the seek comes, as with
    // renderers that wait for their clock. Free: they may be anywhere, or
    // done.
    if (held) {
      videoSink->BlockReceive();
      audioSink->BlockReceive();
    }
    ASSERT_EQ(running ? play.Graph()->Run() : play.Graph()->Pause(), S_OK);
    if (held) {
      ASSERT_TRUE(videoSink->WaitUntilBlocked(kWait));
      ASSERT_TRUE(audioSink->WaitUntilBlocked(kWait));
    }

    std::vector<RecordedCall> firstVideo;
    std::vector<RecordedCall> firstAudio;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first seek" : "same seek again");
      LONGLONG position = Hns(c.t);
      ASSERT_EQ(play.Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning),
                S_OK);
      videoSink->UnblockReceive();
      audioSink->UnblockReceive();
      EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);

      for (RecordingSink* sink : {videoSink, audioSink}) {
        const bool isVideo = sink == videoSink;
        SCOPED_TRACE(isVideo ? "VideoOut" : "AudioOut");
        ASSERT_TRUE(WaitForRunEnd(sink));
        const std::vector<RecordedCall> run = CurrentRun(sink->Calls());
        ASSERT_GE(run.size(), 2u);
        ASSERT_EQ(run.front().kind, RecordedCall::kNewSegment);
        EXPECT_EQ(run.front().segmentStart, Hns(c.t));
        EXPECT_NEAR(run.front().segmentStop, Hns(probe.duration), kOneMs);
        EXPECT_EQ(run.back().kind, RecordedCall::kEndOfStream);
        const std::vector<RecordedCall> samples = SamplesOf(run);
        EXPECT_EQ(samples.size() + 2, run.size());
        const std::vector<ProbePacket>& expected = isVideo ? video : audio;
        ASSERT_EQ(samples.size(), expected.size());
        for (size_t i = 0; i < samples.size(); ++i) {
          SCOPED_TRACE("sample " + std::to_string(i));
          // The reader marks its first sample after the reposition.
          ExpectSampleIsPacket(samples[i], expected[i], c.t, i == 0);
          if (HasFatalFailure()) return;
        }
        if (isVideo) {
          EXPECT_TRUE(samples.front().syncPoint);
          EXPECT_TRUE(samples.front().preroll || samples.front().start <= 0);
        } else {
          for (const RecordedCall& s : samples) {
            EXPECT_FALSE(s.preroll);
            ASSERT_TRUE(s.hasStop);
            EXPECT_GE(s.stop, 0) << "audio that ends before the seek position";
          }
        }
        if (round == 0) {
          (isVideo ? firstVideo : firstAudio) = samples;
        } else {
          ExpectSameSamples(samples, isVideo ? firstVideo : firstAudio);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Graph, SeekingTest,
                         ::testing::Values(GraphState{false, true}, GraphState{true, true},
                                           GraphState{false, false}, GraphState{true, false}),
                         [](const ::testing::TestParamInfo<GraphState>& info) {
                           return std::string(info.param.running ? "Running" : "Paused") +
                                  (info.param.held ? "Held" : "Free");
                         });

// To the end and past it, on a running graph, free and held, through the
// graph (video pin first) and with the audio pin asked first: both pins end
// with end-of-stream and the graph completes; both announce the one
// segment, from where the reader went (the end) to the stop, which is the
// end too; the video delivers its last key frame's run (as preroll), the
// audio what does not end before t.
TEST_F(SeekingTest, ToTheEndAndPastItEndBothPinsAndTheGraph) {
  const std::string path = ClipPath(ClipNamed("h264_aac.mp4"));
  const ProbeResult probe = Probe(path);
  const Clip& clip = ClipNamed("h264_aac.mp4");
  for (const double beyond : {0.0, 5.0}) {
    for (const bool held : {false, true}) {
      for (const bool audioFirst : {false, true}) {
        SCOPED_TRACE(std::string(beyond > 0 ? "past the end" : "to the end") +
                     (held ? ", held" : ", free") + (audioFirst ? ", audio first" : ", graph"));
        Playback play;
        ASSERT_EQ(play.Load(path), S_OK);
        RecordingSink* videoSink = nullptr;
        RecordingSink* audioSink = nullptr;
        ASSERT_EQ(play.AttachRecorder(play.VideoPin(), &videoSink), S_OK);
        ASSERT_EQ(play.AttachRecorder(play.AudioPin(), &audioSink), S_OK);
        if (held) {
          videoSink->BlockReceive();
          audioSink->BlockReceive();
        }
        ASSERT_EQ(play.Graph()->Run(), S_OK);
        if (held) {
          ASSERT_TRUE(videoSink->WaitUntilBlocked(kWait));
          ASSERT_TRUE(audioSink->WaitUntilBlocked(kWait));
        }
        LONGLONG duration = 0;
        ASSERT_EQ(play.Graph()->GetDuration(&duration), S_OK);
        const LONGLONG target = duration + Hns(beyond);
        const double t = static_cast<double>(target) / 1e7;
        LONGLONG position = target;
        if (audioFirst) {
          for (VXSourcePin* pin : {play.AudioPin(), play.VideoPin()}) {
            position = target;
            ASSERT_EQ(
                static_cast<IMediaSeeking*>(pin)->SetPositions(
                    &position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                S_OK);
          }
        } else {
          ASSERT_EQ(play.Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning),
                    S_OK);
        }
        videoSink->UnblockReceive();
        audioSink->UnblockReceive();
        // Asked pin by pin, the graph does not count the ends again.
        if (!audioFirst) {
          EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);
        }

        const std::vector<ProbePacket> video =
            VideoAfterSeek(probe.ForStream(clip.videoIndex), t, probe.duration);
        const std::vector<ProbePacket> audio =
            AudioAfterSeek(probe.ForStream(clip.audioIndex), t, probe.duration);
        for (RecordingSink* sink : {videoSink, audioSink}) {
          const bool isVideo = sink == videoSink;
          SCOPED_TRACE(isVideo ? "VideoOut" : "AudioOut");
          ASSERT_TRUE(WaitForRunEnd(sink));
          const std::vector<RecordedCall> run = CurrentRun(sink->Calls());
          ASSERT_GE(run.size(), 2u);
          ASSERT_EQ(run.front().kind, RecordedCall::kNewSegment);
          EXPECT_EQ(run.front().segmentStart, duration);
          EXPECT_EQ(run.front().segmentStop, duration);
          EXPECT_EQ(run.back().kind, RecordedCall::kEndOfStream);
          const std::vector<RecordedCall> samples = SamplesOf(run);
          const std::vector<ProbePacket>& expected = isVideo ? video : audio;
          ASSERT_EQ(samples.size(), expected.size());
          for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            ExpectSampleIsPacket(samples[i], expected[i], t, i == 0);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

}  // namespace
