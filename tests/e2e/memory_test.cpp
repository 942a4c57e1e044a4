// One pin unconnected on a twenty-minute file: the audio pin plays it all
// while the filter drains the video nobody reads, and the process's peak
// memory stays within a few MiB of what a ten-second file needs.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/e2e_graph.h"
#include "tests/support/filter_test_access.h"

using namespace vx_e2e;
using namespace vx_media_test;

namespace {

// Under the sanitizers freed memory is held back (ASan's quarantine, TSan's
// allocator and its shadow of every byte touched), so resident sizes say
// nothing about the filter; the playback and its checks still run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

// Ten seconds of small MPEG-4 video and 8 kHz mono PCM, and twenty minutes
// of the same made by looping it without re-encoding (about 60 MB of video
// and 19 MB of audio, written in a few seconds).
std::string ShortFile() {
  return Fixture("memory_clip.avi",
                 "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i anullsrc=r=8000:cl=mono "
                 "-t 10 -c:v mpeg4 -b:v 400k -c:a pcm_s16le");
}

std::string LongFile() {
  return Fixture("memory_twenty_minutes.avi", "-stream_loop 119 -i '" + ShortFile() + "' -c copy");
}

int64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return -1;
}

// Starts a new peak (VmHWM) from the current resident size.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The time of the last video packet the filter's drain rule reads while
// the audio pin plays `audio` alone: before each audio sample is handed on,
// one video packet is read and dropped when the audio runs more than 0.1 s
// ahead of the last one drained; at the end of the video a drain read
// reports time 0.
REFERENCE_TIME ExpectedDrainTime(const std::vector<ProbePacket>& audio,
                                 const std::vector<ProbePacket>& video) {
  REFERENCE_TIME drained = 0;
  size_t next = 0;
  for (const ProbePacket& a : audio) {
    if (Hns(a.time) - drained > 1'000'000) {
      drained = next < video.size() ? Hns(video[next].time) : 0;
      ++next;
    }
  }
  return drained;
}

struct Played {
  int64_t peakGrowth = 0;  // bytes above the resident size before loading
  NullRendererStats stats;
  REFERENCE_TIME drainTime = 0;
};

// Plays `path` with only "AudioOut" connected (to a null renderer, which
// reads every byte); "VideoOut" exists and stays unconnected.
void PlayAudioAlone(const std::string& path, Played* out) {
  const int64_t before = StatusBytes("VmRSS");
  ASSERT_TRUE(ResetPeak()) << "this kernel cannot reset the peak resident size";
  Playback play;
  ASSERT_EQ(play.Load(path), S_OK);
  ASSERT_NE(play.VideoPin(), nullptr);
  NullRenderer* renderer = nullptr;
  ASSERT_EQ(play.AttachNullRenderer(play.AudioPin(), &renderer), S_OK);
  ASSERT_EQ(play.Graph()->Run(), S_OK);
  EXPECT_EQ(play.WaitForEnd(), EC_COMPLETE);
  out->peakGrowth = StatusBytes("VmHWM") - before;
  out->stats = renderer->Stats();
  out->drainTime = VXSourceReaderTestAccess(play.Filter()).VideoDrainTime();
}

TEST_F(E2eTest, AudioAloneOnATwentyMinuteFileDrainsTheVideoInFlatMemory) {
  // The long file first: the first playback also pays for what is touched
  // only once (code, pools), so that cost counts against the long file.
  struct Run {
    const char* name;
    std::string path;
    Played played;
  };
  Run runs[] = {{"twenty minutes", LongFile(), {}}, {"ten seconds", ShortFile(), {}}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.name);
    const ProbeResult probe = Probe(run.path);
    const std::vector<ProbePacket> video = probe.ForStream(0);
    const std::vector<ProbePacket> audio = probe.ForStream(1);
    ASSERT_FALSE(audio.empty());
    PlayAudioAlone(run.path, &run.played);
    if (HasFatalFailure()) return;
    const Played& p = run.played;
    EXPECT_TRUE(p.stats.endOfStream);
    EXPECT_EQ(p.stats.samples, audio.size()) << "every audio packet, none lost to the drain";
    uint64_t bytes = 0;
    for (const ProbePacket& a : audio) bytes += static_cast<uint64_t>(a.size);
    EXPECT_EQ(p.stats.bytes, bytes);
    EXPECT_EQ(p.stats.outOfOrder, 0u);
    EXPECT_NEAR(p.drainTime, ExpectedDrainTime(audio, video), kOneMs);
  }
  const int64_t longGrowth = runs[0].played.peakGrowth;
  const int64_t shortGrowth = runs[1].played.peakGrowth;
  // Flat: what the long file adds is bounded by what the video, read and
  // not delivered, may hold while it waits to be drained (its queue's 4 MiB
  // budget, and the packets on the way), within the 8 MiB peak the reader is held
  // to at any length, and far below the 20-minute video. The bound was the
  // budget alone, which a run under load reached (4.03 MiB).
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(longGrowth, shortGrowth + (int64_t{8} << 20))
        << "peak grew by " << longGrowth << " bytes on the long file, " << shortGrowth
        << " on the short one";
  }
}

}  // namespace
