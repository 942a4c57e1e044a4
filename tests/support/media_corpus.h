// The corpus of container kinds the reader's contract is held over: each a
// couple of seconds, generated with the ffmpeg command once per build tree
// (kept in <build>/test-media, named for a hash of the command, so a changed
// command makes a new file), and ffprobe's view of each as the oracle:
// every packet's stream, size, crc32, key flag and times, exactly as the
// reader must give them (pts, else dts, less the format's start time, in
// 100 ns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vx_media_test {

struct CorpusClip {
  const char* name;  // file name; its extension or an -f in the arguments picks the muxer
  const char* ffmpegArgs;
  // libavformat seeks it by index or by a timestamp search: the reader
  // must not report slow seeking, and seeks are checked exactly.
  bool quickSeek;
};

extern const std::vector<CorpusClip> kCorpus;

inline void PrintTo(const CorpusClip& clip, std::ostream* os) { *os << clip.name; }
// A test name for the clip: its file name with '.' as '_'.
std::string CorpusTestName(const CorpusClip& clip);

// Generates the clip unless the build tree holds it; its path.
std::string CorpusPath(const CorpusClip& clip);
// The same cache for any file a test makes with ffmpeg.
std::string CachedFixture(const std::string& name, const std::string& ffmpegArgs);

struct OraclePacket {
  int stream = -1;
  bool hasTime = false;
  int64_t time = 0;  // 100 ns from the presentation start
  bool hasDuration = false;
  int64_t duration = 0;  // 100 ns
  int size = 0;
  bool key = false;
  uint32_t crc = 0;
};

struct Oracle {
  int64_t startTime = 0;  // the format's, 100 ns
  bool hasDuration = false;
  int64_t duration = 0;  // the format's, 100 ns
  // libavformat guessed the duration from the bit rate.
  bool durationFromBitrate = false;
  int videoIndex = -1;  // the first video stream that is not a cover picture; -1: none
  int audioIndex = -1;  // the first audio stream; -1: none
  std::vector<OraclePacket> packets;  // every stream, file order

  std::vector<OraclePacket> ForStream(int stream) const;
};

// The crc32 of ffprobe's -show_data_hash crc32 (and zlib's crc32).
uint32_t Crc32(const uint8_t* data, size_t size);

// ffprobe's view of `path` (cached per program).
const Oracle& OracleOf(const std::string& path);

// Where audio packet `i` of one stream ends: by its duration, else where the
// next one starts (the last one, never).
int64_t EndOf(const std::vector<OraclePacket>& packets, size_t i);

// What a seek to `s` (100 ns from the presentation start) delivers of one
// stream's packets, to the end: the video from its last key frame at or
// before s (its first key frame when none is that early), the audio from
// its first packet ending at or after s.
std::vector<OraclePacket> VideoFrom(const std::vector<OraclePacket>& packets, int64_t s);
std::vector<OraclePacket> AudioFrom(const std::vector<OraclePacket>& packets, int64_t s);

}  // namespace vx_media_test
