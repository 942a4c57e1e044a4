// Media for the reliability tests: the small clips of every container the
// fuzz targets are seeded with (made by scripts/make-fuzz-corpus, so both
// meet the same files), and helpers that write edited copies into the test
// program's temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/media_fixtures.h"

namespace vxrel {

struct Clip {
  std::string name;
  std::string Path() const;
};

// The clips, generated on first use; the test fails if they cannot be made.
inline const std::string& ClipDir() {
  static const std::string dir = [] {
    const std::string path = vx_media_test::FixtureDir() + "/clips";
    // The script's path as one literal: see ToolPath (tests/tools/tool_process.h).
    EXPECT_TRUE(
        vx_media_test::Run(VX_SOURCE_DIR "/scripts/make-fuzz-corpus " + path + " >/dev/null"))
        << "cannot generate the clips";
    return path;
  }();
  return dir;
}

inline std::string Clip::Path() const { return ClipDir() + "/" + name; }

inline const std::vector<Clip>& Clips() {
  static const std::vector<Clip> clips = {{"h264_aac.mp4"},   {"mpeg4_aac.mp4"}, {"h264_aac.mkv"},
                                          {"mpeg4_aac.mkv"},  {"mpeg4_pcm.avi"}, {"video_only.mp4"},
                                          {"audio_only.mkv"}, {"pcm.wav"},       {"dv.avi"},
                                          {"raw_bgr24.avi"},  {"mjpeg.avi"}};
  return clips;
}

inline Clip ClipByName(const std::string& name) { return Clip{name}; }

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = vx_media_test::FixtureDir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

inline std::string Noise(const std::string& name, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return WriteFile(name, bytes);
}

// A file made by ffmpeg from `args` (see vx_media_test::Fixture).
inline std::string Generated(const std::string& name, const std::string& args) {
  return vx_media_test::Fixture(name, args);
}

}  // namespace vxrel
