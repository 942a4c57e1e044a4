// The AM_MEDIA_TYPE built from a media type's attributes, for readers that
// give no representation: against the platform's own representation for
// every corpus kind, on the decoded types a system reader offers, and
// through GetStreamMediaType when the reader answers E_NOTIMPL.
#include "filter/media_type_from_attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "tests/support/filter_test_access.h"
#include "tests/support/media_corpus.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_type_builder.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

namespace {

using vx_media_test::CorpusClip;
using vx_media_test::kCorpus;
using vxtest::kAudio;
using vxtest::kVideo;

constexpr DWORD FourCC(char a, char b, char c, char d) { return VxFourCC(a, b, c, d); }

std::vector<BYTE> Block(const AM_MEDIA_TYPE& mt) {
  return mt.pbFormat ? std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat)
                     : std::vector<BYTE>{};
}

template <class T>
T FormatAs(const AM_MEDIA_TYPE& mt) {
  T out;
  std::memset(&out, 0, sizeof(out));
  if (mt.pbFormat && mt.cbFormat >= sizeof(T)) std::memcpy(&out, mt.pbFormat, sizeof(T));
  return out;
}

// Every field of the two records and their blocks, byte for byte.
void ExpectSameType(const AM_MEDIA_TYPE& got, const AM_MEDIA_TYPE& want) {
  EXPECT_TRUE(IsEqualGUID(got.majortype, want.majortype));
  EXPECT_TRUE(IsEqualGUID(got.subtype, want.subtype));
  EXPECT_EQ(got.bFixedSizeSamples, want.bFixedSizeSamples);
  EXPECT_EQ(got.bTemporalCompression, want.bTemporalCompression);
  EXPECT_EQ(got.lSampleSize, want.lSampleSize);
  EXPECT_TRUE(IsEqualGUID(got.formattype, want.formattype));
  EXPECT_EQ(got.pUnk, want.pUnk);
  EXPECT_EQ(Block(got), Block(want));
}

bool SameBitmapInfo(BITMAPINFOHEADER a, BITMAPINFOHEADER b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The platform's own reader on every corpus kind: its representation of
// each stream's first native type against the type built from the same
// type's attributes. They are equal field by field except where listed:
//  1. Video with square pixels is FORMAT_VideoInfo, not FORMAT_VideoInfo2:
//     the form every video renderer and decoder takes. Nothing is lost: the
//     fields both forms have are equal, the codec data after the header is
//     the same, and what only VIDEOINFOHEADER2 holds is the frame's own
//     shape (picture aspect = width : height) and no interlace flag.
//  2. Uncompressed video layouts (I420 and the like) have the layout's bit
//     count and image size, and are fixed-size samples of that size; the
//     platform's reader gives the container's bits per coded sample, no
//     image size, and variable sizes.
//  3. A subtype that is not FourCC based (MPEG-2 video, AC-3) gives
//     biCompression / wFormatTag 0: the attributes have no code for it,
//     where the platform's reader takes one from its codec table. Decoders
//     know such streams by their subtype.
bool IsFourCCBased(const GUID& subtype) {
  return IsEqualGUID(MFSubtypeFromFourCC(subtype.Data1), subtype);
}

class FallbackAgainstPlatformTest : public ::testing::TestWithParam<CorpusClip> {};

TEST_P(FallbackAgainstPlatformTest, EqualsTheRepresentationOrDiffersOnlyAsListed) {
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(vx_media_test::OpenReader(vx_media_test::CorpusPath(GetParam()), &reader), S_OK);
  int streams = 0;
  for (DWORD stream : {kVideo, kAudio}) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(stream, 0, type.put()))) continue;
    ++streams;
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    AM_MEDIA_TYPE* rep = nullptr;
    ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&rep)),
              S_OK);
    CMediaType platform(*rep);
    ASSERT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, rep), S_OK);
    CMediaType built;
    ASSERT_EQ(MediaTypeFromAttributes(type.get(), &built), S_OK);
    EXPECT_EQ(built.pUnk, nullptr);
    const bool fourcc = IsFourCCBased(built.subtype);

    if (stream == kAudio) {
      // Difference 3: the tag of a subtype without a FourCC.
      if (!fourcc && platform.cbFormat >= sizeof(WAVEFORMATEX)) {
        EXPECT_EQ(FormatAs<WAVEFORMATEX>(built).wFormatTag, 0);
        std::memset(platform.pbFormat, 0, sizeof(WORD));
      }
      ExpectSameType(built, platform);
      continue;
    }
    EXPECT_TRUE(IsEqualGUID(built.majortype, platform.majortype));
    EXPECT_TRUE(IsEqualGUID(built.subtype, platform.subtype));
    EXPECT_EQ(built.bTemporalCompression, platform.bTemporalCompression);
    ASSERT_TRUE(IsEqualGUID(platform.formattype, FORMAT_VideoInfo2));
    ASSERT_GE(platform.cbFormat, sizeof(VIDEOINFOHEADER2));
    auto v2 = FormatAs<VIDEOINFOHEADER2>(platform);

    // Difference 3: the bitmap's compression of a subtype without a FourCC.
    if (!fourcc) v2.bmiHeader.biCompression = 0;
    // Difference 2: an uncompressed layout's bit count and image size, and
    // fixed samples of that size.
    const bool uncompressed = built.bFixedSizeSamples;
    if (uncompressed) {
      const BITMAPINFOHEADER bmi = IsEqualGUID(built.formattype, FORMAT_VideoInfo)
                                       ? FormatAs<VIDEOINFOHEADER>(built).bmiHeader
                                       : FormatAs<VIDEOINFOHEADER2>(built).bmiHeader;
      EXPECT_FALSE(platform.bFixedSizeSamples);
      EXPECT_EQ(bmi.biBitCount, 12);  // the corpus's raw video is I420
      EXPECT_EQ(bmi.biSizeImage,
                static_cast<DWORD>(v2.bmiHeader.biWidth * v2.bmiHeader.biHeight * 3 / 2));
      EXPECT_EQ(built.lSampleSize, bmi.biSizeImage);
      v2.bmiHeader.biBitCount = bmi.biBitCount;
      v2.bmiHeader.biSizeImage = bmi.biSizeImage;
      platform.bFixedSizeSamples = TRUE;
      platform.lSampleSize = bmi.biSizeImage;
    }
    EXPECT_EQ(built.bFixedSizeSamples, platform.bFixedSizeSamples);
    EXPECT_EQ(built.lSampleSize, platform.lSampleSize);

    if (IsEqualGUID(built.formattype, FORMAT_VideoInfo2)) {
      // Pixels that are not square: the same form, equal in every field.
      std::memcpy(platform.pbFormat, &v2, sizeof(v2));
      EXPECT_EQ(Block(built), Block(platform));
      continue;
    }
    // Difference 1: the fields both forms share are equal.
    ASSERT_TRUE(IsEqualGUID(built.formattype, FORMAT_VideoInfo));
    ASSERT_GE(built.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto v1 = FormatAs<VIDEOINFOHEADER>(built);
    EXPECT_EQ(std::memcmp(&v1.rcSource, &v2.rcSource, sizeof(RECT)), 0);
    EXPECT_EQ(std::memcmp(&v1.rcTarget, &v2.rcTarget, sizeof(RECT)), 0);
    EXPECT_EQ(v1.dwBitRate, v2.dwBitRate);
    EXPECT_EQ(v1.dwBitErrorRate, v2.dwBitErrorRate);
    EXPECT_EQ(v1.AvgTimePerFrame, v2.AvgTimePerFrame);
    EXPECT_TRUE(SameBitmapInfo(v1.bmiHeader, v2.bmiHeader));
    // What VIDEOINFOHEADER2 alone holds is the frame's own shape.
    const uint64_t w = static_cast<uint64_t>(v2.bmiHeader.biWidth);
    const uint64_t h = static_cast<uint64_t>(v2.bmiHeader.biHeight);
    const uint64_t g = std::gcd(w, h);
    ASSERT_NE(g, 0u);
    EXPECT_EQ(v2.dwPictAspectRatioX, w / g);
    EXPECT_EQ(v2.dwPictAspectRatioY, h / g);
    EXPECT_EQ(v2.dwInterlaceFlags, 0u);
    // The codec data after each header is the same.
    EXPECT_EQ(std::vector<BYTE>(built.pbFormat + sizeof(VIDEOINFOHEADER),
                                built.pbFormat + built.cbFormat),
              std::vector<BYTE>(platform.pbFormat + sizeof(VIDEOINFOHEADER2),
                                platform.pbFormat + platform.cbFormat));
  }
  EXPECT_GT(streams, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FallbackAgainstPlatformTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusClip>& info) {
                           return vx_media_test::CorpusTestName(info.param);
                         });

using vx_test::NewType;
using vx_test::Pack;

// A decoded video type as a system reader gives it.
ComPtr<IMFMediaType> DecodedVideo(DWORD fourcc, UINT32 width, UINT32 height, UINT32 rateNum = 25,
                                  UINT32 rateDen = 1) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFSubtypeFromFourCC(fourcc));
  type->SetUINT64(MF_MT_FRAME_SIZE, Pack(width, height));
  type->SetUINT64(MF_MT_FRAME_RATE, Pack(rateNum, rateDen));
  type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(1, 1));
  type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  return type;
}

TEST(MediaTypeFromAttributes, DecodedVideoLayoutsAreFixedSizeFramesOfTheirImage) {
  struct Case {
    const char* name;
    DWORD fourcc;
    UINT32 width, height;
    UINT32 rateNum, rateDen;
    std::optional<UINT32> sampleSize;  // MF_MT_SAMPLE_SIZE, when the reader gives it
    WORD bitCount;
    DWORD imageSize;
    REFERENCE_TIME frameTime;
  };
  const Case cases[] = {
      {"I420", FourCC('I', '4', '2', '0'), 320, 240, 25, 1, {}, 12, 115200, 400000},
      {"IYUV", FourCC('I', 'Y', 'U', 'V'), 320, 240, 25, 1, {}, 12, 115200, 400000},
      {"YV12", FourCC('Y', 'V', '1', '2'), 320, 240, 30000, 1001, {}, 12, 115200, 333667},
      {"NV12", FourCC('N', 'V', '1', '2'), 1920, 1080, 50, 1, {}, 12, 3110400, 200000},
      {"YUY2", FourCC('Y', 'U', 'Y', '2'), 320, 240, 25, 1, {}, 16, 153600, 400000},
      // Odd sizes: chroma covers the last column and row.
      {"I420 321x241",
       FourCC('I', '4', '2', '0'),
       321,
       241,
       25,
       1,
       {},
       12,
       321 * 241 + 2 * 161 * 121,
       400000},
      {"YUY2 321x241", FourCC('Y', 'U', 'Y', '2'), 321, 241, 25, 1, {}, 16, 4 * 161 * 241, 400000},
      // The reader's own frame size wins.
      {"NV12 with MF_MT_SAMPLE_SIZE", FourCC('N', 'V', '1', '2'), 320, 240, 25, 1, 122880u, 12,
       122880, 400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> type = DecodedVideo(c.fourcc, c.width, c.height, c.rateNum, c.rateDen);
    if (c.sampleSize) type->SetUINT32(MF_MT_SAMPLE_SIZE, *c.sampleSize);
    CMediaType mt;
    ASSERT_EQ(MediaTypeFromAttributes(type.get(), &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MFSubtypeFromFourCC(c.fourcc)));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto vih = FormatAs<VIDEOINFOHEADER>(mt);
    const RECT frame{0, 0, static_cast<LONG>(c.width), static_cast<LONG>(c.height)};
    EXPECT_EQ(std::memcmp(&vih.rcSource, &frame, sizeof(RECT)), 0);
    EXPECT_EQ(std::memcmp(&vih.rcTarget, &frame, sizeof(RECT)), 0);
    EXPECT_EQ(vih.AvgTimePerFrame, c.frameTime);
    EXPECT_EQ(vih.bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(vih.bmiHeader.biWidth, static_cast<LONG>(c.width));
    EXPECT_EQ(vih.bmiHeader.biHeight, static_cast<LONG>(c.height));
    EXPECT_EQ(vih.bmiHeader.biPlanes, 1);
    EXPECT_EQ(vih.bmiHeader.biBitCount, c.bitCount);
    EXPECT_EQ(vih.bmiHeader.biCompression, c.fourcc);
    EXPECT_EQ(vih.bmiHeader.biSizeImage, c.imageSize);
  }
}

// Media Foundation names RGB by Direct3D format numbers; DirectShow has
// subtypes of its own, BI_RGB, rows padded to 4 bytes and bottom-up rows
// unless the height is negative (a positive stride in Media Foundation).
TEST(MediaTypeFromAttributes, RgbBecomesDirectShowsRgb) {
  const GUID rgb24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  const GUID rgb32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  const GUID argb32 = {
      0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
  const GUID rgb555 = {
      0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  struct Case {
    const char* name;
    DWORD d3dFormat;
    UINT32 width, height;
    std::optional<INT32> stride;  // MF_MT_DEFAULT_STRIDE
    GUID subtype;
    WORD bitCount;
    DWORD imageSize;
    LONG biHeight;
  };
  const Case cases[] = {
      {"RGB32", 22, 320, 240, {}, rgb32, 32, 320 * 240 * 4, 240},
      {"RGB32, top-down stride", 22, 320, 240, 1280, rgb32, 32, 320 * 240 * 4, -240},
      {"RGB32, bottom-up stride", 22, 320, 240, -1280, rgb32, 32, 320 * 240 * 4, 240},
      {"ARGB32", 21, 64, 48, {}, argb32, 32, 64 * 48 * 4, 48},
      {"RGB24, odd width", 20, 321, 241, {}, rgb24, 24, 964 * 241, 241},
      {"RGB555", 24, 33, 10, {}, rgb555, 16, 68 * 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> type = DecodedVideo(c.d3dFormat, c.width, c.height);
    if (c.stride) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*c.stride));
    CMediaType mt;
    ASSERT_EQ(MediaTypeFromAttributes(type.get(), &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    const auto vih = FormatAs<VIDEOINFOHEADER>(mt);
    EXPECT_EQ(vih.bmiHeader.biCompression, 0u);  // BI_RGB
    EXPECT_EQ(vih.bmiHeader.biBitCount, c.bitCount);
    EXPECT_EQ(vih.bmiHeader.biWidth, static_cast<LONG>(c.width));
    EXPECT_EQ(vih.bmiHeader.biHeight, c.biHeight);
    EXPECT_EQ(vih.bmiHeader.biSizeImage, c.imageSize);
  }
}

TEST(MediaTypeFromAttributes, CompressedVideoCarriesItsCodecDataAfterTheHeader) {
  const std::vector<BYTE> avcC = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1};
  const std::vector<BYTE> sequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00};
  struct Case {
    const char* name;
    GUID subtype;
    const std::vector<BYTE>* userData;
    const std::vector<BYTE>* sequence;
    UINT32 independent;
    std::vector<BYTE> expectedTail;
    BOOL temporal;
    DWORD compression;  // biCompression: the FourCC, 0 for a subtype without one
  };
  const DWORD h264 = FourCC('H', '2', '6', '4');
  const Case cases[] = {
      {"H.264 with its user data", MFVideoFormat_H264, &avcC, nullptr, 0, avcC, TRUE, h264},
      // The user data first, where there are both.
      {"H.264 with both", MFVideoFormat_H264, &avcC, &sequenceHeader, 0, avcC, TRUE, h264},
      {"MPEG-2 with a sequence header only", MFVideoFormat_MPEG2, nullptr, &sequenceHeader, 0,
       sequenceHeader, TRUE, 0},
      {"MJPEG, every frame independent",
       MFVideoFormat_MJPG,
       nullptr,
       nullptr,
       1,
       {},
       FALSE,
       FourCC('M', 'J', 'P', 'G')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, c.subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, Pack(640, 480));
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, c.independent);
    type->SetUINT32(MF_MT_AVG_BITRATE, 1500000);
    if (c.userData)
      type->SetBlob(MF_MT_USER_DATA, c.userData->data(), static_cast<UINT32>(c.userData->size()));
    if (c.sequence)
      type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, c.sequence->data(),
                    static_cast<UINT32>(c.sequence->size()));
    CMediaType mt;
    ASSERT_EQ(MediaTypeFromAttributes(type.get(), &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
    EXPECT_EQ(mt.lSampleSize, 0u);
    EXPECT_EQ(mt.bTemporalCompression, c.temporal);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER) + c.expectedTail.size());
    EXPECT_EQ(std::vector<BYTE>(mt.pbFormat + sizeof(VIDEOINFOHEADER), mt.pbFormat + mt.cbFormat),
              c.expectedTail);
    const auto vih = FormatAs<VIDEOINFOHEADER>(mt);
    EXPECT_EQ(vih.dwBitRate, 1500000u);
    EXPECT_EQ(vih.bmiHeader.biCompression, c.compression);
    EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih.bmiHeader.biSizeImage, 0u);
  }
}

// A VIDEOINFOHEADER cannot say the pixels are not square: such a type is a
// VIDEOINFOHEADER2 with the picture's aspect ratio.
TEST(MediaTypeFromAttributes, PixelsThatAreNotSquareGiveTheirPictureAspect) {
  ComPtr<IMFMediaType> type = DecodedVideo(FourCC('I', '4', '2', '0'), 720, 576);
  type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(16, 15));  // 4:3 PAL
  CMediaType mt;
  ASSERT_EQ(MediaTypeFromAttributes(type.get(), &mt), S_OK);
  ASSERT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo2));
  ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER2));
  const auto vih2 = FormatAs<VIDEOINFOHEADER2>(mt);
  EXPECT_EQ(vih2.dwPictAspectRatioX, 4u);
  EXPECT_EQ(vih2.dwPictAspectRatioY, 3u);
  EXPECT_EQ(vih2.bmiHeader.biSizeImage, 720u * 576u * 3u / 2u);
  EXPECT_EQ(mt.lSampleSize, 720u * 576u * 3u / 2u);
  EXPECT_EQ(vih2.AvgTimePerFrame, 400000);
}

TEST(MediaTypeFromAttributes, AudioIsWaveFormatExOrExtensibleWhereThatAloneCanSayIt) {
  const std::vector<BYTE> aacConfig = {0x12, 0x10};
  struct Case {
    const char* name;
    GUID subtype;
    UINT32 channels, rate, bits;
    std::optional<UINT32> mask;       // MF_MT_AUDIO_CHANNEL_MASK
    std::optional<UINT32> validBits;  // MF_MT_AUDIO_VALID_BITS_PER_SAMPLE
    const std::vector<BYTE>* userData;
    bool extensible;
    WORD blockAlign;
    DWORD expectedMask;
    WORD expectedValidBits;
  };
  const Case cases[] = {
      {"PCM 16-bit stereo", MFAudioFormat_PCM, 2, 48000, 16, {}, {}, nullptr, false, 4, 0, 0},
      {"PCM 16-bit mono", MFAudioFormat_PCM, 1, 44100, 16, {}, {}, nullptr, false, 2, 0, 0},
      {"float 32-bit stereo", MFAudioFormat_Float, 2, 44100, 32, {}, {}, nullptr, true, 8, 0, 32},
      {"PCM 16-bit 5.1", MFAudioFormat_PCM, 6, 48000, 16, 0x3Fu, {}, nullptr, true, 12, 0x3F, 16},
      {"PCM 16-bit six channels, no mask",
       MFAudioFormat_PCM,
       6,
       48000,
       16,
       {},
       {},
       nullptr,
       true,
       12,
       0,
       16},
      {"PCM 16-bit stereo with a mask",
       MFAudioFormat_PCM,
       2,
       48000,
       16,
       0x3u,
       {},
       nullptr,
       true,
       4,
       0x3,
       16},
      {"PCM 24 valid bits in 32",
       MFAudioFormat_PCM,
       2,
       96000,
       32,
       {},
       24u,
       nullptr,
       true,
       8,
       0,
       24},
      {"float mono", MFAudioFormat_Float, 1, 48000, 32, {}, {}, nullptr, true, 4, 0, 32},
      // Compressed: the plain header with the codec data after it, whatever
      // the channels.
      {"AAC stereo", MFAudioFormat_AAC, 2, 44100, 16, {}, {}, &aacConfig, false, 0, 0, 0},
      {"AAC 5.1", MFAudioFormat_AAC, 6, 48000, 16, 0x3Fu, {}, &aacConfig, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, c.subtype);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, c.channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, c.rate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, c.bits);
    if (c.mask) type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, *c.mask);
    if (c.validBits) type->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, *c.validBits);
    if (c.userData)
      type->SetBlob(MF_MT_USER_DATA, c.userData->data(), static_cast<UINT32>(c.userData->size()));
    if (!c.userData) type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, c.blockAlign);
    CMediaType mt;
    ASSERT_EQ(MediaTypeFromAttributes(type.get(), &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    const bool pcm = !c.userData;
    EXPECT_EQ(mt.bFixedSizeSamples, pcm ? TRUE : FALSE);
    EXPECT_EQ(mt.lSampleSize, pcm ? c.blockAlign : 0u);

    const auto wfx = FormatAs<WAVEFORMATEX>(mt);
    EXPECT_EQ(wfx.nChannels, c.channels);
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(wfx.wBitsPerSample, c.bits);
    if (pcm) {
      EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
      EXPECT_EQ(wfx.nAvgBytesPerSec, c.rate * c.blockAlign);
    }
    if (!c.extensible) {
      const size_t extra = c.userData ? c.userData->size() : 0;
      ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX) + extra);
      EXPECT_EQ(wfx.wFormatTag, static_cast<WORD>(c.subtype.Data1));
      EXPECT_EQ(wfx.cbSize, extra);
      if (c.userData) {
        EXPECT_EQ(std::vector<BYTE>(mt.pbFormat + sizeof(WAVEFORMATEX), mt.pbFormat + mt.cbFormat),
                  *c.userData);
      }
      continue;
    }
    ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEXTENSIBLE));
    const auto wfe = FormatAs<WAVEFORMATEXTENSIBLE>(mt);
    EXPECT_EQ(wfe.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wfe.Format.cbSize, 22);
    EXPECT_EQ(wfe.Samples.wValidBitsPerSample, c.expectedValidBits);
    EXPECT_EQ(wfe.dwChannelMask, c.expectedMask);
    // KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT are the subtypes' GUIDs.
    EXPECT_TRUE(IsEqualGUID(wfe.SubFormat, c.subtype));
  }
}

TEST(MediaTypeFromAttributes, ATypeWithoutAMajorTypeIsInvalidAndLeavesTheTargetAlone) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.put()), S_OK);
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetFormat(reinterpret_cast<const BYTE*>("kept"), 4);
  EXPECT_EQ(MediaTypeFromAttributes(type.get(), &mt), MF_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
  ASSERT_EQ(mt.cbFormat, 4u);
  EXPECT_EQ(std::memcmp(mt.pbFormat, "kept", 4), 0);
}

// GetStreamMediaType over a reader whose types answer E_NOTIMPL.
class NoRepresentationTest : public vxtest::LeakCheckedTest {
 protected:
  void Open(const vxtest::ScriptedMediaType& video, const vxtest::ScriptedMediaType& audio,
            BOOL dv) {
    vxtest::ReaderScript script;
    script.video = vxtest::ScriptedStream{{video}, {}};
    script.audio = vxtest::ScriptedStream{{audio}, {}};
    m_reader = vxtest::ScriptedReader::Create(script);
    ComPtr<vxtest::ScriptedReader> held = m_reader;
    VXSourceReaderTestAccess access(m_filter.get());
    access.Reader() = held.detach();
    access.DVVideo() = dv;
  }
  void TearDown() override {
    m_filter.Release();
    m_reader = nullptr;
    LeakCheckedTest::TearDown();
  }
  // A scripted type with the attributes of `of` and no representation.
  static vxtest::ScriptedMediaType Unrepresented(const ComPtr<IMFMediaType>& of,
                                                 HRESULT hr = E_NOTIMPL) {
    vxtest::ScriptedMediaType type;
    type.representation.hr = hr;
    ComPtr<IMFAttributes> attributes;
    of->QueryInterface(IID_IMFAttributes, attributes.put_void());
    type.attributesOf = attributes;
    return type;
  }

  vxtest::OwnedFilter m_filter;
  ComPtr<vxtest::ScriptedReader> m_reader;
};

ComPtr<IMFMediaType> DecodedAudio() {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, MFAudioFormat_Float);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 8);
  return type;
}

TEST_F(NoRepresentationTest, EachStreamGetsTheTypeOfItsAttributes) {
  ComPtr<IMFMediaType> video = DecodedVideo(FourCC('N', 'V', '1', '2'), 320, 240);
  ComPtr<IMFMediaType> audio = DecodedAudio();
  Open(Unrepresented(video), Unrepresented(audio), FALSE);
  for (DWORD stream : {kVideo, kAudio}) {
    SCOPED_TRACE(stream == kVideo ? "video" : "audio");
    CMediaType want;
    ASSERT_EQ(MediaTypeFromAttributes((stream == kVideo ? video : audio).get(), &want), S_OK);
    CMediaType got;
    EXPECT_EQ(m_filter->GetStreamMediaType(stream, &got), S_OK);
    ExpectSameType(got, want);
  }
  EXPECT_EQ(vxtest::ScriptedRepresentationsOutstanding(), 0);
}

// The DV rewrite applies to the built type as to a representation: a
// VIDEOINFOHEADER of 88 bytes, nothing after its bitmap header, no aspect.
TEST_F(NoRepresentationTest, DvVideoGetsTheRewriteToo) {
  const std::vector<BYTE> extra = {0xEE, 0xEE, 0xEE, 0xEE};
  struct Case {
    const char* name;
    UINT32 parX, parY;
  };
  const Case cases[] = {{"square pixels", 1, 1}, {"PAL 4:3 pixels", 16, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> dv = NewType(MFMediaType_Video, MFVideoFormat_DVSD);
    dv->SetUINT64(MF_MT_FRAME_SIZE, Pack(720, 576));
    dv->SetUINT64(MF_MT_FRAME_RATE, Pack(25, 1));
    dv->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(c.parX, c.parY));
    dv->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    dv->SetBlob(MF_MT_USER_DATA, extra.data(), static_cast<UINT32>(extra.size()));
    Open(Unrepresented(dv), Unrepresented(DecodedAudio()), TRUE);
    CMediaType built;
    ASSERT_EQ(MediaTypeFromAttributes(dv.get(), &built), S_OK);

    CMediaType mt;
    EXPECT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MFVideoFormat_DVSD));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto vih = FormatAs<VIDEOINFOHEADER>(mt);
    EXPECT_EQ(vih.AvgTimePerFrame, 400000);
    EXPECT_EQ(vih.bmiHeader.biCompression, FourCC('d', 'v', 's', 'd'));
    EXPECT_EQ(vih.bmiHeader.biWidth, 720);
    // The same bitmap header as the built type's, whichever form that was.
    const BITMAPINFOHEADER builtBmi = IsEqualGUID(built.formattype, FORMAT_VideoInfo2)
                                          ? FormatAs<VIDEOINFOHEADER2>(built).bmiHeader
                                          : FormatAs<VIDEOINFOHEADER>(built).bmiHeader;
    EXPECT_TRUE(SameBitmapInfo(vih.bmiHeader, builtBmi));
    // DV asks for the current type, as with a representation.
    EXPECT_EQ(m_reader->CountCalls(vxtest::ReaderMethod::GetCurrentMediaType, kVideo), 1u);
    m_filter.Renew();
  }
}

// Only E_NOTIMPL means "no representation here": every other failure is
// the reader's answer, passed on with the target untouched.
TEST_F(NoRepresentationTest, OtherRepresentationFailuresArePassedOn) {
  ComPtr<IMFMediaType> video = DecodedVideo(FourCC('I', '4', '2', '0'), 320, 240);
  for (HRESULT hr : {E_FAIL, MF_E_UNSUPPORTED_REPRESENTATION, E_OUTOFMEMORY}) {
    SCOPED_TRACE(hr);
    Open(Unrepresented(video, hr), Unrepresented(DecodedAudio(), hr), FALSE);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    EXPECT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), hr);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
    EXPECT_EQ(mt.cbFormat, 0u);
    m_filter.Renew();
  }
}

}  // namespace
