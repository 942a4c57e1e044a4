// The generated files the end-to-end tests play: DV (PAL and NTSC) with PCM
// in AVI, H.264 with AAC in MP4 and Matroska, MPEG-4 with MP3 in AVI, PCM
// WAV, video only, and a file whose first stream is audio.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/media_fixtures.h"

namespace vx_e2e {

struct Clip {
  const char* name;
  const char* ffmpegArgs;
  int videoIndex;  // the file's first video stream, -1: none
  int audioIndex;  // the file's first audio stream, -1: none
  bool dv;
  // The reader seeks quickly (it has an index, or the format computes
  // positions), so the graph's seek to 0 on run really moves it.
  bool fastSeek;
};

inline const Clip kClips[] = {
    {"dv_pal.avi",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
     "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le",
     0, 1, true, true},
    {"dv_ntsc.avi",
     "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 1 "
     "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le",
     0, 1, true, true},
    {"h264_aac.mp4",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac",
     0, 1, false, true},
    {"h264_aac.mkv",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac",
     0, 1, false, true},
    {"mpeg4_mp3.avi",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v mpeg4 -g 12 -c:a libmp3lame",
     0, 1, false, true},
    {"pcm.wav", "-f lavfi -i sine=sample_rate=22050 -t 2 -ac 2 -c:a pcm_s16le", -1, 0, false, true},
    // MPEG-TS has no index: libavformat seeks it by searching the
    // timestamps, which is quick.
    {"video_only.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p", 0, -1,
     false, true},
    {"audio_first.mkv",
     "-f lavfi -i sine=sample_rate=48000 -f lavfi -i testsrc=size=160x120:rate=10 -t 2 "
     "-map 0:a -map 1:v -c:a libopus -c:v mjpeg",
     1, 0, false, true},
};

// Failure messages name the clip rather than dumping its bytes.
inline void PrintTo(const Clip& clip, std::ostream* os) { *os << clip.name; }

inline std::string ClipPath(const Clip& clip) {
  return vx_media_test::Fixture(clip.name, clip.ffmpegArgs);
}

inline const Clip& ClipNamed(const std::string& name) {
  for (const Clip& clip : kClips) {
    if (name == clip.name) return clip;
  }
  ADD_FAILURE() << "no clip " << name;
  return kClips[0];
}

}  // namespace vx_e2e
