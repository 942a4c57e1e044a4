// The reader's contract over the corpus of container kinds, with ffprobe as
// the oracle (tests/support/media_corpus.h):
//  - from the start, every packet of the first video and the first audio
//    stream, in order, with ffprobe's size, crc32, key flag and times; the
//    first sample of each stream marked discontinuity, and besides it only
//    a packet libavformat flags corrupt and the first after a timestamp
//    jump;
//  - after a seek to S, the video from its last key frame at or before S
//    (the first key frame when none is that early), the audio from its
//    first packet ending at or after S, then every packet to the end;
//  - slow seeking reported only where libavformat would have to read the
//    file to seek;
//  - a duration that no packet starts after, exact where the file has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "platform/mf/mfapi.h"
#include "tests/support/media_corpus.h"
#include "tests/support/media_fixtures.h"

using namespace vx_media_test;

namespace {

constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr DWORD kAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;
// Times are compared to the 100 ns, give or take the rounding of two
// rescalings (the file's start and the packet's time).
constexpr int64_t kRounding = 1;

struct Sample {
  bool hasTime = false;
  int64_t time = 0;
  bool hasDuration = false;
  int64_t duration = 0;
  int size = 0;
  bool key = false;
  bool discontinuity = false;
  uint32_t crc = 0;
};

std::string Describe(const Sample& s) {
  std::ostringstream out;
  out << "time " << (s.hasTime ? std::to_string(s.time) : "none") << " duration "
      << (s.hasDuration ? std::to_string(s.duration) : "none") << " size " << s.size << " key "
      << s.key << " discontinuity " << s.discontinuity << " crc " << std::hex << s.crc;
  return out.str();
}

std::string Describe(const OraclePacket& p) {
  std::ostringstream out;
  out << "time " << (p.hasTime ? std::to_string(p.time) : "none") << " duration "
      << (p.hasDuration ? std::to_string(p.duration) : "none") << " size " << p.size << " key "
      << p.key << " discontinuity " << p.discontinuity << " crc " << std::hex << p.crc;
  return out.str();
}

// What a reader's sample carries.
Sample SampleOf(IMFSample* sample) {
  Sample out;
  out.hasTime = SUCCEEDED(sample->GetSampleTime(&out.time));
  out.hasDuration = SUCCEEDED(sample->GetSampleDuration(&out.duration));
  UINT32 value = 0;
  out.key = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &value)) && value == 1;
  value = 0;
  out.discontinuity =
      SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &value)) && value == 1;
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  if (buffer && buffer->Lock(&data, nullptr, &length) == S_OK) {
    out.size = static_cast<int>(length);
    out.crc = Crc32(data, length);
    buffer->Unlock();
  } else {
    ADD_FAILURE() << "the sample's buffer could not be locked";
  }
  return out;
}

// One read: true with the sample, false at the end of the stream.
bool ReadOne(IMFSourceReader* reader, DWORD selector, Sample* out) {
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  ComPtr<IMFSample> sample;
  EXPECT_EQ(reader->ReadSample(selector, 0, nullptr, &flags, &timestamp, sample.put()), S_OK);
  if (!sample) {
    EXPECT_EQ(flags, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
    return false;
  }
  EXPECT_EQ(flags, 0u);
  *out = SampleOf(sample.get());
  return true;
}

// The reader's SetCurrentPosition to `position` (100 ns).
HRESULT SeekTo(IMFSourceReader* reader, int64_t position) {
  PROPVARIANT pos;
  PropVariantInit(&pos);
  pos.vt = VT_I8;
  pos.hVal.QuadPart = position;
  return reader->SetCurrentPosition(GUID_NULL, pos);
}

// Both streams read to their ends the way two pins read them: each read
// goes to the stream that is behind.
void ReadBoth(IMFSourceReader* reader, bool video, bool audio, std::vector<Sample>* videoOut,
              std::vector<Sample>* audioOut) {
  bool videoEnded = !video;
  bool audioEnded = !audio;
  int64_t videoAt = std::numeric_limits<int64_t>::min();
  int64_t audioAt = std::numeric_limits<int64_t>::min();
  for (int guard = 0; guard < 1'000'000 && !(videoEnded && audioEnded); ++guard) {
    const bool readVideo = !videoEnded && (audioEnded || videoAt <= audioAt);
    Sample s;
    if (!ReadOne(reader, readVideo ? kVideo : kAudio, &s)) {
      (readVideo ? videoEnded : audioEnded) = true;
      continue;
    }
    if (s.hasTime) (readVideo ? videoAt : audioAt) = s.time;
    (readVideo ? videoOut : audioOut)->push_back(s);
  }
}

// ffprobe's duration, or none where it has none. libavformat fills in a
// frame's duration from the frame rate only once it knows the rate: the
// packets it buffered while finding it out (all of them, in a file this
// short) have none in a read from the start, and get it when they are read
// again after a seek. Such a duration must then be the true one: the
// distance to the next packet, to the file's precision (FLV's is 1 ms).
bool SameDuration(const Sample& g, const std::vector<OraclePacket>& want, size_t i) {
  const OraclePacket& w = want[i];
  if (w.hasDuration) return g.hasDuration && std::llabs(g.duration - w.duration) <= kRounding;
  if (!g.hasDuration) return true;
  return i + 1 < want.size() && w.hasTime && want[i + 1].hasTime &&
         std::llabs(g.duration - (want[i + 1].time - w.time)) <= 10'000;
}

// The samples are exactly `want`, the first marked discontinuity, and
// besides it those the oracle marks.
void ExpectPackets(const std::vector<Sample>& got, const std::vector<OraclePacket>& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    const Sample& g = got[i];
    const OraclePacket& w = want[i];
    const bool same = g.size == w.size && g.crc == w.crc && g.key == w.key &&
                      g.discontinuity == (i == 0 || w.discontinuity) && g.hasTime == w.hasTime &&
                      (!w.hasTime || std::llabs(g.time - w.time) <= kRounding) &&
                      SameDuration(g, want, i);
    if (!same) {
      ADD_FAILURE() << "packet " << i << " of " << want.size() << ":\n  got  " << Describe(g)
                    << "\n  want " << Describe(w) << (i == 0 ? " (the first: discontinuity)" : "");
      return;
    }
  }
  EXPECT_EQ(got.size(), want.size()) << "samples delivered against ffprobe's packets"
                                     << (got.size() > n    ? "; first extra: " + Describe(got[n])
                                         : want.size() > n ? "; first missing: " + Describe(want[n])
                                                           : "");
}

class ReaderCorpusTest : public ::testing::TestWithParam<CorpusClip> {
 protected:
  void SetUp() override {
    path_ = CorpusPath(GetParam());
    oracle_ = &CorpusOracle(GetParam());
    ASSERT_FALSE(oracle_->packets.empty());
    ASSERT_EQ(OpenReader(path_, &reader_), S_OK);
  }
  std::vector<OraclePacket> Video() const { return oracle_->ForStream(oracle_->videoIndex); }
  std::vector<OraclePacket> Audio() const { return oracle_->ForStream(oracle_->audioIndex); }
  bool HasVideo() const { return oracle_->videoIndex >= 0; }
  bool HasAudio() const { return oracle_->audioIndex >= 0; }

  std::string path_;
  const Oracle* oracle_ = nullptr;
  ComPtr<IMFSourceReader> reader_;
};

TEST_P(ReaderCorpusTest, FromTheStartEveryPacketOfBothStreamsInOrder) {
  std::vector<Sample> video, audio;
  ReadBoth(reader_.get(), HasVideo(), HasAudio(), &video, &audio);
  if (HasVideo()) {
    SCOPED_TRACE("video");
    ExpectPackets(video, Video());
  }
  if (HasAudio()) {
    SCOPED_TRACE("audio");
    ExpectPackets(audio, Audio());
  }
}

TEST_P(ReaderCorpusTest, SlowSeekingOnlyWhereASeekWouldReadTheFile) {
  PROPVARIANT var;
  PropVariantInit(&var);
  ASSERT_EQ(reader_->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                              MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &var),
            S_OK);
  ULONG characteristics = 0;
  ASSERT_EQ(PropVariantToUInt32(var, &characteristics), S_OK);
  EXPECT_TRUE(characteristics & MFMEDIASOURCE_CAN_SEEK);
  EXPECT_EQ((characteristics & MFMEDIASOURCE_HAS_SLOW_SEEK) == 0, GetParam().quickSeek);
}

// The filter ends a stream at the first sample that starts after the
// duration, so no packet may start after it, whether the file states it or
// libavformat estimated it.
TEST_P(ReaderCorpusTest, NoPacketStartsAfterTheDuration) {
  PROPVARIANT var;
  PropVariantInit(&var);
  const HRESULT hr =
      reader_->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &var);
  if (!oracle_->hasDuration) {
    EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  const int64_t duration = static_cast<int64_t>(var.uhVal.QuadPart);
  if (!oracle_->durationFromBitrate && !oracle_->durationFromTimes) {
    EXPECT_NEAR(duration, oracle_->duration, kRounding);
  }
  int64_t lastEnd = 0;
  for (const std::vector<OraclePacket>& packets : {Video(), Audio()}) {
    for (size_t i = 0; i < packets.size(); ++i) {
      if (!packets[i].hasTime) continue;
      EXPECT_LE(packets[i].time, duration) << "packet " << i << " starts after the duration";
      lastEnd = std::max(lastEnd, packets[i].time + packets[i].duration);
    }
  }
  // An estimated duration is replaced by the real end: always where the
  // bit rate gave it, and where the packets end later than the times near
  // the end gave it.
  if (oracle_->durationFromBitrate) {
    EXPECT_EQ(duration, lastEnd);
  }
  if (oracle_->durationFromTimes) {
    EXPECT_NEAR(duration, std::max(oracle_->duration, lastEnd), kRounding);
  }
}

// Seeks forwards, backwards, to the start and near the end, each followed
// by reading both streams to their ends.
TEST_P(ReaderCorpusTest, AfterASeekFromTheKeyFrameAndTheAudioAtThePositionToTheEnd) {
  if (!GetParam().quickSeek) GTEST_SKIP() << "seeking would read the file";
  ASSERT_TRUE(oracle_->hasDuration);
  const int64_t d = oracle_->duration;
  for (int64_t s : {int64_t{0}, d * 37 / 100, d * 71 / 100, d - 2'500'000, d * 37 / 100, int64_t{1},
                    int64_t{0}, d * 5 / 100}) {
    SCOPED_TRACE("seek to " + std::to_string(s));
    ASSERT_EQ(SeekTo(reader_.get(), s), S_OK);
    std::vector<Sample> video, audio;
    ReadBoth(reader_.get(), HasVideo(), HasAudio(), &video, &audio);
    if (HasVideo()) {
      SCOPED_TRACE("video");
      ExpectPackets(video, VideoFrom(Video(), s));
    }
    if (HasAudio()) {
      SCOPED_TRACE("audio");
      ExpectPackets(audio, AudioFrom(Audio(), s));
    }
    if (HasFailure()) return;
  }
}

// A seek to the end, or past it, is answered and both streams then end
// with their end-of-stream, whatever libavformat says there (GXF's demuxer
// a bare -1, which reads as EPERM); a seek back gives every packet again.
TEST_P(ReaderCorpusTest, ASeekToTheEndOrPastItEndsBothStreams) {
  if (!GetParam().quickSeek) GTEST_SKIP() << "seeking would read the file";
  ASSERT_TRUE(oracle_->hasDuration);
  for (const int64_t s : {oracle_->duration, oracle_->duration + 10'000'000}) {
    SCOPED_TRACE("seek to " + std::to_string(s));
    ASSERT_EQ(SeekTo(reader_.get(), s), S_OK);
    std::vector<Sample> video, audio;
    ReadBoth(reader_.get(), HasVideo(), HasAudio(), &video, &audio);
    if (HasFailure()) return;
  }
  ASSERT_EQ(SeekTo(reader_.get(), 0), S_OK);
  std::vector<Sample> video, audio;
  ReadBoth(reader_.get(), HasVideo(), HasAudio(), &video, &audio);
  if (HasVideo()) ExpectPackets(video, VideoFrom(Video(), 0));
  if (HasAudio()) ExpectPackets(audio, AudioFrom(Audio(), 0));
}

// A graph seeks its source to the start whenever it stops. After both
// streams were read to their ends, that seek gives what a seek to the start
// must (the packets before the presentation start that an edit list leaves
// aside are not among them); where the container's index holds every
// packet (MP4 not fragmented), it gets there without opening the file
// again, however often.
TEST_P(ReaderCorpusTest, BackToTheStartAfterTheEndGivesEveryPacketAgain) {
  if (!GetParam().quickSeek) GTEST_SKIP() << "seeking would read the file";
  const std::string_view name = GetParam().name;
  const bool fullIndex =
      name == "mp4_plain.mp4" || name == "mp4_faststart.mp4" || name == "mp4_editlist.mp4";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    VxLavfReaderStats before{};
    ASSERT_EQ(VxGetLavfReaderStats(reader_.get(), &before), S_OK);
    if (round > 0) {
      ASSERT_EQ(SeekTo(reader_.get(), 0), S_OK);
    }
    std::vector<Sample> video, audio;
    ReadBoth(reader_.get(), HasVideo(), HasAudio(), &video, &audio);
    if (HasVideo()) {
      SCOPED_TRACE("video");
      ExpectPackets(video, round > 0 ? VideoFrom(Video(), 0) : Video());
    }
    if (HasAudio()) {
      SCOPED_TRACE("audio");
      ExpectPackets(audio, round > 0 ? AudioFrom(Audio(), 0) : Audio());
    }
    VxLavfReaderStats after{};
    ASSERT_EQ(VxGetLavfReaderStats(reader_.get(), &after), S_OK);
    if (fullIndex) {
      EXPECT_EQ(after.filesOpened, before.filesOpened) << "the file was opened again";
    }
    if (HasFailure()) return;
  }
}

// A transport stream long enough for seeks to land far from its start,
// with key frames 2 s apart and the audio muxed ahead of the video, so a
// landing 1 s before the position is too late for most seeks and the
// reader lands further back, remembers that for the seeks after, and after
// a run of seeks that all landed early enough tries nearer again. Every
// seek, whichever landing it took, gives what the oracle says.
TEST(ReaderSeeks, RepeatedSeeksInATransportStreamGiveTheSamePacketsAtEveryBackOff) {
  const std::string path = CachedFixture(
      "seeks_h264_aac.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 16 -c:v libx264 -g 50 -bf 2 -pix_fmt yuv420p -c:a aac -f mpegts");
  const Oracle& oracle = OracleOf(path);
  ASSERT_GE(oracle.videoIndex, 0);
  ASSERT_GE(oracle.audioIndex, 0);
  ASSERT_TRUE(oracle.hasDuration);
  const std::vector<OraclePacket> wantVideo = oracle.ForStream(oracle.videoIndex);
  const std::vector<OraclePacket> wantAudio = oracle.ForStream(oracle.audioIndex);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  const int64_t d = oracle.duration;
  // Forwards and backwards, on and between key frames, near the start
  // (where a remembered back-off reaches the start of the data) and the
  // end; more seeks in a row than the reader keeps a back-off for.
  std::vector<int64_t> positions;
  for (int i = 0; i < 12; ++i) positions.push_back(d * ((i * 37) % 90 + 5) / 100);
  for (int64_t s : {int64_t{40'000'000}, int64_t{5'000'000}, d - 10'000'000, int64_t{80'000'000},
                    int64_t{100'000'000}, int64_t{20'000'000}}) {
    positions.push_back(s);
  }
  for (const int64_t s : positions) {
    SCOPED_TRACE("seek to " + std::to_string(s));
    ASSERT_EQ(SeekTo(reader.get(), s), S_OK);
    std::vector<Sample> video, audio;
    ReadBoth(reader.get(), true, true, &video, &audio);
    {
      SCOPED_TRACE("video");
      ExpectPackets(video, VideoFrom(wantVideo, s));
    }
    {
      SCOPED_TRACE("audio");
      ExpectPackets(audio, AudioFrom(wantAudio, s));
    }
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReaderCorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return CorpusTestName(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Cases, ReaderCorpusTest, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return CorpusTestName(info.param);
                         });

}  // namespace

// Matroska video whose times start at 2^62 ms and at 1.5 x 2^62 ms, beyond
// what 100 ns units hold from zero: ffmpeg plays every frame. Read from the
// start, every packet comes with its bytes, key flag and its time from the
// first packet's.
TEST(ReaderTimes, HugeMatroskaTimestampsGiveEveryPacketTimedFromTheFirst) {
  const struct {
    const char* name;
    const char* times;  // the setts expression, in ms
  } kRows[] = {
      {"times_2p62.mkv", "4611686018427387904+TS*25.6"},
      {"times_1p5x2p62.mkv", "6917529027641081856+TS*51.2"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string path =
        CachedFixture(row.name, std::string("-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 "
                                            "-c:v mjpeg -f matroska -bsf:v setts=ts=") +
                                    row.times);
    const std::string text = Capture(
        "ffprobe -v error -show_data_hash crc32 -show_entries packet=pts,size,flags,data_hash "
        "-of csv=p=0 '" +
        path + "'");
    // pts,size,flags,CRC32:hash per line.
    struct Want {
      int64_t pts;
      int size;
      bool key;
      uint32_t crc;
    };
    std::vector<Want> want;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      long long pts = 0;
      int size = 0;
      char flags[8] = {};
      unsigned crc = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%d,%7[^,],CRC32:%x", &pts, &size, flags, &crc), 4)
          << line;
      want.push_back({pts, size, flags[0] == 'K', crc});
    }
    ASSERT_EQ(want.size(), 10u);
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(path, &reader), S_OK);
    std::vector<Sample> got;
    ReadBoth(reader.get(), true, false, &got, nullptr);
    ASSERT_EQ(got.size(), want.size()) << "frames delivered against ffprobe's";
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i) + ": " + Describe(got[i]));
      EXPECT_EQ(got[i].size, want[i].size);
      EXPECT_EQ(got[i].crc, want[i].crc);
      EXPECT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].discontinuity, i == 0);
      ASSERT_TRUE(got[i].hasTime);
      EXPECT_EQ(got[i].time - got[0].time, (want[i].pts - want[0].pts) * 10'000);
    }
  }
}

// The file a reader opened is the one it plays to the end: a rewind (the
// graph's Stop seeks to the start) and any reopen go through the file
// already open, never its name again. A file renamed over the opened name,
// or a symlink pointed at another file, while it plays must not bring the
// other file's packets under the first file's media types.
TEST(ReaderOpenFile, ARewindAfterTheNameWasRepointedPlaysTheFileOpened) {
  const struct {
    const char* container;
    const char* extension;
    const char* args;
  } kKinds[] = {
      {"Matroska", "mkv", "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac"},
      {"transport stream", "ts", "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -f mpegts"},
      {"AVI", "avi", "-c:v mpeg4 -g 12 -c:a libmp3lame"},
  };
  for (const auto& kind : kKinds) {
    const std::string ext = kind.extension;
    const std::string first = CachedFixture(
        "open_first." + ext, std::string("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000 -t 2 ") +
                                 kind.args);
    const std::string other = CachedFixture(
        "open_other." + ext, std::string("-f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
                                         "sine=frequency=1000:sample_rate=48000 -t 2 ") +
                                 kind.args);
    const Oracle& oracle = OracleOf(first);
    ASSERT_GE(oracle.videoIndex, 0);
    ASSERT_GE(oracle.audioIndex, 0);
    for (const bool symlinked : {false, true}) {
      SCOPED_TRACE(std::string(kind.container) +
                   (symlinked ? ", symlink repointed" : ", file renamed over"));
      const std::string dir = FixtureDir() + "/repointed_" + ext + (symlinked ? "_link" : "_file");
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      const std::string played = dir + "/played." + ext;
      const std::string replacement = dir + "/replacement." + ext;
      std::filesystem::copy_file(other, replacement);
      if (symlinked) {
        std::filesystem::create_symlink(first, played);
      } else {
        std::filesystem::copy_file(first, played);
      }
      ComPtr<IMFSourceReader> reader;
      ASSERT_EQ(OpenReader(played, &reader), S_OK);
      for (int i = 0; i < 10; ++i) {
        Sample s;
        ASSERT_TRUE(ReadOne(reader.get(), kVideo, &s));
      }
      if (symlinked) {
        const std::string link = dir + "/new_link";
        std::filesystem::create_symlink(replacement, link);
        std::filesystem::rename(link, played);
      } else {
        std::filesystem::rename(replacement, played);
      }
      ASSERT_EQ(SeekTo(reader.get(), 0), S_OK);
      std::vector<Sample> video, audio;
      ReadBoth(reader.get(), true, true, &video, &audio);
      {
        SCOPED_TRACE("video");
        ExpectPackets(video, VideoFrom(oracle.ForStream(oracle.videoIndex), 0));
      }
      {
        SCOPED_TRACE("audio");
        ExpectPackets(audio, AudioFrom(oracle.ForStream(oracle.audioIndex), 0));
      }
    }
  }
}

// Chained Ogg whose second link libavformat cannot read (its pages cut
// short after 20000 bytes, or every 97th byte garbled): each of a number
// of opens reads both streams the way two pins do and ends them at the same
// point with the same result, after every packet of the first link,
// exactly as ffprobe lists that link alone.
TEST(ReaderChainedOgg, AnUnreadableTrailingLinkEndsTheSameWayOnEveryOpen) {
  const CorpusPart first = {"link1.ogv",
                            "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t 2 -c:v libtheora -g 25 -c:a "
                            "libvorbis"};
  const CorpusPart second = {"link2.ogv",
                             "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                             "sine=frequency=880:sample_rate=48000 -t 2 -c:v libtheora -g 25 -c:a "
                             "libvorbis"};
  const std::string firstPath = CachedFixture(first.name, first.ffmpegArgs);
  const std::string secondPath = CachedFixture(second.name, second.ffmpegArgs);
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string head = bytesOf(firstPath);
  const std::string tail = bytesOf(secondPath);
  std::string garbled = tail;
  for (size_t i = 200; i < garbled.size(); i += 97)
    garbled[i] = static_cast<char>(garbled[i] ^ 0x55);
  const struct {
    const char* what;
    std::string bytes;
  } kRows[] = {
      {"second link cut short", head + tail.substr(0, 20000)},
      {"second link garbled", head + garbled},
  };
  const Oracle& oracle = OracleOf(firstPath);
  const std::vector<OraclePacket> wantVideo = oracle.ForStream(oracle.videoIndex);
  const std::vector<OraclePacket> wantAudio = oracle.ForStream(oracle.audioIndex);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string path =
        FixtureDir() + "/unreadable_link_" + std::to_string(&row - kRows) + ".ogv";
    std::ofstream(path, std::ios::binary) << row.bytes;
    std::string firstOutcome;
    for (int run = 0; run < 12; ++run) {
      SCOPED_TRACE("open " + std::to_string(run));
      ComPtr<IMFSourceReader> reader;
      ASSERT_EQ(OpenReader(path, &reader), S_OK);
      // Each stream read to its end or its first failed read, the stream
      // that is behind first; what ended each is part of the outcome.
      std::vector<Sample> got[2];
      HRESULT ended[2] = {S_OK, S_OK};
      bool done[2] = {false, false};
      int64_t at[2] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
      for (int guard = 0; guard < 100'000 && !(done[0] && done[1]); ++guard) {
        const int k = !done[0] && (done[1] || at[0] <= at[1]) ? 0 : 1;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
        const HRESULT hr = reader->ReadSample(k == 0 ? kVideo : kAudio, 0, nullptr, &flags,
                                              &timestamp, sample.put());
        if (FAILED(hr) || !sample) {
          ended[k] = FAILED(hr) ? hr : static_cast<HRESULT>(flags);
          done[k] = true;
          continue;
        }
        const Sample s = SampleOf(sample.get());
        if (s.hasTime) at[k] = s.time;
        got[k].push_back(s);
      }
      std::ostringstream outcome;
      outcome << "video " << got[0].size() << " samples, ended 0x" << std::hex << ended[0]
              << "; audio " << std::dec << got[1].size() << " samples, ended 0x" << std::hex
              << ended[1];
      if (run == 0) firstOutcome = outcome.str();
      EXPECT_EQ(outcome.str(), firstOutcome) << "not the same end as the first open";
      // At least the first link whole, in order, on both streams.
      {
        SCOPED_TRACE("video");
        std::vector<Sample> head(got[0].begin(),
                                 got[0].begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(got[0].size(), wantVideo.size())));
        ExpectPackets(head, wantVideo);
      }
      {
        SCOPED_TRACE("audio");
        std::vector<Sample> head(got[1].begin(),
                                 got[1].begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(got[1].size(), wantAudio.size())));
        ExpectPackets(head, wantAudio);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A chained Ogg whose later link sets its decoder up otherwise than the
// first (another rate, another channel count, another codec): the reader
// gives no change of type in mid-stream, so the file ends where that link
// begins. Every packet of the links before it comes out as ffprobe lists
// them (and none of the other link's), the duration is theirs, and the end
// is a plain end of stream; a seek into the link left out ends at once.
TEST(ReaderChainedOgg, ALinkWithAnotherSetupEndsTheFileBeforeIt) {
  const CorpusPart first = {"link1.ogg",
                            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a libvorbis"};
  const CorpusPart kOthers[] = {
      {"link_44100.ogg", "-f lavfi -i sine=frequency=880:sample_rate=44100 -t 2 -c:a libvorbis"},
      {"link_stereo.ogg",
       "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 -ac 2 -c:a libvorbis"},
      {"link_opus.ogg", "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 -c:a libopus"},
  };
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string firstPath = CachedFixture(first.name, first.ffmpegArgs);
  const Oracle& oracle = OracleOf(firstPath);
  const std::vector<OraclePacket> want = oracle.ForStream(oracle.audioIndex);
  for (const CorpusPart& other : kOthers) {
    SCOPED_TRACE(other.name);
    // The first link, again after the other: what is read stops at the
    // other, not only at a file's end.
    const std::string path = FixtureDir() + "/other_setup_" + other.name;
    std::ofstream(path, std::ios::binary)
        << bytesOf(firstPath) + bytesOf(CachedFixture(other.name, other.ffmpegArgs)) +
               bytesOf(firstPath);
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(path, &reader), S_OK);
    PROPVARIANT var;
    PropVariantInit(&var);
    ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &var),
              S_OK);
    EXPECT_NEAR(static_cast<int64_t>(var.uhVal.QuadPart), oracle.duration, kRounding);
    PropVariantClear(&var);
    for (int64_t seek : {int64_t{-1}, oracle.duration + 5'000'000}) {
      SCOPED_TRACE("seek to " + std::to_string(seek));
      if (seek >= 0) {
        ASSERT_EQ(SeekTo(reader.get(), seek), S_OK);
      }
      std::vector<Sample> video, audio;
      ReadBoth(reader.get(), false, true, &video, &audio);
      if (seek < 0) {
        ExpectPackets(audio, want);
      } else {
        EXPECT_TRUE(audio.empty()) << audio.size() << " samples past the end";
      }
    }
  }
}

// Seeks all over every chained Ogg of the reader's cases, around each
// join and in each link's last second (where libavformat's own seek lands on
// a stream's last page and gives its packets times past the link's end):
// each lands in the link that holds its position and reads on to the end
// exactly as the links' packets say.
TEST(ReaderChainedOgg, SeeksAllOverEveryLinkLandInTheLinkThatHoldsThem) {
  for (const CorpusClip& clip : kReaderCases) {
    if (!clip.restartsClock) continue;
    SCOPED_TRACE(clip.name);
    const Oracle& oracle = CorpusOracle(clip);
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(CorpusPath(clip), &reader), S_OK);
    const bool hasVideo = oracle.videoIndex >= 0;
    const std::vector<OraclePacket> wantVideo = oracle.ForStream(oracle.videoIndex);
    const std::vector<OraclePacket> wantAudio = oracle.ForStream(oracle.audioIndex);
    std::vector<int64_t> positions;
    for (int64_t s = 0; s < oracle.duration; s += 1'500'000) positions.push_back(s);
    int64_t join = 0;
    for (const CorpusPart& part : clip.joined) {
      join += OracleOf(CachedFixture(part.name, part.ffmpegArgs)).duration;
      for (int64_t near : {-10'000'000, -2'000'000, -10'000, -1, 0, 1, 10'000}) {
        if (join + near > 0 && join + near < oracle.duration) positions.push_back(join + near);
      }
    }
    for (int64_t s : positions) {
      SCOPED_TRACE("seek to " + std::to_string(s));
      ASSERT_EQ(SeekTo(reader.get(), s), S_OK);
      std::vector<Sample> video, audio;
      ReadBoth(reader.get(), hasVideo, true, &video, &audio);
      if (hasVideo) {
        SCOPED_TRACE("video");
        ExpectPackets(video, VideoFrom(wantVideo, s));
      }
      {
        SCOPED_TRACE("audio");
        ExpectPackets(audio, AudioFrom(wantAudio, s));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}
