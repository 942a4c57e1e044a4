// Malformed files through the whole filter in a graph, as a player would
// meet them: each row names the input and what is wrong with it, and gets
// either the exact error Load reports or playback of what can be played
// (the graph ends with EC_COMPLETE or EC_ERRORABORT, a seek afterwards ends
// too), and never a crash, a hang or a leaked object. Files that name other
// files are refused without the other file ever being opened.
//
// Findings of the fuzz targets become rows here, each with a line saying
// what the input was and what went wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/dshow/unknown_base.h"
#include "platform/mf/mfapi.h"
#include "tests/reliability/reliability_media.h"
#include "tests/support/file_playback.h"
#include "tests/support/leak_check.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/open_watch.h"
#include "tests/support/watchdog.h"

namespace {

using namespace std::chrono_literals;
using namespace vxrel;
using vx_media_test::FixtureDir;

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kUnsupported = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
const HRESULT kInvalid = MF_E_INVALID_FILE_FORMAT;

enum class Expect {
  kRefused,  // Load fails with one of the row's codes
  kPlays,    // Load succeeds and the graph plays to EC_COMPLETE with samples
  kEither,   // one of the row's codes, or plays what it can
  kFails,    // Load succeeds and a stream fails with EC_ERRORABORT and one of the row's codes
};

struct Row {
  std::string what;
  std::function<std::string()> make;
  Expect expect;
  std::vector<HRESULT> refusals;
  uint64_t videoBytes = 0;  // when not 0, what VideoOut must deliver in all: every frame whole
  bool videoWhole = false;  // VideoOut must deliver every video packet ffprobe lists, whole
};

// The bytes of `source` with `edit` applied, written as `name`.
std::string Edited(const std::string& name, const std::string& source,
                   const std::function<void(std::string&)>& edit) {
  std::string bytes = ReadBytes(source);
  edit(bytes);
  return WriteFile(name, bytes);
}

// Puts `value` little- or big-endian at `offset` bytes past the first
// occurrence of `tag` (nothing when the tag is missing: the row then plays
// the unchanged file, and its check still holds).
void Patch(std::string& bytes, const std::string& tag, size_t offset, uint64_t value, int width,
           bool bigEndian) {
  const size_t at = bytes.find(tag);
  if (at == std::string::npos || at + offset + width > bytes.size()) return;
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (bigEndian ? width - 1 - i : i);
    bytes[at + offset + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

std::vector<Row> Table() {
  std::vector<Row> rows = {
      {"empty file",
       [] { return WriteFile("empty.mp4", ""); },
       Expect::kRefused,
       {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)}},
      {"text file",
       [] { return WriteFile("notes.txt", "Dear diary,\nthe car needs new tyres.\n"); },
       Expect::kRefused,
       {kUnsupported}},
      {"random bytes",
       [] { return Noise("noise.bin", 300 * 1024, 7); },
       Expect::kEither,
       {kUnsupported, kInvalid}},
      {"directory",
       [] {
         const std::string path = FixtureDir() + "/folder.mkv";
         std::filesystem::create_directory(path);
         return path;
       },
       Expect::kRefused,
       {HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED)}},
      {"missing file", [] { return FixtureDir() + "/absent.mp4"; }, Expect::kRefused, {kNotFound}},
      {"missing folder",
       [] { return FixtureDir() + "/absent/clip.mp4"; },
       Expect::kRefused,
       {kNotFound}},
  };

  // Every container cut at fixed points and at fractions of its length.
  for (const Clip& clip : Clips()) {
    for (double keep : {16.0, 200.0, 4096.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999}) {
      const std::string what = clip.name + " cut to " +
                               (keep < 1 ? std::to_string(int(keep * 1000) / 10.0) + "%"
                                         : std::to_string(int(keep)) + " bytes");
      rows.push_back({what,
                      [clip, keep] {
                        const std::string bytes = ReadBytes(clip.Path());
                        const size_t size = keep < 1 ? size_t(bytes.size() * keep) : size_t(keep);
                        return WriteFile("cut_" + std::to_string(keep) + "_" + clip.name,
                                         bytes.substr(0, size));
                      },
                      Expect::kEither,
                      {kInvalid, kUnsupported}});
    }
    rows.push_back({clip.name + " with its first 2 KiB zeroed",
                    [clip] {
                      return Edited("zeroed_" + clip.name, clip.Path(), [](std::string& b) {
                        std::fill(b.begin(), b.begin() + std::min<size_t>(2048, b.size()), '\0');
                      });
                    },
                    Expect::kEither,
                    {kInvalid, kUnsupported}});
    for (unsigned seed : {1u, 2u, 3u}) {
      rows.push_back(
          {clip.name + " with 24 bits flipped in its first KiB, seed " + std::to_string(seed),
           [clip, seed] {
             return Edited("flipped" + std::to_string(seed) + "_" + clip.name, clip.Path(),
                           [seed](std::string& b) {
                             std::mt19937 random(seed);
                             const size_t span = std::min<size_t>(1024, b.size());
                             for (int i = 0; i < 24; ++i)
                               b[random() % span] ^= char(1 << (random() % 8));
                           });
           },
           Expect::kEither,
           {kInvalid, kUnsupported}});
    }
  }

  // Absurd sizes and counts written into otherwise good headers.
  struct Absurd {
    const char* what;
    const char* clip;
    const char* tag;
    size_t offset;
    uint64_t value;
    int width;
    bool bigEndian;
  };
  static const Absurd kAbsurd[] = {
      {"MP4 video 65535 x 65535", "h264_aac.mp4", "avc1", 28, 0xFFFFFFFF, 4, true},
      {"MP4 video 0 x 0", "h264_aac.mp4", "avc1", 28, 0, 4, true},
      {"MP4 with 4 billion sample sizes", "h264_aac.mp4", "stsz", 12, 0xFFFFFFFF, 4, true},
      {"MP4 with one sample of 2 GiB", "h264_aac.mp4", "stsz", 8, 0x7FFFFFFF, 4, true},
      {"MP4 with 2 billion time-to-sample entries", "h264_aac.mp4", "stts", 8, 0x7FFFFFFF, 4, true},
      {"MP4 with a time scale of 0", "h264_aac.mp4", "mdhd", 16, 0, 4, true},
      {"AVI frame 2^31-1 wide", "mpeg4_pcm.avi", "strf", 12, 0x7FFFFFFF, 4, false},
      {"AVI frame -2^31 high", "mpeg4_pcm.avi", "strf", 16, 0x80000000, 4, false},
      {"AVI with 4 billion frames", "mpeg4_pcm.avi", "avih", 24, 0xFFFFFFFF, 4, false},
      {"AVI with a 4 GiB suggested buffer", "mpeg4_pcm.avi", "strh", 44, 0xFFFFFFFF, 4, false},
      {"AVI frame rate 0 / 0", "mpeg4_pcm.avi", "strh", 28, 0, 8, false},
      {"WAV with 0 channels", "pcm.wav", "fmt ", 10, 0, 2, false},
      {"WAV with 65535 channels", "pcm.wav", "fmt ", 10, 0xFFFF, 2, false},
      {"WAV at 0 samples a second", "pcm.wav", "fmt ", 12, 0, 4, false},
      {"WAV at 4 billion samples a second", "pcm.wav", "fmt ", 12, 0xFFFFFFFF, 4, false},
      {"WAV with a block size of 0", "pcm.wav", "fmt ", 20, 0, 2, false},
      {"WAV with 65535 bits a sample", "pcm.wav", "fmt ", 22, 0xFFFF, 2, false},
      {"WAV with a data chunk of 4 GiB", "pcm.wav", "data", 4, 0xFFFFFFFF, 4, false},
      {"DV in AVI with 65535 audio channels", "dv.avi", "strf", 10 + 0, 0xFFFF, 2, false},
  };
  for (const Absurd& a : kAbsurd) {
    rows.push_back({a.what,
                    [a] {
                      return Edited(
                          std::string("absurd_") + a.tag + std::to_string(a.offset) + "_" + a.clip,
                          ClipByName(a.clip).Path(), [a](std::string& b) {
                            Patch(b, a.tag, a.offset, a.value, a.width, a.bigEndian);
                          });
                    },
                    Expect::kEither,
                    // An absurd count may be refused as more than can be held.
                    {kInvalid, kUnsupported, E_OUTOFMEMORY}});
  }

  // Time stamps below zero, and none at all.
  // Matroska keeps no negative times in its index, so libavformat's own
  // seek to the presentation start would land on the last key frame and
  // play nothing after the graph's start-up seek.
  rows.push_back({"Matroska starting half a second before zero",
                  [] {
                    return Generated("negative.mkv",
                                     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                     "sine=sample_rate=44100 -t 1 -c:v mpeg4 -c:a aac "
                                     "-output_ts_offset -0.5 -avoid_negative_ts disabled");
                  },
                  Expect::kPlays,
                  {}});
  rows.push_back({"raw H.264 stream without time stamps",
                  [] {
                    return Generated("untimed.h264",
                                     "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 "
                                     "-pix_fmt yuv420p");
                  },
                  Expect::kEither,
                  {kInvalid, kUnsupported}});
  rows.push_back(
      {"ADTS AAC stream without a container",
       [] { return Generated("untimed.aac", "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a aac"); },
       Expect::kEither,
       {kInvalid, kUnsupported}});
  // 1920 x 1088 RGB frames are 6 MiB each, more than the video pin's
  // default 4 MiB buffers: they were delivered empty, and playback passed
  // as complete. The reader knows a raw frame's size, so the buffers now
  // hold them and the three frames arrive whole.
  rows.push_back({"AVI with raw frames larger than the default 4 MiB buffer",
                  [] {
                    return Generated("huge_packets.avi",
                                     "-f lavfi -i testsrc=size=1920x1088:rate=5 -t 0.6 "
                                     "-c:v rawvideo -pix_fmt rgb24");
                  },
                  Expect::kPlays,
                  {},
                  3ull * 1920 * 1088 * 3});
  // MJPEG frames of a noisy 4K picture are 13 MB each: they were delivered
  // empty. The AVI's index lists every frame's size, so the buffers now
  // hold the largest and every frame arrives whole.
  rows.push_back({"MJPEG AVI with frames larger than the default buffers",
                  [] {
                    return Generated("huge_mjpeg.avi",
                                     "-f lavfi -i color=c=gray:size=3840x2160:rate=25,"
                                     "noise=alls=100:allf=t -t 0.08 -c:v mjpeg -q:v 1 "
                                     "-pix_fmt yuvj444p");
                  },
                  Expect::kPlays,
                  {},
                  0,
                  true});
  // Frames over the default 4 MiB in containers whose index lists no sizes
  // (Matroska's lists key frames' positions only; NUT's and a transport
  // stream's none): MJPEG of a noisy picture at the highest quality (6 MB
  // frames) and lossless H.264 of noise (4.5 MB frames, more than the raw
  // picture) were refused with VFW_E_BUFFER_OVERFLOW and no frame. The
  // buffers are now sized from the frame size for codecs whose frames may be
  // that large, and every frame arrives whole.
  const struct {
    const char* what;
    const char* name;
    const char* args;
  } kUnindexedLarge[] = {
      {"MJPEG in Matroska with frames over 4 MiB", "huge_mjpeg.mkv",
       "-f lavfi -i color=c=gray:size=2560x1440:rate=25,noise=alls=100:allf=t -frames:v 2 "
       "-c:v mjpeg -q:v 1 -pix_fmt yuvj444p"},
      {"MJPEG in NUT with frames over 4 MiB", "huge_mjpeg.nut",
       "-f lavfi -i color=c=gray:size=2560x1440:rate=25,noise=alls=100:allf=t -frames:v 2 "
       "-c:v mjpeg -q:v 1 -pix_fmt yuvj444p"},
      {"lossless H.264 in a transport stream with frames over 4 MiB", "huge_lossless.ts",
       "-f lavfi -i color=c=gray:size=1920x1080:rate=25,noise=alls=100:allf=t -frames:v 2 "
       "-c:v libx264 -qp 0 -preset ultrafast -pix_fmt yuv420p"},
      {"lossless H.264 in Matroska with frames over 4 MiB", "huge_lossless.mkv",
       "-f lavfi -i color=c=gray:size=1920x1080:rate=25,noise=alls=100:allf=t -frames:v 2 "
       "-c:v libx264 -qp 0 -preset ultrafast -pix_fmt yuv420p"},
  };
  for (const auto& row : kUnindexedLarge) {
    rows.push_back(
        {row.what, [row] { return Generated(row.name, row.args); }, Expect::kPlays, {}, 0, true});
  }
  // A raw clip whose header claims 7680 x 4320 frames (99 MB) over its 9 KB
  // ones: the claim sizes the buffers, within their bound, and the small
  // frames play.
  rows.push_back({"raw AVI whose header claims 8K frames",
                  [] { return ClipByName("raw_oversize.avi").Path(); },
                  Expect::kPlays,
                  {},
                  5ull * 64 * 48 * 3});
  return rows;
}

class BadInputTest : public ::testing::Test {
 protected:
  void TearDown() override { m_leaks.Verify(); }

  // Loads `path` and checks the row's outcome; the number of rows that
  // held goes to *passed.
  void Check(const Row& row, const std::string& path) {
    vxtest::FilePlayback playback;
    const HRESULT hr = playback.Load(vxtest::WidePath(path));
    if (FAILED(hr)) {
      EXPECT_NE(row.expect, Expect::kPlays) << "refused with 0x" << std::hex << uint32_t(hr);
      EXPECT_NE(std::find(row.refusals.begin(), row.refusals.end(), hr), row.refusals.end())
          << "unexpected 0x" << std::hex << uint32_t(hr);
      EXPECT_EQ(playback.Release(), S_OK);
      return;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(row.expect, Expect::kRefused) << "loaded a file that must be refused";
    ASSERT_EQ(playback.ConnectAll(), S_OK);
    ASSERT_GT(playback.Connected(), 0);
    LONG code = -1;
    ASSERT_EQ(playback.Play(30s, &code), S_OK) << "playback did not end";
    if (row.expect == Expect::kPlays) {
      EXPECT_EQ(code, EC_COMPLETE);
      EXPECT_GT(playback.Stats(0).samples + playback.Stats(1).samples, 0u);
      if (row.videoBytes) {
        EXPECT_EQ(playback.Stats(0).bytes, row.videoBytes);
      }
      if (row.videoWhole) {
        const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
        uint64_t bytes = 0, packets = 0;
        for (const vx_media_test::ProbePacket& p : probe.ForStream(0)) {
          bytes += static_cast<uint64_t>(p.size);
          ++packets;
        }
        EXPECT_GT(packets, 0u);
        EXPECT_EQ(playback.Stats(0).samples, packets);
        EXPECT_EQ(playback.Stats(0).bytes, bytes);
      }
    } else if (row.expect == Expect::kFails) {
      // The failing stream ends downstream before its abort is raised, so
      // the completion may be heard first: wait for the abort itself.
      HRESULT aborted = S_OK;
      for (int i = 0; i < 1000 && aborted == S_OK; ++i) {
        for (const GraphEvent& event : playback.graph->EventLog()) {
          if (event.code == EC_ERRORABORT) aborted = static_cast<HRESULT>(event.param1);
        }
        if (aborted == S_OK) std::this_thread::sleep_for(10ms);
      }
      EXPECT_NE(std::find(row.refusals.begin(), row.refusals.end(), aborted), row.refusals.end())
          << "aborted with 0x" << std::hex << uint32_t(aborted);
    } else {
      EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << "event " << code;
    }
    // A seek into whatever the file has must end as well.
    LONGLONG duration = 0;
    if (SUCCEEDED(playback.graph->GetDuration(&duration)) && duration > 0) {
      LONGLONG half = duration / 2;
      if (SUCCEEDED(playback.graph->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning))) {
        code = -1;
        EXPECT_EQ(playback.graph->WaitForCompletion(30s, &code), S_OK) << "seek did not end";
      }
    }
    EXPECT_EQ(playback.Release(), S_OK);
  }

  vxtest::LeakCheck m_leaks;
};

TEST_F(BadInputTest, EveryRowIsRefusedClearlyOrPlaysWhatItCan) {
  const std::vector<Row> rows = Table();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const vxtest::LeakCheck leaks;
    Check(row, row.make());
    leaks.Verify();
  }
}

TEST_F(BadInputTest, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path =
      WriteFile("unreadable.mp4", ReadBytes(ClipByName("h264_aac.mp4").Path()));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  vxtest::FilePlayback playback;
  EXPECT_EQ(playback.Load(vxtest::WidePath(path)), E_ACCESSDENIED);
  EXPECT_EQ(playback.Release(), S_OK);
}

// Playlists and lists name a playable clip of their own; the filter refuses
// them, and the clip is never opened.
TEST_F(BadInputTest, FilesThatNameOtherFilesAreRefusedWithoutOpeningThem) {
  const std::string target = FixtureDir() + "/named_target.mp4";
  std::filesystem::copy_file(ClipByName("h264_aac.mp4").Path(), target,
                             std::filesystem::copy_options::overwrite_existing);
  const struct {
    const char* what;
    const char* name;
    std::string text;
  } rows[] = {
      {"HLS playlist", "list.m3u8",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\n" + target + "\n#EXT-X-ENDLIST\n"},
      {"HLS playlist with a file: URL", "url.m3u8",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\nfile://" + target + "\n#EXT-X-ENDLIST\n"},
      {"ffconcat list", "list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
      {"DASH manifest", "list.mpd",
       "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT2S\"><Period><AdaptationSet><Representation id=\"1\" "
       "bandwidth=\"1000\"><BaseURL>" +
           target + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
      {"SDP session on the loopback", "session.sdp",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP "
       "96\na=rtpmap:96 H264/90000\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = WriteFile(row.name, row.text);
    vxtest::OpenWatch watch(target);
    ASSERT_TRUE(watch.Ready());
    vxtest::FilePlayback playback;
    EXPECT_EQ(playback.Load(vxtest::WidePath(path)), kUnsupported);
    EXPECT_EQ(playback.Release(), S_OK);
    EXPECT_FALSE(watch.SawOpen()) << "the named file was opened";
  }
  // The watch sees an open when there is one.
  vxtest::OpenWatch watch(target);
  vxtest::FilePlayback playback;
  EXPECT_EQ(playback.Load(vxtest::WidePath(target)), S_OK);
  EXPECT_EQ(playback.Release(), S_OK);
  EXPECT_TRUE(watch.SawOpen());
}

}  // namespace

namespace {

// A copy of the clip grown to 10 GiB with zeros, sparse on disk.
std::string PaddedClip(const std::string& clip) {
  const std::string path = FixtureDir() + "/padded_" + clip;
  std::filesystem::copy_file(ClipByName(clip).Path(), path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path, uintmax_t{10} << 30);
  return path;
}

// The failure of the first EC_ERRORABORT the graph has seen, S_OK for none.
HRESULT Aborted(FilterGraph* graph) {
  for (const GraphEvent& event : graph->EventLog()) {
    if (event.code == EC_ERRORABORT) return static_cast<HRESULT>(event.param1);
  }
  return S_OK;
}

}  // namespace

// A valid head followed by 10 GiB of zeros, which the AVI demuxer searches
// byte by byte: while a pin's read is in that search, a stop, a seek and
// the release of the filter each end it (a hang here is the fault, so a
// watchdog bounds each), and a stop or a seek is no stream error.
TEST_F(BadInputTest, StopSeekAndReleaseEndAReadSearchingJunk) {
  for (const char* clip : {"mpeg4_pcm.avi", "dv.avi"}) {
    for (const char* action : {"stop", "seek", "release"}) {
      SCOPED_TRACE(std::string(action) + " during " + clip);
      vxtest::FilePlayback playback;
      ASSERT_EQ(playback.Load(vxtest::WidePath(PaddedClip(clip))), S_OK);
      ASSERT_EQ(playback.ConnectAll(), S_OK);
      ASSERT_EQ(playback.graph->Run(), S_OK);
      // The head plays in a moment; then a read is in the zeros.
      while (playback.Stats(0).samples == 0) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(200ms);
      vxtest::Watchdog dog(5s);
      {
        auto step = dog.Enter(0, action);
        if (std::string(action) == "stop") {
          EXPECT_EQ(playback.graph->Stop(), S_OK);
        } else if (std::string(action) == "seek") {
          LONGLONG start = 0;
          EXPECT_EQ(playback.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning),
                    S_OK);
          EXPECT_EQ(playback.graph->Stop(), S_OK);
        }
        if (std::string(action) != "release") {
          EXPECT_EQ(Aborted(playback.graph.get()), S_OK) << "a stop or seek reported as an error";
        }
        EXPECT_EQ(playback.Release(), S_OK);
      }
    }
  }
}
