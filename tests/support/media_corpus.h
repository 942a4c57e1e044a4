// The corpus of container kinds the reader's contract is held over: each a
// couple of seconds, generated with the ffmpeg command once per build tree
// (kept in <build>/test-media, or TestMediaDir(), named for a hash of the
// command, so a changed command makes a new file), and ffprobe's view of each as the oracle:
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

// One file of a joined clip, made with the ffmpeg command.
struct CorpusPart {
  const char* name;
  const char* ffmpegArgs;
};

// A 32-bit big-endian value written over a made file, `offset` bytes after
// the first occurrence of `tag` (a box's four letters).
struct CorpusPatch {
  const char* tag;
  size_t offset;
  uint32_t value;
};

struct CorpusClip {
  const char* name;  // file name; its extension or an -f in the arguments picks the muxer
  const char* ffmpegArgs;
  // libavformat seeks it by index or by a timestamp search: the reader
  // must not report slow seeking, and seeks are checked exactly.
  bool quickSeek;
  // Not empty: the clip is these files' bytes end to end, as `cat` joins
  // them (ffmpegArgs is then unused). The oracle is the parts' packets in
  // order; the first packet of each stream in every part after the first
  // is a discontinuity where `jumps`.
  std::vector<CorpusPart> joined = {};
  // The parts' clocks run on across the joins (a transport stream's, with
  // or without a jump), or each part counts from its own start (chained
  // Ogg links): then a part's packets follow the part before it, at the
  // sum of the durations before it.
  bool restartsClock = false;
  bool jumps = false;
  std::vector<CorpusPatch> patches = {};
  // The header states a duration shorter than the streams: the duration to
  // report is where the last packet ends.
  bool durationOfStreams = false;
  // Not null: the made file ends just before the first occurrence of this
  // tag (an AVI's "idx1": a capture stopped before its index was written).
  const char* cutBefore = nullptr;
  // The header states no data length (a WAV written to a pipe): the last
  // packet, which libavformat reads short and flags corrupt, is whole.
  bool endsWithTheFile = false;
};

extern const std::vector<CorpusClip> kCorpus;
// Files that ffmpeg plays whole and that were found to lose or move
// packets: joined and chained streams, timestamp jumps, PCM in the less
// common containers, packets without a duration, equal timestamps, a
// movie header shorter than its tracks.
extern const std::vector<CorpusClip> kReaderCases;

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
  // Must be marked discontinuity: libavformat flags the packet corrupt
  // (its bytes are whole, as ffprobe lists them), or it is the first of its
  // stream after a join whose times jump.
  bool discontinuity = false;
};

struct Oracle {
  int64_t startTime = 0;  // the format's, 100 ns
  bool hasDuration = false;
  int64_t duration = 0;  // the format's, 100 ns
  // libavformat guessed the duration from the bit rate, or estimated it
  // from the times near the file's end (MPEG-TS, -PS).
  bool durationFromBitrate = false;
  bool durationFromTimes = false;
  int videoIndex = -1;  // the first video stream that is not a cover picture; -1: none
  int audioIndex = -1;  // the first audio stream; -1: none
  std::vector<OraclePacket> packets;  // every stream, file order

  std::vector<OraclePacket> ForStream(int stream) const;
};

// The crc32 of ffprobe's -show_data_hash crc32 (and zlib's crc32).
uint32_t Crc32(const uint8_t* data, size_t size);

// ffprobe's view of `path` (cached per program).
const Oracle& OracleOf(const std::string& path);
// The oracle of a clip: ffprobe's view of its file, or of a joined clip's
// parts put end to end.
const Oracle& CorpusOracle(const CorpusClip& clip);

// Where audio packet `i` of one stream ends: by its duration, else where the
// next one starts (the last one, never).
int64_t EndOf(const std::vector<OraclePacket>& packets, size_t i);

// What a seek to `s` (100 ns from the presentation start) delivers of one
// stream's packets, to the end: the video from its last key frame at or
// before s (its first key frame when none is that early; the first of key
// frames that share that time), the audio from
// its first packet ending at or after s.
std::vector<OraclePacket> VideoFrom(const std::vector<OraclePacket>& packets, int64_t s);
std::vector<OraclePacket> AudioFrom(const std::vector<OraclePacket>& packets, int64_t s);

}  // namespace vx_media_test
