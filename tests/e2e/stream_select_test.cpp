// Choosing the streams of real files through IAMStreamSelect: a Matroska
// file with three audio tracks, an MP4 with two, an MPEG-TS with two
// programs. Whatever the pins serve, stopped or switched while the graph
// plays or is paused, back and forth, every sample is the file's packet as
// ffprobe gives it: from the start for a stream chosen before the run, and
// after a switch from the first packet of the new stream that ends after
// the last sample delivered. The other pin is never flushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_graph.h"

namespace {

using vx_e2e::kWait;
using vx_media_test::ProbePacket;

struct File {
  const char* name;
  const char* ffmpegArgs;
  int video[2];            // the file's video streams (-1: none)
  std::vector<int> audio;  // its audio streams, in file order
};

const File kFiles[] = {
    {"three_audio.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=f=300:d=4:r=44100 "
     "-f lavfi -i sine=f=500:d=4:r=48000 -f lavfi -i sine=f=700:d=4:r=32000 "
     "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac "
     "-metadata:s:a:0 language=ger -metadata:s:a:0 title=Commentary -metadata:s:a:1 language=eng "
     "-disposition:a:0 0 -disposition:a:1 default",
     {0, -1},
     {1, 2, 3}},
    {"two_audio.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=f=300:d=4 "
     "-f lavfi -i sine=f=500:d=4 -map 0 -map 1 -map 2 -c:v libx264 -g 25 -pix_fmt yuv420p "
     "-c:a aac -metadata:s:a:0 language=spa -metadata:s:a:1 language=eng",
     {0, -1},
     {1, 2}},
    {"two_programs.ts",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=f=300:d=4 "
     "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -f lavfi -i sine=f=700:d=4 "
     "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a mp2 "
     "-program title=One:st=0:st=1 -program title=Two:st=2:st=3",
     {0, 2},
     {1, 3}},
};

void PrintTo(const File& file, std::ostream* os) { *os << file.name; }

// The IAMStreamSelect entry of file stream `stream`, by the number that
// starts its name ("Audio 2: ..."); -1 when there is none.
LONG EntryOf(IAMStreamSelect* select, int stream) {
  DWORD count = 0;
  if (FAILED(select->Count(&count))) return -1;
  for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
    WCHAR* name = nullptr;
    if (FAILED(select->Info(i, nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr)))
      return -1;
    std::string text;
    for (const WCHAR* p = name; p && *p; ++p) text += static_cast<char>(*p);
    CoTaskMemFree(name);
    const size_t space = text.find(' ');
    if (space != std::string::npos && text.compare(space + 1, std::to_string(stream).size() + 1,
                                                   std::to_string(stream) + ":") == 0)
      return i;
  }
  return -1;
}

// ffprobe gives times in microseconds: a packet's start and duration are
// each up to 5 units of 100 ns off the reader's.
constexpr REFERENCE_TIME kProbeRounding = 11;

// The media type IAMStreamSelect gives for file stream `stream`.
CMediaType TypeOf(IAMStreamSelect* select, int stream) {
  AM_MEDIA_TYPE* pmt = nullptr;
  CMediaType type;
  if (SUCCEEDED(select->Info(EntryOf(select, stream), &pmt, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr)) &&
      pmt) {
    type = *pmt;
    DeleteMediaType(pmt);
  }
  return type;
}

// What an audio pin delivers of `packets` after the time `after` (a
// delivered sample's end; none from the start): the packets that end
// later, and from the start none that ends before it. Tracks cut into
// packets of the same length end theirs at the same times, so a packet
// that ends where the delivered one did, as far as ffprobe can tell, ends
// there.
std::vector<ProbePacket> AudioFrom(const std::vector<ProbePacket>& packets,
                                   std::optional<REFERENCE_TIME> after) {
  std::vector<ProbePacket> out;
  for (const ProbePacket& p : packets) {
    const REFERENCE_TIME end = vx_e2e::Hns(p.time) + vx_e2e::Hns(p.hasDuration ? p.duration : 0.5);
    if (end < 0) continue;
    if (after && end <= *after + kProbeRounding) continue;
    out.push_back(p);
  }
  return out;
}

// What a renderer got, for a failure message: its samples' times and sizes
// and each flush and end.
std::string Summary(const std::vector<RecordedCall>& calls) {
  std::string text;
  for (const RecordedCall& call : calls) {
    if (call.kind == RecordedCall::kSample) {
      text += std::to_string(call.start) + "/" + std::to_string(call.actualLength) +
              (call.discontinuity ? "d " : " ");
    } else if (call.kind == RecordedCall::kBeginFlush) {
      text += "| ";
    } else if (call.kind == RecordedCall::kEndOfStream) {
      text += "end";
    }
  }
  return text;
}

// A file loaded into the filter, its stream list at hand, and both pins on
// recording sinks once attached.
struct Recorded {
  vx_e2e::Playback playback;
  IAMStreamSelect* select = nullptr;
  RecordingSink* video = nullptr;
  RecordingSink* audio = nullptr;

  HRESULT Load(const std::string& path) {
    const HRESULT hr = playback.Load(path);
    select = static_cast<IAMStreamSelect*>(playback.Filter());
    return hr;
  }
  HRESULT Attach() {
    const HRESULT hr = playback.AttachRecorder(playback.VideoPin(), &video);
    return FAILED(hr) ? hr : playback.AttachRecorder(playback.AudioPin(), &audio);
  }
};

class StreamSelectFiles : public ::testing::TestWithParam<File> {};

// Each stream chosen before the run, video and audio: all its packets.
TEST_P(StreamSelectFiles, AStreamChosenBeforeTheRunPlaysWhole) {
  const File& file = GetParam();
  const std::string path = vx_media_test::Fixture(file.name, file.ffmpegArgs);
  const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
  for (const int audio : file.audio) {
    for (const int video : file.video) {
      if (video < 0) continue;
      SCOPED_TRACE("video #" + std::to_string(video) + ", audio #" + std::to_string(audio));
      Recorded r;
      ASSERT_EQ(r.Load(path), S_OK);
      ASSERT_EQ(r.select->Enable(EntryOf(r.select, video), AMSTREAMSELECTENABLE_ENABLE), S_OK);
      ASSERT_EQ(r.select->Enable(EntryOf(r.select, audio), AMSTREAMSELECTENABLE_ENABLE), S_OK);
      ASSERT_EQ(r.Attach(), S_OK);
      RecordingSink* const videoSink = r.video;
      RecordingSink* const audioSink = r.audio;
      ASSERT_EQ(r.playback.Graph()->Run(), S_OK);
      ASSERT_EQ(r.playback.WaitForEnd(), EC_COMPLETE);

      const std::vector<ProbePacket> wantVideo = probe.ForStream(video);
      const std::vector<RecordedCall> gotVideo = vx_e2e::SamplesOf(videoSink->Calls());
      ASSERT_EQ(gotVideo.size(), wantVideo.size());
      for (size_t i = 0; i < gotVideo.size(); ++i) {
        SCOPED_TRACE("video sample " + std::to_string(i));
        vx_e2e::ExpectSampleIsPacket(gotVideo[i], wantVideo[i], 0.0, i == 0);
      }
      const std::vector<ProbePacket> wantAudio = AudioFrom(probe.ForStream(audio), std::nullopt);
      const std::vector<RecordedCall> gotAudio = vx_e2e::SamplesOf(audioSink->Calls());
      ASSERT_EQ(gotAudio.size(), wantAudio.size());
      for (size_t i = 0; i < gotAudio.size(); ++i) {
        SCOPED_TRACE("audio sample " + std::to_string(i));
        vx_e2e::ExpectSampleIsPacket(gotAudio[i], wantAudio[i], 0.0, i == 0);
      }
    }
  }
}

// Switches of the audio while the graph runs, or is paused with the audio
// renderer holding a sample, there and back: every packet from each switch
// point, the video untouched.
TEST_P(StreamSelectFiles, ASwitchWhilePlayingDeliversTheNewTracksPacketsFromTheSwitchPoint) {
  const File& file = GetParam();
  const std::string path = vx_media_test::Fixture(file.name, file.ffmpegArgs);
  const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
  const int first = file.audio.front();
  const int last = file.audio.back();
  struct Step {
    size_t afterSamples;
    int stream;
  };
  struct Case {
    const char* name;
    bool paused;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"running", false, {{40, last}}},
      {"paused", true, {{15, last}}},
      {"running, back and forth", false, {{20, last}, {60, first}, {100, last}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r;
    ASSERT_EQ(r.Load(path), S_OK);
    ASSERT_EQ(r.Attach(), S_OK);
    vx_e2e::Playback& playback = r.playback;
    IAMStreamSelect* const select = r.select;
    RecordingSink* const videoSink = r.video;
    RecordingSink* const audioSink = r.audio;

    audioSink->BlockReceiveAfter(c.steps[0].afterSamples);
    ASSERT_EQ(c.paused ? playback.Graph()->Pause() : playback.Graph()->Run(), S_OK);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      ASSERT_TRUE(audioSink->WaitUntilBlocked(kWait)) << Summary(audioSink->Calls());
      ASSERT_EQ(select->Enable(EntryOf(select, c.steps[s].stream), AMSTREAMSELECTENABLE_ENABLE),
                S_OK);
      if (s + 1 < c.steps.size()) {
        audioSink->ReblockReceiveAfter(c.steps[s + 1].afterSamples);
      } else {
        audioSink->UnblockReceive();
      }
      if (s == 0 && c.paused) {
        ASSERT_EQ(playback.Graph()->Run(), S_OK);
      }
    }
    ASSERT_EQ(playback.WaitForEnd(), EC_COMPLETE);

    // The audio: the runs between flushes, each against its stream.
    const std::vector<RecordedCall> calls = audioSink->Calls();
    std::vector<ProbePacket> want = AudioFrom(probe.ForStream(first), std::nullopt);
    size_t next = 0;     // into want
    size_t samples = 0;  // recorded so far
    size_t step = 0;
    bool firstOfRun = true;
    std::optional<REFERENCE_TIME> deliveredEnd;
    for (const RecordedCall& call : calls) {
      if (call.kind == RecordedCall::kBeginFlush) {
        ASSERT_LT(step, c.steps.size()) << "a flush with no switch";
        EXPECT_EQ(samples, c.steps[step].afterSamples);
        want = AudioFrom(probe.ForStream(c.steps[step].stream), deliveredEnd);
        next = 0;
        ++step;
        firstOfRun = true;
        continue;
      }
      if (call.kind != RecordedCall::kSample) continue;
      SCOPED_TRACE("switch " + std::to_string(step) + ", sample " + std::to_string(next));
      ASSERT_LT(next, want.size()) << "more samples than the stream has";
      RecordedCall sample = call;
      if (firstOfRun && step > 0) {
        // The new type comes with the first sample where it differs.
        EXPECT_EQ(sample.typeChanged,
                  TypeOf(select, c.steps[step - 1].stream) !=
                      TypeOf(select, step >= 2 ? c.steps[step - 2].stream : first));
        sample.typeChanged = false;
      }
      vx_e2e::ExpectSampleIsPacket(sample, want[next], 0.0, firstOfRun);
      deliveredEnd = call.hasStop ? call.stop : call.start;
      firstOfRun = false;
      ++next;
      ++samples;
    }
    EXPECT_EQ(step, c.steps.size());
    EXPECT_EQ(next, want.size()) << "the last stream's packets end early";

    // The video: never flushed, every packet once.
    const std::vector<RecordedCall> videoCalls = videoSink->Calls();
    for (const RecordedCall& call : videoCalls) EXPECT_NE(call.kind, RecordedCall::kBeginFlush);
    const std::vector<ProbePacket> wantVideo = probe.ForStream(file.video[0]);
    const std::vector<RecordedCall> gotVideo = vx_e2e::SamplesOf(videoCalls);
    ASSERT_EQ(gotVideo.size(), wantVideo.size());
    for (size_t i = 0; i < gotVideo.size(); ++i) {
      SCOPED_TRACE("video sample " + std::to_string(i));
      vx_e2e::ExpectSampleIsPacket(gotVideo[i], wantVideo[i], 0.0, i == 0);
    }
  }
}

// The video of an MPEG-TS switched to the second program's while running:
// the new stream from a key frame at or before the switch point, every
// packet of it from there, those that end by the switch point decoded but
// not shown (preroll); the audio is not touched.
TEST(StreamSelectVideo, ASwitchOfTheVideoWhileRunningStartsAtAKeyFrameWithPrerollUpToTheSwitch) {
  const File& file = kFiles[2];
  const std::string path = vx_media_test::Fixture(file.name, file.ffmpegArgs);
  const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
  const std::vector<ProbePacket> oldVideo = probe.ForStream(file.video[0]);
  const std::vector<ProbePacket> newVideo = probe.ForStream(file.video[1]);
  constexpr size_t kBefore = 30;

  Recorded r;
  ASSERT_EQ(r.Load(path), S_OK);
  ASSERT_EQ(r.Attach(), S_OK);
  vx_e2e::Playback& playback = r.playback;
  IAMStreamSelect* const select = r.select;
  RecordingSink* const videoSink = r.video;
  RecordingSink* const audioSink = r.audio;
  videoSink->BlockReceiveAfter(kBefore);
  ASSERT_EQ(playback.Graph()->Run(), S_OK);
  ASSERT_TRUE(videoSink->WaitUntilBlocked(kWait)) << Summary(videoSink->Calls());
  ASSERT_EQ(select->Enable(EntryOf(select, file.video[1]), AMSTREAMSELECTENABLE_ENABLE), S_OK);
  videoSink->UnblockReceive();
  ASSERT_EQ(playback.WaitForEnd(), EC_COMPLETE);

  const std::vector<RecordedCall> calls = videoSink->Calls();
  std::vector<RecordedCall> before;
  std::vector<RecordedCall> after;
  bool flushed = false;
  for (const RecordedCall& call : calls) {
    if (call.kind == RecordedCall::kBeginFlush) flushed = true;
    if (call.kind == RecordedCall::kSample) (flushed ? after : before).push_back(call);
  }
  ASSERT_EQ(before.size(), kBefore);
  REFERENCE_TIME switchEnd = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("old video sample " + std::to_string(i));
    vx_e2e::ExpectSampleIsPacket(before[i], oldVideo[i], 0.0, i == 0);
    switchEnd = std::max(switchEnd, before[i].hasStop ? before[i].stop : before[i].start);
  }
  ASSERT_FALSE(after.empty());
  size_t from = 0;
  while (from < newVideo.size() &&
         (newVideo[from].size != after.front().actualLength ||
          std::llabs(vx_e2e::Hns(newVideo[from].time) - after.front().start) > vx_e2e::kOneMs))
    ++from;
  ASSERT_LT(from, newVideo.size());
  EXPECT_TRUE(newVideo[from].key);
  EXPECT_LE(vx_e2e::Hns(newVideo[from].time), switchEnd);
  ASSERT_EQ(after.size(), newVideo.size() - from) << "a packet lost or repeated";
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("new video sample " + std::to_string(i));
    const ProbePacket& want = newVideo[from + i];
    const REFERENCE_TIME end =
        vx_e2e::Hns(want.time) + vx_e2e::Hns(want.hasDuration ? want.duration : 0);
    RecordedCall sample = after[i];
    EXPECT_EQ(sample.preroll, end <= switchEnd + kProbeRounding);
    sample.preroll = false;
    sample.typeChanged = false;
    vx_e2e::ExpectSampleIsPacket(sample, want, 0.0, i == 0);
  }

  for (const RecordedCall& call : audioSink->Calls())
    EXPECT_NE(call.kind, RecordedCall::kBeginFlush);
  const std::vector<ProbePacket> wantAudio =
      AudioFrom(probe.ForStream(file.audio.front()), std::nullopt);
  EXPECT_EQ(vx_e2e::SamplesOf(audioSink->Calls()).size(), wantAudio.size());
}

INSTANTIATE_TEST_SUITE_P(Files, StreamSelectFiles, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<File>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace
