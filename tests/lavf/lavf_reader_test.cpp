// The libavformat reader against ffprobe on generated files: packets per
// stream (order, sizes, bytes, key flags, times), media types and their
// DirectShow representations, stream selectors, source attributes,
// seeking, end of stream, and calls from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "platform/mf/mfapi.h"
#include "tests/support/media_fixtures.h"

using namespace vx_media_test;

namespace {

constexpr LONGLONG kOneMs = 10'000;
constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr DWORD kAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;

LONGLONG Hns(double seconds) { return std::llround(seconds * 1e7); }

struct FixtureInfo {
  const char* name;
  const char* ffmpegArgs;
  int videoIndex;  // -1: none
  int audioIndex;
  GUID videoSubtype;
  GUID audioSubtype;
  UINT32 width, height;
  UINT32 fpsNum, fpsDen;
  UINT32 channels, sampleRate;
  WORD formatTag;  // WAVEFORMATEX.wFormatTag
  DWORD characteristics;
  bool seekable;  // positions are checked against ffprobe's key frames
};

const GUID kNoGuid = GUID_NULL;
constexpr DWORD kFast = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
constexpr DWORD kSlow = kFast | MFMEDIASOURCE_HAS_SLOW_SEEK;

const FixtureInfo kFixtures[] = {
    {"dv_pcm.avi",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t "
     "1 "
     "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le",
     0, 1, MFVideoFormat_DVSD, MFAudioFormat_PCM, 720, 576, 25, 1, 1, 48000, WAVE_FORMAT_PCM, kFast,
     true},
    {"h264_aac.mp4",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac",
     0, 1, MFSubtypeFromFourCC(VxFourCC('A', 'V', 'C', '1')), MFAudioFormat_AAC, 320, 240, 25, 1, 1,
     44100, WAVE_FORMAT_MPEG_HEAAC, kFast, true},
    {"h264_aac.mkv",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac",
     0, 1, MFSubtypeFromFourCC(VxFourCC('A', 'V', 'C', '1')), MFAudioFormat_AAC, 320, 240, 25, 1, 1,
     44100, WAVE_FORMAT_MPEG_HEAAC, kFast, true},
    {"mpeg4_mp3.avi",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v mpeg4 -g 12 -c:a libmp3lame",
     0, 1, MFVideoFormat_MP4V, MFAudioFormat_MP3, 320, 240, 25, 1, 1, 44100, WAVE_FORMAT_MPEGLAYER3,
     kFast, true},
    {"pcm.wav", "-f lavfi -i sine=sample_rate=22050 -t 2 -ac 2 -c:a pcm_s16le", -1, 0, kNoGuid,
     MFAudioFormat_PCM, 0, 0, 0, 0, 2, 22050, WAVE_FORMAT_PCM, kFast, true},
    {"video_only.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p", 0, -1,
     MFVideoFormat_H264, kNoGuid, 320, 240, 25, 1, 0, 0, 0, kFast, true},
    // Both streams through libavformat's parsers, out of one demuxer; seeks
    // search the timestamps.
    {"h264_aac.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
     "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -f mpegts",
     0, 1, MFVideoFormat_H264, MFAudioFormat_AAC, 320, 240, 25, 1, 1, 44100, WAVE_FORMAT_MPEG_HEAAC,
     kFast, true},
    {"audio_first.mkv",
     "-f lavfi -i sine=sample_rate=48000 -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -map 0:a "
     "-map 1:v "
     "-c:a libopus -c:v mjpeg",
     1, 0, MFVideoFormat_MJPG, MFAudioFormat_Opus, 160, 120, 10, 1, 1, 48000, 0x704F, kFast, true},
    // Raw Annex B H.264: no time stamps, no duration, nothing to seek with.
    {"raw.h264",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264", 0,
     -1, MFVideoFormat_H264, kNoGuid, 160, 120, 25, 1, 0, 0, 0, kSlow, false},
};

// Names the fixture in test listings instead of dumping its bytes.
void PrintTo(const FixtureInfo& info, std::ostream* os) { *os << info.name; }

std::string FixturePath(const FixtureInfo& info) { return Fixture(info.name, info.ffmpegArgs); }

struct Got {
  bool hasTime = false;
  LONGLONG time = 0;
  LONGLONG timestamp = 0;
  bool hasDuration = false;
  LONGLONG duration = 0;
  DWORD size = 0;
  UINT32 clean = 99;
  UINT32 discontinuity = 99;
  uint32_t crc = 0;
  DWORD actualIndex = 0;
};

// One ReadSample; S_OK with flags in *flags and, when a sample came, its
// description in *got.
HRESULT ReadOne(IMFSourceReader* reader, DWORD selector, DWORD* flags, Got* got, bool* hadSample) {
  DWORD actual = 0xBAD;
  *flags = 0xBAD;
  LONGLONG timestamp = -777;
  ComPtr<IMFSample> sample;
  IMFSample* raw = reinterpret_cast<IMFSample*>(0x1);
  HRESULT hr = reader->ReadSample(selector, 0, &actual, flags, &timestamp, &raw);
  sample.attach(raw);
  *hadSample = static_cast<bool>(sample);
  if (FAILED(hr) || !sample) {
    got->timestamp = timestamp;
    return hr;
  }
  got->actualIndex = actual;
  got->timestamp = timestamp;
  got->hasTime = SUCCEEDED(sample->GetSampleTime(&got->time));
  got->hasDuration = SUCCEEDED(sample->GetSampleDuration(&got->duration));
  EXPECT_EQ(sample->GetUINT32(MFSampleExtension_CleanPoint, &got->clean), S_OK);
  EXPECT_EQ(sample->GetUINT32(MFSampleExtension_Discontinuity, &got->discontinuity), S_OK);
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  if (!buffer) return E_FAIL;
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  EXPECT_EQ(buffer->Lock(&data, &maxLength, &got->size), S_OK);
  got->crc = Crc(data, got->size);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  return hr;
}

// Reads the stream to its end; fails the test on a read error.
std::vector<Got> ReadAll(IMFSourceReader* reader, DWORD selector) {
  std::vector<Got> out;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    DWORD flags = 0;
    Got got;
    bool had = false;
    const HRESULT hr = ReadOne(reader, selector, &flags, &got, &had);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) break;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
      EXPECT_FALSE(had) << "end of stream comes without a sample";
      EXPECT_EQ(got.timestamp, 0);
      break;
    }
    EXPECT_TRUE(had);
    EXPECT_EQ(flags, 0u);
    out.push_back(got);
  }
  return out;
}

void ExpectSamePackets(const std::vector<Got>& got, const std::vector<ProbePacket>& want,
                       DWORD index) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(got[i].actualIndex, index);
    EXPECT_EQ(got[i].size, static_cast<DWORD>(want[i].size));
    EXPECT_EQ(got[i].crc, want[i].crc);
    EXPECT_EQ(got[i].clean, want[i].key ? 1u : 0u);
    // The first sample since the open is a discontinuity, as after a seek.
    EXPECT_EQ(got[i].discontinuity, i == 0 ? 1u : 0u);
    ASSERT_EQ(got[i].hasTime, want[i].hasTime);
    if (want[i].hasTime) {
      EXPECT_NEAR(got[i].time, Hns(want[i].time), kOneMs);
      EXPECT_EQ(got[i].timestamp, got[i].time);
    } else {
      EXPECT_EQ(got[i].timestamp, 0) << "a packet without a time reports timestamp 0";
    }
    ASSERT_EQ(got[i].hasDuration, want[i].hasDuration);
    if (want[i].hasDuration) {
      EXPECT_NEAR(got[i].duration, Hns(want[i].duration), kOneMs);
    }
  }
}

void ExpectSticksAtEnd(IMFSourceReader* reader, DWORD selector) {
  for (int i = 0; i < 3; ++i) {
    DWORD flags = 0;
    Got got;
    bool had = true;
    EXPECT_EQ(ReadOne(reader, selector, &flags, &got, &had), S_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
    EXPECT_FALSE(had);
  }
}

class LavfReaderTest : public ::testing::TestWithParam<FixtureInfo> {};

// Each stream read on its own to the end, video first, then audio: the
// stream read second loses nothing to the first's pace.
TEST_P(LavfReaderTest, EachStreamDeliversFfprobesPacketsInOrderThenStaysEnded) {
  const FixtureInfo& info = GetParam();
  const std::string path = FixturePath(info);
  const ProbeResult probe = Probe(path);
  ASSERT_FALSE(probe.packets.empty());
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  for (auto [selector, index] :
       {std::pair{kVideo, info.videoIndex}, std::pair{kAudio, info.audioIndex}}) {
    SCOPED_TRACE(selector == kVideo ? "video" : "audio");
    if (index < 0) continue;
    const std::vector<Got> got = ReadAll(reader.get(), selector);
    ExpectSamePackets(got, probe.ForStream(index), static_cast<DWORD>(index));
    ExpectSticksAtEnd(reader.get(), selector);
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

TEST_P(LavfReaderTest, TypesCarryTheCompressedFormatAndItsDirectShowRepresentation) {
  const FixtureInfo& info = GetParam();
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(FixturePath(info), &reader), S_OK);

  if (info.videoIndex >= 0) {
    for (bool current : {false, true}) {
      SCOPED_TRACE(current ? "current video type" : "native video type");
      ComPtr<IMFMediaType> type;
      ASSERT_EQ(current ? reader->GetCurrentMediaType(kVideo, type.put())
                        : reader->GetNativeMediaType(kVideo, 0, type.put()),
                S_OK);
      GUID major{}, subtype{};
      EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
      EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
      EXPECT_EQ(major, MFMediaType_Video);
      EXPECT_EQ(subtype, info.videoSubtype);
      UINT64 size = 0, rate = 0;
      EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
      EXPECT_EQ(size, (UINT64{info.width} << 32) | info.height);
      EXPECT_EQ(type->GetUINT64(MF_MT_FRAME_RATE, &rate), S_OK);
      EXPECT_EQ(rate, (UINT64{info.fpsNum} << 32) | info.fpsDen);

      AM_MEDIA_TYPE* mt = nullptr;
      ASSERT_EQ(
          type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&mt)),
          S_OK);
      ASSERT_NE(mt, nullptr);
      EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
      EXPECT_EQ(mt->subtype, info.videoSubtype);
      EXPECT_EQ(mt->formattype, FORMAT_VideoInfo2);
      ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER2));
      VIDEOINFOHEADER2 vih;
      std::memcpy(&vih, mt->pbFormat, sizeof(vih));
      EXPECT_EQ(vih.bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
      EXPECT_EQ(vih.bmiHeader.biWidth, static_cast<LONG>(info.width));
      EXPECT_EQ(vih.bmiHeader.biHeight, static_cast<LONG>(info.height));
      EXPECT_EQ(vih.bmiHeader.biCompression, info.videoSubtype == MFVideoFormat_MPEG2
                                                 ? VxFourCC('M', 'P', 'G', '2')
                                                 : info.videoSubtype.Data1);
      EXPECT_EQ(vih.AvgTimePerFrame, 10'000'000LL * info.fpsDen / info.fpsNum);
      // Every fixture is 4:3 on screen (DV's 720x576 with its 16:15 pixels).
      EXPECT_EQ(vih.dwPictAspectRatioX * 3, vih.dwPictAspectRatioY * 4);
      // The codec configuration follows the header, as the user data has it.
      UINT32 userSize = 0;
      const bool hasUser = SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &userSize));
      EXPECT_EQ(mt->cbFormat, sizeof(VIDEOINFOHEADER2) + (hasUser ? userSize : 0));
      if (hasUser) {
        std::vector<UINT8> user(userSize);
        EXPECT_EQ(type->GetBlob(MF_MT_USER_DATA, user.data(), userSize, nullptr), S_OK);
        EXPECT_EQ(std::memcmp(mt->pbFormat + sizeof(VIDEOINFOHEADER2), user.data(), userSize), 0);
      }
      if (info.videoSubtype == MFSubtypeFromFourCC(VxFourCC('A', 'V', 'C', '1'))) {
        ASSERT_TRUE(hasUser) << "length-prefixed H.264 needs its avcC";
        EXPECT_EQ(mt->pbFormat[sizeof(VIDEOINFOHEADER2)], 1) << "avcC version";
      }
      EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, mt), S_OK);
    }
  }
  if (info.audioIndex >= 0) {
    SCOPED_TRACE("audio type");
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetNativeMediaType(kAudio, 0, type.put()), S_OK);
    GUID major{}, subtype{};
    EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
    EXPECT_EQ(subtype, info.audioSubtype);
    UINT32 channels = 0, rate = 0;
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels), S_OK);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate), S_OK);
    EXPECT_EQ(channels, info.channels);
    EXPECT_EQ(rate, info.sampleRate);

    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&mt)),
              S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt->subtype, info.audioSubtype);
    EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
    ASSERT_GE(mt->cbFormat, sizeof(WAVEFORMATEX));
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt->pbFormat, sizeof(wfx));
    EXPECT_EQ(wfx.wFormatTag, info.formatTag);
    EXPECT_EQ(wfx.nChannels, info.channels);
    EXPECT_EQ(wfx.nSamplesPerSec, info.sampleRate);
    EXPECT_EQ(mt->cbFormat, sizeof(WAVEFORMATEX) + wfx.cbSize);
    if (info.audioSubtype == MFAudioFormat_PCM) {
      EXPECT_EQ(wfx.wBitsPerSample, 16);
      EXPECT_EQ(wfx.nBlockAlign, info.channels * 2);
      EXPECT_EQ(wfx.nAvgBytesPerSec, info.sampleRate * info.channels * 2);
      EXPECT_EQ(wfx.cbSize, 0);
    }
    if (info.audioSubtype == MFAudioFormat_AAC) {
      // 16 bits in every container, the attribute too: Matroska records
      // 32, the encoder's float input, which is no sample size of AAC's.
      EXPECT_EQ(wfx.wBitsPerSample, 16);
      UINT32 bits = 0;
      EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits), S_OK);
      EXPECT_EQ(bits, 16u);
      // HEAACWAVEINFO's tail and then the AudioSpecificConfig: a raw
      // payload where the container carries the configuration; MPEG-TS
      // carries ADTS frames, whose headers hold it, and nothing follows.
      const bool adts = std::string_view(info.name).ends_with(".ts");
      if (adts) {
        EXPECT_EQ(wfx.cbSize, 12);
      } else {
        EXPECT_GE(wfx.cbSize, 14);
      }
      ASSERT_GE(wfx.cbSize, 12);
      WORD payloadType = 0xFFFF;
      std::memcpy(&payloadType, mt->pbFormat + sizeof(WAVEFORMATEX), 2);
      EXPECT_EQ(payloadType, adts ? 1 : 0);
    }
    if (info.audioSubtype == MFAudioFormat_Opus) {
      EXPECT_GT(wfx.cbSize, 0) << "OpusHead";
    }
    EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, mt), S_OK);
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// Where the container's index lists every packet's size (MP4's sample
// table, AVI's idx1), the video type says how large its largest packet is,
// so that the pin's buffers can hold every frame; the figure is ffprobe's.
TEST_P(LavfReaderTest, VideoTypeGivesTheIndexsLargestPacket) {
  const FixtureInfo& info = GetParam();
  const std::string name = info.name;
  const bool indexed = name.ends_with(".mp4") || name.ends_with(".avi");
  if (!indexed || info.videoIndex < 0) GTEST_SKIP() << "no per-packet index";
  const std::string path = FixturePath(info);
  int64_t largest = 0;
  for (const ProbePacket& p : Probe(path).ForStream(info.videoIndex))
    largest = std::max<int64_t>(largest, p.size);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(reader->GetNativeMediaType(kVideo, 0, type.put()), S_OK);
  UINT32 figure = 0;
  ASSERT_EQ(type->GetUINT32(VX_MT_LARGEST_SAMPLE_SIZE, &figure), S_OK);
  EXPECT_EQ(static_cast<int64_t>(figure), largest);
}

TEST_P(LavfReaderTest, DurationAndCharacteristicsComeFromTheFile) {
  const FixtureInfo& info = GetParam();
  const std::string path = FixturePath(info);
  const ProbeResult probe = Probe(path);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  PROPVARIANT var;
  std::memset(&var, 0xCD, sizeof(var));
  const HRESULT hr =
      reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &var);
  if (probe.hasDuration) {
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(var.vt, VT_UI8);
    // MPEG-TS states no duration: libavformat's estimate from the times
    // near the end leaves out the last frame's, and the reader's is where
    // the packets end.
    double end = probe.duration;
    if (std::string_view(info.name).ends_with(".ts")) {
      for (const ProbePacket& p : probe.packets) {
        if (p.hasTime && (p.stream == info.videoIndex || p.stream == info.audioIndex))
          end = std::max(end, p.time + (p.hasDuration ? p.duration : 0));
      }
    }
    EXPECT_NEAR(static_cast<double>(var.uhVal.QuadPart), static_cast<double>(Hns(end)), kOneMs);
  } else {
    EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND);
  }
  PropVariantInit(&var);
  ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                             MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &var),
            S_OK);
  EXPECT_EQ(var.vt, VT_UI4);
  ULONG characteristics = 0;
  EXPECT_EQ(PropVariantToUInt32(var, &characteristics), S_OK);
  EXPECT_EQ(characteristics, info.characteristics);
  EXPECT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_MT_SUBTYPE, &var),
            MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// After a seek to t each stream starts at its last key frame at or before t
// (or its first, when none is that early), marked as a discontinuity; a
// second seek to t lands on the same sample.
TEST_P(LavfReaderTest, SeekingLandsOnTheKeyFrameAtOrBeforeThePosition) {
  const FixtureInfo& info = GetParam();
  if (!info.seekable) GTEST_SKIP() << "no index to seek with";
  const std::string path = FixturePath(info);
  const ProbeResult probe = Probe(path);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  const double duration = probe.duration;
  for (double t : {duration * 0.43, 0.0, duration * 0.17, duration - 0.2, duration * 0.17}) {
    SCOPED_TRACE("seek to " + std::to_string(t));
    for (int pass = 0; pass < 2; ++pass) {
      PROPVARIANT pos;
      PropVariantInit(&pos);
      pos.vt = VT_I8;
      pos.hVal.QuadPart = Hns(t);
      ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
      for (auto [selector, index] :
           {std::pair{kVideo, info.videoIndex}, std::pair{kAudio, info.audioIndex}}) {
        if (index < 0) continue;
        SCOPED_TRACE(selector == kVideo ? "video" : "audio");
        // The sample the stream must start with: the last key packet whose
        // time is at or before t, else the first key packet.
        const std::vector<ProbePacket> packets = probe.ForStream(index);
        const ProbePacket* want = nullptr;
        for (const auto& p : packets) {
          if (!p.key) continue;
          if (!want) want = &p;
          if (p.time <= t + 1e-6 && p.time > want->time) want = &p;
        }
        ASSERT_NE(want, nullptr);
        DWORD flags = 0;
        Got first, second;
        bool had = false;
        ASSERT_EQ(ReadOne(reader.get(), selector, &flags, &first, &had), S_OK);
        ASSERT_TRUE(had);
        EXPECT_EQ(first.clean, 1u);
        EXPECT_EQ(first.discontinuity, 1u);
        if (selector == kVideo) {
          EXPECT_NEAR(first.time, Hns(want->time), kOneMs);
          EXPECT_EQ(first.size, static_cast<DWORD>(want->size));
        } else {
          // The audio starts with its first packet that ends at or after t
          // (a priming packet ending at 0 for t = 0), the one that a read
          // from the start delivers there, on the file's packet grid.
          const ProbePacket* audioWant = nullptr;
          for (const auto& p : packets) {
            if (Hns(p.time) + Hns(p.duration) >= Hns(t)) {
              audioWant = &p;
              break;
            }
          }
          ASSERT_NE(audioWant, nullptr);
          EXPECT_NEAR(first.time, Hns(audioWant->time), kOneMs);
          EXPECT_EQ(first.size, static_cast<DWORD>(audioWant->size));
        }
        ASSERT_EQ(ReadOne(reader.get(), selector, &flags, &second, &had), S_OK);
        if (had) {
          EXPECT_EQ(second.discontinuity, 0u) << "only the first sample after a seek";
        }
      }
    }
  }

  // Past the end: every stream ends at once, and stays ended.
  PROPVARIANT pos;
  PropVariantInit(&pos);
  pos.vt = VT_I8;
  pos.hVal.QuadPart = Hns(duration + 5);
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
  for (auto [selector, index] :
       {std::pair{kVideo, info.videoIndex}, std::pair{kAudio, info.audioIndex}}) {
    if (index >= 0) ExpectSticksAtEnd(reader.get(), selector);
  }
  // And a seek back to the start plays the whole stream again.
  pos.hVal.QuadPart = 0;
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
  const int index = info.videoIndex >= 0 ? info.videoIndex : info.audioIndex;
  const std::vector<Got> again = ReadAll(reader.get(), info.videoIndex >= 0 ? kVideo : kAudio);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.size(), probe.ForStream(index).size());
  EXPECT_EQ(again.front().discontinuity, 1u);
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LavfReaderTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureInfo>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

const FixtureInfo& FixtureNamed(const char* name) {
  for (const auto& info : kFixtures) {
    if (std::strcmp(info.name, name) == 0) return info;
  }
  throw std::runtime_error("no fixture");
}

TEST(LavfReaderSelectors, SelectorsAndFileIndicesNameTheSameStreams) {
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(FixturePath(FixtureNamed("audio_first.mkv")), &reader), S_OK);
  struct Row {
    DWORD selector;
    DWORD typeIndex;
    HRESULT expected;
    GUID major;
  } rows[] = {
      {kVideo, 0, S_OK, MFMediaType_Video},
      {kAudio, 0, S_OK, MFMediaType_Audio},
      {0, 0, S_OK, MFMediaType_Audio},  // the file's first stream is audio
      {1, 0, S_OK, MFMediaType_Video},
      {2, 0, MF_E_INVALIDSTREAMNUMBER, GUID_NULL},
      {MF_SOURCE_READER_MEDIASOURCE, 0, MF_E_INVALIDSTREAMNUMBER, GUID_NULL},
      {kVideo, 1, MF_E_NO_MORE_TYPES, GUID_NULL},
      {kAudio, 1, MF_E_NO_MORE_TYPES, GUID_NULL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("selector " + std::to_string(row.selector) + " type " +
                 std::to_string(row.typeIndex));
    IMFMediaType* poisoned = reinterpret_cast<IMFMediaType*>(0x1);
    EXPECT_EQ(reader->GetNativeMediaType(row.selector, row.typeIndex, &poisoned), row.expected);
    ComPtr<IMFMediaType> type;
    type.attach(FAILED(row.expected) ? nullptr : poisoned);
    if (FAILED(row.expected)) {
      EXPECT_EQ(poisoned, nullptr);
      continue;
    }
    GUID major{};
    EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
    EXPECT_EQ(major, row.major);
  }
  // Reading by file index reaches the same stream, and says which it was.
  DWORD flags = 0;
  Got got;
  bool had = false;
  EXPECT_EQ(ReadOne(reader.get(), 1, &flags, &got, &had), S_OK);
  EXPECT_TRUE(had);
  EXPECT_EQ(got.actualIndex, 1u);
  EXPECT_EQ(ReadOne(reader.get(), kAudio, &flags, &got, &had), S_OK);
  EXPECT_EQ(got.actualIndex, 0u);
  IMFSample* sample = reinterpret_cast<IMFSample*>(0x1);
  EXPECT_EQ(reader->ReadSample(7, 0, nullptr, &flags, nullptr, &sample), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(reader->ReadSample(kVideo, 0, nullptr, nullptr, nullptr, nullptr), E_POINTER);

  // A file without video has no video stream, under any name.
  ComPtr<IMFSourceReader> audioOnly;
  ASSERT_EQ(OpenReader(FixturePath(FixtureNamed("pcm.wav")), &audioOnly), S_OK);
  IMFMediaType* poisoned = reinterpret_cast<IMFMediaType*>(0x1);
  EXPECT_EQ(audioOnly->GetNativeMediaType(kVideo, 0, &poisoned), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(poisoned, nullptr);
  EXPECT_EQ(audioOnly->GetCurrentMediaType(kVideo, &poisoned), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(audioOnly->ReadSample(kVideo, 0, nullptr, &flags, nullptr, &sample),
            MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(reader.detach()->Release(), 0u);
  EXPECT_EQ(audioOnly.detach()->Release(), 0u);
}

TEST(LavfReaderPositions, RejectsOtherTimeFormatsAndValueTypes) {
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(FixturePath(FixtureNamed("h264_aac.mp4")), &reader), S_OK);
  PROPVARIANT pos;
  PropVariantInit(&pos);
  pos.vt = VT_I8;
  pos.hVal.QuadPart = Hns(1);
  EXPECT_EQ(reader->SetCurrentPosition(TIME_FORMAT_FRAME, pos), MF_E_UNSUPPORTED_TIME_FORMAT);
  pos.vt = VT_UI4;
  EXPECT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), MF_E_INVALIDTYPE);
  // Neither moved the reader: the first video sample is still the first.
  DWORD flags = 0;
  Got got;
  bool had = false;
  ASSERT_EQ(ReadOne(reader.get(), kVideo, &flags, &got, &had), S_OK);
  EXPECT_EQ(got.time, 0);
  EXPECT_EQ(got.discontinuity, 1u) << "the first sample since the open";
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// The filter reads the two streams on two workers and asks for types and
// attributes from a third thread meanwhile; every packet still arrives.
TEST(LavfReaderThreads, StreamsReadConcurrentlyWhileTypesAreAskedFor) {
  const std::string path = FixturePath(FixtureNamed("h264_aac.mkv"));
  const ProbeResult probe = Probe(path);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);

  std::atomic<int> running{2};
  std::vector<Got> video, audio;
  std::thread videoThread([&] {
    video = ReadAll(reader.get(), kVideo);
    --running;
  });
  std::thread audioThread([&] {
    audio = ReadAll(reader.get(), kAudio);
    --running;
  });
  int queries = 0;
  while (running.load() > 0 || queries < 10) {
    for (DWORD selector : {kVideo, kAudio}) {
      ComPtr<IMFMediaType> type;
      EXPECT_EQ(reader->GetNativeMediaType(selector, 0, type.put()), S_OK);
      EXPECT_EQ(reader->GetCurrentMediaType(selector, type.put()), S_OK);
    }
    PROPVARIANT var;
    PropVariantInit(&var);
    EXPECT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &var),
              S_OK);
    ++queries;
  }
  videoThread.join();
  audioThread.join();
  ExpectSamePackets(video, probe.ForStream(0), 0);
  ExpectSamePackets(audio, probe.ForStream(1), 1);
  VxLavfReaderStats stats{};
  ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &stats), S_OK);
  EXPECT_EQ(stats.filesOpened, 1u) << "both streams come out of one reading of the file";
  const uint64_t size = std::filesystem::file_size(path);
  EXPECT_GE(stats.bytesRead, size * 9 / 10) << "every packet came out of the file";
  EXPECT_LE(stats.bytesRead, size * 105 / 100) << "the file is read once";
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// A graph seeks its source to the start before every run. The open of a
// file of fixed-size PCM packets has read its first packet already (for the
// packet grid); the seek back to the start, before or after some reading,
// must give the file's packets from the first, without opening the file
// again (which, for WAV, probes megabytes of it anew).
TEST(LavfReaderPositions, PcmBackToTheStartGivesEveryPacketWithoutOpeningAgain) {
  const std::string path = FixturePath(FixtureNamed("pcm.wav"));
  const ProbeResult probe = Probe(path);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = 0;
  for (int readFirst : {0, 5}) {
    SCOPED_TRACE(testing::Message() << readFirst << " packets read before the seek");
    for (int i = 0; i < readFirst; ++i) {
      DWORD flags = 0;
      Got got;
      bool had = false;
      ASSERT_EQ(ReadOne(reader.get(), kAudio, &flags, &got, &had), S_OK);
    }
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, start), S_OK);
    const std::vector<Got> audio = ReadAll(reader.get(), kAudio);
    ExpectSamePackets(audio, probe.ForStream(0), 0);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front().discontinuity, 1u);
  }
  VxLavfReaderStats stats{};
  ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &stats), S_OK);
  EXPECT_EQ(stats.filesOpened, 1u);
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

}  // namespace

// Matroska's index keeps no times below zero, so for a file whose first
// frames come before zero the index cannot find a key frame at or before
// the presentation start; a seek there, or anywhere before the first
// indexed key frame, must still start at the first frame rather than at
// the key frame the index finds after it (the file's last).
TEST(LavfReaderPositions, SeekToTheStartOfAFileStartingBeforeZeroPlaysEveryFrame) {
  const std::string path =
      Fixture("negative_start.mkv",
              "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 "
              "-c:v mpeg4 -g 10 -c:a aac -output_ts_offset -0.5 -avoid_negative_ts disabled");
  const ProbeResult probe = Probe(path);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  const std::vector<ProbePacket> video = probe.ForStream(0);
  const std::vector<ProbePacket> audio = probe.ForStream(1);
  // Reader times count from the presentation start, the earlier stream's;
  // the later one's first frame comes after a seek to the start.
  const double start = std::min(video.front().time, audio.front().time);
  const LONGLONG firstVideo = Hns(video.front().time - start);
  // Twice to the start (the first read has taught the index what it saw),
  // and once to 0.3 s, still below zero in the file's own times.
  for (double t : {0.0, 0.0, 0.3}) {
    SCOPED_TRACE("seek to " + std::to_string(t));
    PROPVARIANT pos;
    PropVariantInit(&pos);
    pos.vt = VT_I8;
    pos.hVal.QuadPart = Hns(t);
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
    const std::vector<Got> gotVideo = ReadAll(reader.get(), kVideo);
    ASSERT_FALSE(gotVideo.empty());
    EXPECT_EQ(gotVideo.front().clean, 1u);
    EXPECT_EQ(gotVideo.front().discontinuity, 1u);
    EXPECT_LE(gotVideo.front().time, std::max(Hns(t), firstVideo))
        << "a key frame at or before the position";
    const std::vector<Got> gotAudio = ReadAll(reader.get(), kAudio);
    ASSERT_FALSE(gotAudio.empty());
    EXPECT_LE(gotAudio.front().time, Hns(t));
    if (t == 0.0) {
      EXPECT_EQ(gotVideo.size(), video.size());
      EXPECT_EQ(gotVideo.front().crc, video.front().crc);
      EXPECT_EQ(gotAudio.size(), audio.size());
    }
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// A Matroska file whose first audio packet lies ahead of the first video key
// frame (AAC's priming puts the video's first frame at 0.128 s here): a seek
// to the start must not land on the key frame's cluster and lose the audio
// before it. Every packet of both streams comes out, the first one first.
TEST(LavfReaderPositions, SeekToTheStartKeepsPacketsAheadOfTheFirstKeyFrame) {
  const std::string path =
      Fixture("audio_ahead_of_key_frame.mkv",
              "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=8000 -t 0.5 "
              "-c:v mpeg4 -c:a aac -b:a 16k -fflags +bitexact");
  const ProbeResult probe = Probe(path);
  const std::vector<ProbePacket> video = probe.ForStream(0);
  const std::vector<ProbePacket> audio = probe.ForStream(1);
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  ASSERT_LT(audio.front().time, video.front().time) << "the fixture no longer shows the case";
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("seek to the start, round " + std::to_string(round));
    PROPVARIANT pos;
    PropVariantInit(&pos);
    pos.vt = VT_I8;
    pos.hVal.QuadPart = 0;
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
    const std::vector<Got> gotAudio = ReadAll(reader.get(), kAudio);
    const std::vector<Got> gotVideo = ReadAll(reader.get(), kVideo);
    ASSERT_EQ(gotAudio.size(), audio.size());
    ASSERT_EQ(gotVideo.size(), video.size());
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(gotAudio[i].crc, audio[i].crc) << i;
    for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(gotVideo[i].crc, video[i].crc) << i;
  }
  EXPECT_EQ(reader.detach()->Release(), 0u);
}

// A stream that the caller stops reading for a long stretch while the other
// goes on (a pin left behind, or read only now and then) must, when read
// again, go on exactly with the packet after the last one it delivered: in
// between, the reader has stopped holding its packets and has to find that
// place again in the file. Noisy video, so its packets pile up far faster
// than the audio's.
TEST(LavfReaderPositions, AStreamLeftBehindGoesOnWithItsNextPacket) {
  const char* const args =
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 10 "
      "-vf noise=alls=20:allf=t -c:v libx264 -preset superfast -g 25 -bf 2 -crf 26 "
      "-pix_fmt yuv420p -c:a aac";
  for (const char* name : {"left_behind.mp4", "left_behind.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name, args);
    const ProbeResult probe = Probe(path);
    const std::vector<ProbePacket> video = probe.ForStream(0);
    const std::vector<ProbePacket> audio = probe.ForStream(1);
    int64_t videoBytes = 0;
    for (const auto& p : video) videoBytes += p.size;
    ASSERT_GT(videoBytes, int64_t{2} << 20) << "the video must outgrow what a reader holds";
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(path, &reader), S_OK);

    // Both streams for a while, then the audio alone to its end, then the
    // rest of the video.
    std::vector<Got> gotVideo, gotAudio;
    for (int i = 0; i < 40; ++i) {
      for (auto [selector, out] : {std::pair{kVideo, &gotVideo}, std::pair{kAudio, &gotAudio}}) {
        DWORD flags = 0;
        Got got;
        bool had = false;
        ASSERT_EQ(ReadOne(reader.get(), selector, &flags, &got, &had), S_OK);
        ASSERT_TRUE(had);
        out->push_back(got);
      }
    }
    for (const Got& got : ReadAll(reader.get(), kAudio)) gotAudio.push_back(got);
    for (const Got& got : ReadAll(reader.get(), kVideo)) gotVideo.push_back(got);
    ExpectSamePackets(gotVideo, video, 0);
    ExpectSamePackets(gotAudio, audio, 1);
    VxLavfReaderStats stats{};
    ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &stats), S_OK);
    EXPECT_EQ(stats.filesOpened, 2u) << "the video went on in a demuxer of its own";
    EXPECT_GT(stats.bytesRead, std::filesystem::file_size(path) * 11 / 10)
        << "the video's part of the file is read a second time";
    EXPECT_EQ(reader.detach()->Release(), 0u);
  }
}

// A seek waits, reading forward, until both streams are where it wants
// them; an audio track that ended long before the position never gets
// there, and the seek must not read (and queue) the rest of the file
// waiting for it. Noisy MJPEG, so the video passes the reader's bound soon.
TEST(LavfReaderPositions, ASeekPastTheEndOfOneStreamDoesNotReadTheRestOfTheFile) {
  const std::string path =
      Fixture("short_audio_big.avi",
              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
              "sine=sample_rate=48000:duration=0.2 -t 4 -vf noise=alls=60:allf=t -c:v mjpeg "
              "-q:v 1 -c:a pcm_s16le");
  const ProbeResult probe = Probe(path);
  const int64_t fileSize = static_cast<int64_t>(std::filesystem::file_size(path));
  ASSERT_GT(fileSize, int64_t{10} << 20) << "the video must outgrow what a seek holds";
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(OpenReader(path, &reader), S_OK);
  VxLavfReaderStats before{};
  ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &before), S_OK);
  PROPVARIANT pos;
  PropVariantInit(&pos);
  pos.vt = VT_I8;
  pos.hVal.QuadPart = Hns(0.4);
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, pos), S_OK);
  VxLavfReaderStats after{};
  ASSERT_EQ(VxGetLavfReaderStats(reader.get(), &after), S_OK);
  EXPECT_LT(static_cast<int64_t>(after.bytesRead - before.bytesRead), fileSize * 3 / 4);

  // And it still delivers exactly: the video from its key frame at 0.4 s
  // (every MJPEG frame is one), the audio not at all, having ended before.
  const std::vector<Got> video = ReadAll(reader.get(), kVideo);
  const std::vector<ProbePacket> want = probe.ForStream(0);
  ASSERT_FALSE(video.empty());
  EXPECT_NEAR(video.front().time, Hns(0.4), kOneMs);
  EXPECT_EQ(video.size(),
            static_cast<size_t>(std::count_if(want.begin(), want.end(), [](const ProbePacket& p) {
              return Hns(p.time) >= Hns(0.4);
            })));
  EXPECT_TRUE(ReadAll(reader.get(), kAudio).empty());
  EXPECT_EQ(reader.detach()->Release(), 0u);
}
