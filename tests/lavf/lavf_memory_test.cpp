// Memory on the libavformat reader's per-packet path: a stream that nobody
// reads costs nothing however long the file, samples and buffers are reused
// rather than made per packet, and a buffer a caller keeps holds its bytes
// while the reader goes on.
#include <gtest/gtest.h>

#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "tests/support/media_fixtures.h"

using namespace vx_media_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed memory sits in ASan's quarantine, and every byte touched under TSan
// brings its shadow with it: the normal build measures.
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr DWORD kAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;

// Twenty minutes of MPEG-4 video (about 90 MB) and 8 kHz PCM (about 19 MB),
// made by looping a ten second clip without re-encoding.
std::string LongFile() {
  const std::string clip =
      Fixture("loop_clip.avi",
              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=8000 -t 10 "
              "-c:v mpeg4 -b:v 600k -c:a pcm_s16le");
  return Fixture("twenty_minutes.avi", "-stream_loop 119 -i '" + clip + "' -c copy");
}

int64_t CountPackets(IMFSourceReader* reader, DWORD selector, int64_t* bytes) {
  int64_t count = 0;
  *bytes = 0;
  for (;;) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    const HRESULT hr = reader->ReadSample(selector, 0, nullptr, &flags, nullptr, sample.put());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) break;
    DWORD length = 0;
    EXPECT_EQ(sample->GetTotalLength(&length), S_OK);
    *bytes += length;
    ++count;
  }
  return count;
}

// Each pace in turn: one stream read to its end while the other is never
// read. Resident memory stays within a few MiB although the unread stream
// is far larger than that, and every packet of the read stream arrives.
TEST(LavfMemory, AStreamNobodyReadsCostsNothingOnATwentyMinuteFile) {
  const std::string path = LongFile();
  const ProbeResult probe = Probe(path);
  for (auto [selector, index] : {std::pair{kAudio, 1}, std::pair{kVideo, 0}}) {
    SCOPED_TRACE(selector == kAudio ? "audio read, video left alone"
                                    : "video read, audio left alone");
    int64_t unreadBytes = 0;
    for (const auto& p : probe.packets) {
      if (p.stream != index) unreadBytes += p.size;
    }
    ASSERT_GT(unreadBytes, int64_t{16} << 20) << "the unread stream must dwarf the allowance";

    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(path, &reader), S_OK);
    const int64_t before = ResidentBytes();
    int64_t bytes = 0;
    const int64_t count = CountPackets(reader.get(), selector, &bytes);
    const int64_t growth = ResidentBytes() - before;
    EXPECT_EQ(count, static_cast<int64_t>(probe.ForStream(index).size()));
    if (kResidentMemoryMeaningful) {
      EXPECT_LT(growth, int64_t{8} << 20) << "grew by " << growth << " bytes";
    }

    VxLavfReaderStats stats{};
    ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &stats), S_OK);
    EXPECT_LE(stats.objectsCreated, 2u)
        << "one sample and one buffer serve a reader that releases each";
    EXPECT_EQ(stats.filesOpened, 1u) << "the stream nobody reads is never read again";
    EXPECT_EQ(reader.detach()->Release(), 0u);
  }
}

TEST(LavfMemory, ABufferKeptPastItsSampleKeepsItsBytes) {
  const std::string path =
      Fixture("kept_buffers.mp4",
              "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p");
  const std::vector<ProbePacket> packets = Probe(path).ForStream(0);
  ASSERT_GE(packets.size(), 20u);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  // Keep every fifth packet's buffer, release its sample, and read on.
  std::vector<std::pair<size_t, ComPtr<IMFMediaBuffer>>> kept;
  for (size_t i = 0; i < packets.size(); ++i) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(kVideo, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
    ASSERT_TRUE(sample);
    if (i % 5 == 0) {
      ComPtr<IMFMediaBuffer> buffer;
      ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
      kept.emplace_back(i, buffer);
    }
  }
  for (auto& [i, buffer] : kept) {
    SCOPED_TRACE("packet " + std::to_string(i));
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(length, static_cast<DWORD>(packets[i].size));
    EXPECT_EQ(Crc(data, length), packets[i].crc);
    EXPECT_EQ(buffer->Unlock(), S_OK);
  }
  // Each kept buffer cost one new buffer; the sample itself was reused.
  VxLavfReaderStats stats{};
  ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &stats), S_OK);
  EXPECT_LE(stats.objectsCreated, 2 + kept.size());
  // The reader may go first: what a caller holds stays valid.
  EXPECT_EQ(reader.detach()->Release(), 0u);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(kept.back().second->Lock(&data, nullptr, &length), S_OK);
  EXPECT_EQ(Crc(data, length), packets[kept.back().first].crc);
  EXPECT_EQ(kept.back().second->Unlock(), S_OK);
}

// Samples the caller holds when the reader is released stay usable, and go
// away with their last reference (ASan reports it otherwise).
TEST(LavfMemory, SamplesOutliveTheReader) {
  const std::string path =
      Fixture("kept_buffers.mp4",
              "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p");
  const std::vector<ProbePacket> packets = Probe(path).ForStream(0);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  std::vector<ComPtr<IMFSample>> held;
  for (int i = 0; i < 3; ++i) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(kVideo, 0, nullptr, &flags, nullptr, sample.put()), S_OK);
    held.push_back(sample);
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
  for (size_t i = 0; i < held.size(); ++i) {
    DWORD length = 0;
    EXPECT_EQ(held[i]->GetTotalLength(&length), S_OK);
    EXPECT_EQ(length, static_cast<DWORD>(packets[i].size));
  }
  held.front() = nullptr;  // returned to a closed pool: deleted
  held.clear();
}

}  // namespace
