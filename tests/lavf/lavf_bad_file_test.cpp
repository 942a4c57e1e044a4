// The libavformat reader on files it must refuse or survive: each row names
// the input and what went wrong with it, and gets a clear HRESULT or plays
// what can be played, never a crash, hang or leak. Names that are not local
// files, and files that point at other files, are refused without the
// other file ever being opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/mf/lavf/lavf_source_reader.h"
#include "platform/win32/thread_interrupt.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/open_watch.h"
#include "tests/support/watchdog.h"

using namespace vx_media_test;
using namespace std::chrono_literals;

namespace {

const char kMp4Args[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 "
    "-c:v libx264 -pix_fmt yuv420p -c:a aac";
const char kAviArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 "
    "-c:a pcm_s16le";

std::string Mp4() { return Fixture("bad_source.mp4", kMp4Args); }
std::string Avi() { return Fixture("bad_source.avi", kAviArgs); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = FixtureDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The first `keep` bytes of `source` (a fraction when below 1).
std::string Truncated(const std::string& name, const std::string& source, double keep) {
  std::string bytes = ReadBytes(source);
  const size_t size =
      keep < 1 ? static_cast<size_t>(bytes.size() * keep) : static_cast<size_t>(keep);
  return WriteFile(name, bytes.substr(0, size));
}

std::string Zeroed(const std::string& name, const std::string& source, size_t count) {
  std::string bytes = ReadBytes(source);
  std::fill(bytes.begin(), bytes.begin() + std::min(count, bytes.size()), '\0');
  return WriteFile(name, bytes);
}

std::string Noise(const std::string& name, size_t size) {
  std::mt19937 random(20240607);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return WriteFile(name, bytes);
}

// Reads every selected stream until it ends or fails; a stream that never
// ends fails the test rather than hanging it.
void PlayWhatCanBePlayed(IMFSourceReader* reader) {
  for (DWORD selector :
       {MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_SOURCE_READER_FIRST_AUDIO_STREAM}) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(selector, 0, type.put()))) continue;
    int reads = 0;
    for (; reads < 200'000; ++reads) {
      DWORD flags = 0;
      ComPtr<IMFSample> sample;
      const HRESULT hr = reader->ReadSample(selector, 0, nullptr, &flags, nullptr, sample.put());
      if (FAILED(hr)) {
        EXPECT_FALSE(sample) << "a failed read hands out no sample";
        break;
      }
      if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
      ASSERT_TRUE(sample) << "a read without end of stream brings a sample";
    }
    EXPECT_LT(reads, 200'000) << "the stream never ended";
  }
}

struct BadFile {
  const char* what;
  std::function<std::string()> make;
  std::vector<HRESULT> refusals;  // the clear errors this input may give
  bool mayOpen;                   // it may instead open and play what it can
};

TEST(LavfBadFiles, EachGivesAClearErrorOrPlaysWhatItCan) {
  const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const HRESULT kUnsupported = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  const HRESULT kInvalid = MF_E_INVALID_FILE_FORMAT;
  const BadFile rows[] = {
      // Each cause named by its own code: an empty file, a directory, and a
      // media file with nothing to play.
      {"empty file",
       [] { return WriteFile("empty.mp4", ""); },
       {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
       false},
      {"subtitles only",
       [] {
         const std::string srt =
             WriteFile("words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
         return Fixture("subtitles_only.mkv", "-i '" + srt + "' -c:s srt");
       },
       {MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED},
       false},
      {"text file",
       [] {
         return WriteFile("notes.txt",
                          "Shopping list\nmilk\neggs\nbread\n\nCall the garage about the car.\n");
       },
       {kUnsupported},
       false},
      {"random bytes",
       [] { return Noise("noise.bin", 256 * 1024); },
       {kUnsupported, kInvalid},
       true},
      {"directory",
       [] {
         const std::string path = FixtureDir() + "/folder.mp4";
         std::filesystem::create_directory(path);
         return path;
       },
       {HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED)},
       false},
      {"missing file", [] { return FixtureDir() + "/no_such_file.mp4"; }, {kNotFound}, false},
      {"missing folder",
       [] { return FixtureDir() + "/no_such_folder/clip.mp4"; },
       {kNotFound},
       false},
      {"MP4 cut after 32 bytes",
       [] { return Truncated("cut32.mp4", Mp4(), 32); },
       {kInvalid},
       false},
      {"MP4 cut in half", [] { return Truncated("cut50.mp4", Mp4(), 0.5); }, {kInvalid}, false},
      {"MP4 missing its last 64 bytes",
       [] {
         return Truncated("cut_end.mp4", Mp4(), static_cast<double>(ReadBytes(Mp4()).size() - 64));
       },
       {kInvalid},
       true},
      {"AVI cut after 2 KiB", [] { return Truncated("cut2k.avi", Avi(), 2048); }, {kInvalid}, true},
      {"AVI cut in half", [] { return Truncated("cut50.avi", Avi(), 0.5); }, {kInvalid}, true},
      {"AVI cut at 90%", [] { return Truncated("cut90.avi", Avi(), 0.9); }, {kInvalid}, true},
      {"MP4 with its first 4 KiB zeroed",
       [] { return Zeroed("zeroed.mp4", Mp4(), 4096); },
       {kUnsupported, kInvalid},
       true},
      {"AVI with its first 4 KiB zeroed",
       [] { return Zeroed("zeroed.avi", Avi(), 4096); },
       {kUnsupported, kInvalid},
       true},
  };
  for (const BadFile& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = row.make();
    ComPtr<IMFSourceReader> reader;
    IMFSourceReader* raw = reinterpret_cast<IMFSourceReader*>(0x1);
    const std::u16string name = Wide(path);
    const HRESULT hr = VxCreateLavfSourceReader(name.c_str(), nullptr, &raw);
    reader.attach(SUCCEEDED(hr) ? raw : nullptr);
    if (FAILED(hr)) {
      EXPECT_EQ(raw, nullptr);
      EXPECT_NE(std::find(row.refusals.begin(), row.refusals.end(), hr), row.refusals.end())
          << "unexpected 0x" << std::hex << static_cast<uint32_t>(hr);
      continue;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(row.mayOpen) << "opened a file that must be refused";
    PlayWhatCanBePlayed(reader.get());
    EXPECT_EQ(reader.detach()->Release(), 0u);
  }
}

TEST(LavfBadFiles, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Truncated("unreadable.mp4", Mp4(), 1.0 * ReadBytes(Mp4()).size());
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ComPtr<IMFSourceReader> reader;
  EXPECT_EQ(OpenReader(path, &reader), E_ACCESSDENIED);
  EXPECT_FALSE(reader);
}

using vxtest::OpenWatch;

TEST(LavfBadFiles, FilesThatNameOtherFilesAreRefusedWithoutOpeningThem) {
  // The file they name is a playable clip of its own.
  const std::string target = FixtureDir() + "/named_segment.mp4";
  std::filesystem::copy_file(Mp4(), target, std::filesystem::copy_options::overwrite_existing);
  struct Row {
    const char* what;
    const char* name;
    std::string text;
  } rows[] = {
      {"HLS playlist", "list.m3u8",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\n" + target +
           "\n#EXT-X-ENDLIST\n"},
      {"ffconcat list", "list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = WriteFile(row.name, row.text);
    OpenWatch watch(target);
    ASSERT_TRUE(watch.Ready());
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(OpenReader(path, &reader), MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_FALSE(reader);
    EXPECT_FALSE(watch.SawOpen()) << "the named file was opened";
  }
  // The watch does see an open when one happens.
  OpenWatch watch(target);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(target, &reader), S_OK);
  EXPECT_TRUE(watch.SawOpen());
}

// What a caller's name may be: a path or a file: URL; anything that would
// pick another protocol is refused or looked for as a local file.
TEST(LavfBadFiles, NamesAreLocalPathsOrFileUrls) {
  const std::string clip = Mp4();
  const std::string spaced = FixtureDir() + "/with space é.mp4";
  std::filesystem::copy_file(clip, spaced, std::filesystem::copy_options::overwrite_existing);
  struct Row {
    std::string name;
    HRESULT expected;
  } rows[] = {
      {clip, S_OK},
      {spaced, S_OK},
      {"file://" + clip, S_OK},
      {"FILE://localhost" + clip, S_OK},
      {"file:" + clip, S_OK},
      {"file://" + FixtureDir() + "/with%20space%20%C3%A9.mp4", S_OK},
      {"file://otherhost" + clip, MF_E_UNSUPPORTED_SCHEME},
      {"http://127.0.0.1:9/clip.mp4", MF_E_UNSUPPORTED_SCHEME},
      {"file://" + FixtureDir() + "/bad%zzescape.mp4", E_INVALIDARG},
      {"file://" + clip + "%00.txt", E_INVALIDARG},
      {"", E_INVALIDARG},
      // libavformat protocol syntax is only ever a file name here.
      {"concat:" + clip + "|" + clip, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"pipe:0", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"/dev/zero", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(OpenReader(row.name, &reader), row.expected);
    EXPECT_EQ(static_cast<bool>(reader), SUCCEEDED(row.expected));
  }
  IMFSourceReader* raw = reinterpret_cast<IMFSourceReader*>(0x1);
  EXPECT_EQ(VxCreateLavfSourceReader(nullptr, nullptr, &raw), E_POINTER);
  EXPECT_EQ(raw, nullptr);
  const std::u16string name = Wide(clip);
  EXPECT_EQ(VxCreateLavfSourceReader(name.c_str(), nullptr, nullptr), E_POINTER);
  const char16_t lone_surrogate[] = {u'/', 0xD800, u'x', 0};
  EXPECT_EQ(VxCreateLavfSourceReader(lone_surrogate, nullptr, &raw), E_INVALIDARG);
}

}  // namespace

namespace {

// A copy of `source` grown to `size` bytes of zeros, sparse on disk: a
// valid head with gigabytes of junk after it costs nothing to make.
std::string Padded(const std::string& name, const std::string& source, uintmax_t size) {
  const std::string path = FixtureDir() + "/" + name;
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path, size);
  return path;
}

constexpr uintmax_t kTenGiB = uintmax_t{10} << 30;

struct DeliveredPacket {
  int size = 0;
  uint32_t crc = 0;
  LONGLONG time = 0;
};

DeliveredPacket Describe(IMFSample* sample, LONGLONG time) {
  DeliveredPacket out;
  out.time = time;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return out;
  BYTE* data = nullptr;
  DWORD max = 0;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, &max, &length))) return out;
  out.size = static_cast<int>(length);
  out.crc = Crc(data, length);
  buffer->Unlock();
  return out;
}

}  // namespace

// Files that are nothing but zeros, named as formats whose probe accepts
// almost anything: the extension alone is no evidence, and the refusal
// comes at once, not after reading gigabytes.
TEST(LavfHostileFiles, ZerosNamedAsAFormatAreRefusedAtTheProbe) {
  for (const char* name : {"zeros.mp3", "zeros.ac3", "zeros.flac", "zeros.aac"}) {
    SCOPED_TRACE(name);
    const std::string path = FixtureDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, kTenGiB);
    vxtest::Watchdog dog(std::chrono::seconds(30));
    auto step = dog.Enter(0, std::string("opening ") + name);
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(OpenReader(path, &reader), MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    std::filesystem::remove(path);
  }
}

// A valid AVI head followed by 10 GiB of zeros, which the AVI demuxer
// searches byte by byte for the next chunk. Once every packet is out, the
// next read waits on that search, cut short now and then (so that its
// caller's locks are not held for the whole search); the reading thread is
// then interrupted (as a framework worker is when a command comes for it).
// Each cut ends with ERROR_OPERATION_ABORTED before the search does,
// reporting the last delivered time, and the stream then goes on with no
// packet lost or repeated, the search ending as junk with a clear error
// instead of minutes later.
TEST(LavfHostileFiles, AReadWaitingOnAJunkSearchIsInterruptedAndGoesOnWithNothingLost) {
  const std::string source = Avi();
  const std::string path = Padded("padded.avi", source, kTenGiB);
  const std::vector<ProbePacket> expected = Probe(source).ForStream(0);
  ASSERT_FALSE(expected.empty());
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  VxThreadInterrupt interrupt;
  std::atomic<bool> allDelivered{false};
  std::atomic<bool> finished{false};  // the worker has stopped reading
  std::vector<DeliveredPacket> delivered;
  std::vector<HRESULT> failures;
  std::vector<LONGLONG> abandonedAt;
  vxtest::Watchdog dog(std::chrono::seconds(60));
  std::thread worker([&] {
    auto step = dog.Enter(0, "reading the padded AVI");
    VxSetThreadInterrupt(&interrupt);
    for (;;) {
      DWORD flags = 0;
      LONGLONG time = -1;
      ComPtr<IMFSample> sample;
      const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags,
                                            &time, sample.put());
      if (FAILED(hr)) {
        EXPECT_FALSE(sample);
        failures.push_back(hr);
        if (hr != VX_E_OPERATION_ABORTED) break;
        abandonedAt.push_back(time);
        if (interrupt.Requested()) interrupt.Lower();  // the interrupting party is answered
        continue;
      }
      if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
      ASSERT_TRUE(sample);
      delivered.push_back(Describe(sample.get(), time));
      if (delivered.size() == expected.size()) allDelivered.store(true);
    }
    VxSetThreadInterrupt(nullptr);
    finished.store(true);
  });
  while (!allDelivered.load() && !finished.load()) std::this_thread::sleep_for(1ms);
  // The next read is now waiting on the search through the zeros.
  std::this_thread::sleep_for(100ms);
  interrupt.Raise();
  worker.join();

  ASSERT_GE(failures.size(), 3u) << "the search cut short, then interrupted, then ended";
  EXPECT_EQ(failures.back(), MF_E_INVALID_FILE_FORMAT) << "junk ends the stream with an error";
  for (size_t i = 0; i + 1 < failures.size(); ++i) EXPECT_EQ(failures[i], VX_E_OPERATION_ABORTED);
  ASSERT_EQ(delivered.size(), expected.size());
  for (LONGLONG time : abandonedAt) {
    EXPECT_EQ(time, delivered.back().time) << "an interrupted read says where the stream stands";
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i].size, expected[i].size);
    EXPECT_EQ(delivered[i].crc, expected[i].crc);
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// A read on a thread whose owner has interrupted it (a framework worker
// with a command waiting) that would wait for its packet ends at once with
// ERROR_OPERATION_ABORTED; once the interrupt is lowered, the stream goes
// on with its first packet, nothing lost. Nothing is read ahead before a
// stream's first read, so that first read has to wait.
TEST(LavfHostileFiles, AnInterruptedReadEndsAtOnceAndLosesNothing) {
  const std::string path = Mp4();
  const ProbeResult probe = Probe(path);
  for (auto [selector, index] : {std::pair{MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0},
                                 std::pair{MF_SOURCE_READER_FIRST_AUDIO_STREAM, 1}}) {
    SCOPED_TRACE(index == 0 ? "video" : "audio");
    const std::vector<ProbePacket> expected = probe.ForStream(index);
    ASSERT_FALSE(expected.empty());
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(path, &reader), S_OK);
    VxThreadInterrupt interrupt;
    std::thread worker([&] {
      VxSetThreadInterrupt(&interrupt);
      interrupt.Raise();
      DWORD flags = 0xFF;
      LONGLONG time = -1;
      ComPtr<IMFSample> sample;
      EXPECT_EQ(reader->ReadSample(selector, 0, nullptr, &flags, &time, sample.put()),
                VX_E_OPERATION_ABORTED);
      EXPECT_FALSE(sample);
      EXPECT_EQ(time, 0) << "the stream stands at its start";
      interrupt.Lower();
      ASSERT_EQ(reader->ReadSample(selector, 0, nullptr, &flags, &time, sample.put()), S_OK);
      ASSERT_TRUE(sample);
      const DeliveredPacket got = Describe(sample.get(), time);
      EXPECT_EQ(got.size, expected[0].size);
      EXPECT_EQ(got.crc, expected[0].crc);
      VxSetThreadInterrupt(nullptr);
    });
    worker.join();
    EXPECT_EQ(reader.detach()->Release(), 0u);
  }
}

// A packet cut short by the end of the file is never delivered as whole:
// the stream ends with ERROR_HANDLE_EOF after the packets that are whole.
TEST(LavfHostileFiles, APacketCutShortByTheEndIsAnErrorNotTheLastSample) {
  const std::string source =
      Fixture("cut_source.wav", "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a pcm_s16le");
  const std::vector<ProbePacket> whole = Probe(source).ForStream(0);
  ASSERT_GT(whole.size(), 2u);
  const std::string path = Truncated("cut_packet.wav", source,
                                     static_cast<double>(std::filesystem::file_size(source) - 100));
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  std::vector<DeliveredPacket> delivered;
  HRESULT end = S_OK;
  for (int reads = 0; reads < 10'000; ++reads) {
    DWORD flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    end = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time,
                             sample.put());
    if (FAILED(end) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) break;
    delivered.push_back(Describe(sample.get(), time));
  }
  EXPECT_EQ(end, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
  ASSERT_EQ(delivered.size(), whole.size() - 1);
  for (size_t i = 0; i < delivered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i].size, whole[i].size);
    EXPECT_EQ(delivered[i].crc, whole[i].crc);
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}
