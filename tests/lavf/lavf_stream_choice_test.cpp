// The libavformat reader's every video and audio stream: each has its type
// and its descriptor (language, title, default flag) by file index; one of
// each kind is served at a time; deselecting the one served and selecting
// another makes the reader serve that one from where the first had got to,
// every packet of it from there as ffprobe lists them, while the other kind
// reads on untouched.
#include "platform/mf/lavf/lavf_stream_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/mf/mfapi.h"
#include "platform/win32/locale_name.h"
#include "tests/support/media_fixtures.h"

namespace {

using vx_media_test::ProbePacket;

constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr DWORD kAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;
constexpr LONGLONG kOneMs = 10'000;

LONGLONG Hns(double seconds) { return std::llround(seconds * 1e7); }

// Video #0, audio #1 (German, "Commentary"), #2 (English, the default).
std::string TwoAudioTracks() {
  return vx_media_test::Fixture(
      "reader_two_audio.mkv",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=f=300:d=3 "
      "-f lavfi -i sine=f=500:d=3 -map 0 -map 1 -map 2 -c:v mpeg4 -g 12 -c:a aac "
      "-metadata:s:a:0 language=ger -metadata:s:a:0 title=Commentary -metadata:s:a:1 "
      "language=eng -disposition:a:0 0 -disposition:a:1 default");
}

struct Got {
  DWORD actualIndex = 0;
  LONGLONG time = 0;
  DWORD size = 0;
  uint32_t crc = 0;
  UINT32 discontinuity = 99;
};

// One read with a sample; false at the end of the stream or on a failure.
bool ReadOne(IMFSourceReader* reader, DWORD selector, Got* got) {
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  ComPtr<IMFSample> sample;
  const HRESULT hr =
      reader->ReadSample(selector, 0, &got->actualIndex, &flags, &timestamp, sample.put());
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr) || !sample) return false;
  got->time = timestamp;
  sample->GetUINT32(MFSampleExtension_Discontinuity, &got->discontinuity);
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return false;
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  if (FAILED(buffer->Lock(&data, &maxLength, &got->size))) return false;
  got->crc = vx_media_test::Crc(data, got->size);
  buffer->Unlock();
  return true;
}

void ExpectPacket(const Got& got, const ProbePacket& want, DWORD index, bool discontinuity) {
  EXPECT_EQ(got.actualIndex, index);
  EXPECT_EQ(got.size, static_cast<DWORD>(want.size));
  EXPECT_EQ(got.crc, want.crc);
  EXPECT_NEAR(got.time, Hns(want.time), kOneMs);
  EXPECT_EQ(got.discontinuity, discontinuity ? 1u : 0u);
}

std::u16string TextAttribute(IMFSourceReader* reader, DWORD stream, REFGUID key, HRESULT* hr) {
  PROPVARIANT var;
  PropVariantInit(&var);
  *hr = reader->GetPresentationAttribute(stream, key, &var);
  std::u16string text;
  if (SUCCEEDED(*hr) && var.vt == VT_LPWSTR && var.pwszVal) text = var.pwszVal;
  if (SUCCEEDED(*hr) && var.vt == VT_UI4) text = var.ulVal == 1 ? u"1" : u"?";
  PropVariantClear(&var);
  return text;
}

TEST(LavfStreamChoice, EveryStreamHasItsTypeAndDescriptorAndTheFirstOfEachKindIsServed) {
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(vx_media_test::OpenReader(TwoAudioTracks(), &reader), S_OK);
  struct TypeRow {
    DWORD stream;
    HRESULT hr;
    GUID major;
    BOOL selected;
  } types[] = {
      {0, S_OK, MFMediaType_Video, TRUE},
      {1, S_OK, MFMediaType_Audio, TRUE},
      {2, S_OK, MFMediaType_Audio, FALSE},
      {3, MF_E_INVALIDSTREAMNUMBER, GUID_NULL, FALSE},
  };
  for (const TypeRow& row : types) {
    SCOPED_TRACE(row.stream);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(reader->GetNativeMediaType(row.stream, 0, type.put()), row.hr);
    BOOL selected = 7;
    EXPECT_EQ(reader->GetStreamSelection(row.stream, &selected), row.hr);
    if (FAILED(row.hr)) continue;
    GUID major{};
    ASSERT_TRUE(type);
    EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
    EXPECT_EQ(major, row.major);
    EXPECT_EQ(selected, row.selected);
  }

  struct AttributeRow {
    DWORD stream;
    GUID key;
    HRESULT hr;
    std::u16string value;
  } attributes[] = {
      {1, MF_SD_LANGUAGE, S_OK, u"de"},
      {1, MF_SD_STREAM_NAME, S_OK, u"Commentary"},
      {1, VX_SD_DEFAULT_STREAM, MF_E_ATTRIBUTENOTFOUND, u""},
      {2, MF_SD_LANGUAGE, S_OK, u"en"},
      {2, MF_SD_STREAM_NAME, MF_E_ATTRIBUTENOTFOUND, u""},
      {2, VX_SD_DEFAULT_STREAM, S_OK, u"1"},
      {0, MF_SD_LANGUAGE, MF_E_ATTRIBUTENOTFOUND, u""},
      {kAudio, MF_SD_LANGUAGE, S_OK, u"de"},  // the selector names the stream served
      {5, MF_SD_LANGUAGE, MF_E_INVALIDSTREAMNUMBER, u""},
  };
  for (const AttributeRow& row : attributes) {
    SCOPED_TRACE(row.stream);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(TextAttribute(reader.get(), row.stream, row.key, &hr), row.value);
    EXPECT_EQ(hr, row.hr);
  }

  // Stream 2 is not served until stream 1 is let go.
  IMFSample* sample = reinterpret_cast<IMFSample*>(0x1);
  DWORD flags = 0;
  EXPECT_EQ(reader->ReadSample(2, 0, nullptr, &flags, nullptr, &sample), MF_E_INVALIDREQUEST);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(reader->SetStreamSelection(2, TRUE), MF_E_INVALIDREQUEST);
  BOOL selected = FALSE;
  EXPECT_EQ(reader->GetStreamSelection(1, &selected), S_OK);
  EXPECT_EQ(selected, TRUE);
}

TEST(LavfStreamChoice, AStreamSwitchedToGoesOnFromWhereTheOtherHadGot) {
  const std::string path = TwoAudioTracks();
  const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
  const std::vector<ProbePacket> first = probe.ForStream(1);
  const std::vector<ProbePacket> second = probe.ForStream(2);
  const std::vector<ProbePacket> video = probe.ForStream(0);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(vx_media_test::OpenReader(path, &reader), S_OK);

  constexpr size_t kBefore = 40;
  Got got;
  for (size_t i = 0; i < kBefore; ++i) {
    SCOPED_TRACE("first track, packet " + std::to_string(i));
    ASSERT_TRUE(ReadOne(reader.get(), kAudio, &got));
    ExpectPacket(got, first[i], 1, i == 0);
  }
  std::vector<Got> videoGot;
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(ReadOne(reader.get(), kVideo, &got));
    videoGot.push_back(got);
  }
  const LONGLONG reached = Hns(first[kBefore - 1].time);

  ASSERT_EQ(reader->SetStreamSelection(1, FALSE), S_OK);
  ASSERT_EQ(reader->SetStreamSelection(2, TRUE), S_OK);
  BOOL selected = TRUE;
  EXPECT_EQ(reader->GetStreamSelection(1, &selected), S_OK);
  EXPECT_EQ(selected, FALSE);
  EXPECT_EQ(reader->GetStreamSelection(2, &selected), S_OK);
  EXPECT_EQ(selected, TRUE);

  // The new track from a packet at or before the time reached (the caller
  // drops what it has had), then every packet to its end.
  std::vector<Got> after;
  while (ReadOne(reader.get(), kAudio, &got)) after.push_back(got);
  ASSERT_FALSE(after.empty());
  EXPECT_LE(after.front().time, reached + kOneMs);
  size_t from = 0;
  while (from < second.size() && Hns(second[from].time) + kOneMs < after.front().time) ++from;
  ASSERT_EQ(after.size(), second.size() - from);
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("second track, packet " + std::to_string(from + i));
    ExpectPacket(after[i], second[from + i], 2, i == 0);
  }

  // The video was not disturbed: every packet once, in order.
  while (ReadOne(reader.get(), kVideo, &got)) videoGot.push_back(got);
  ASSERT_EQ(videoGot.size(), video.size());
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("video packet " + std::to_string(i));
    ExpectPacket(videoGot[i], video[i], 0, i == 0);
  }

  // A seek brings the new track back with the video, from the start.
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = 0;
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, start), S_OK);
  std::vector<Got> again;
  while (ReadOne(reader.get(), kAudio, &got)) again.push_back(got);
  ASSERT_EQ(again.size(), second.size());
  for (size_t i = 0; i < again.size(); ++i) {
    SCOPED_TRACE("second track after the seek, packet " + std::to_string(i));
    ExpectPacket(again[i], second[i], 2, i == 0);
  }
}

// Switched back and forth, each stream takes up again from where the one it
// replaces had got to (never from where it was itself let go), its packets
// in the file's order from there; the video reads on untouched throughout.
TEST(LavfStreamChoice, SwitchedBackAndForthEachGoesOnFromWhereTheOtherHadGot) {
  const std::string path = TwoAudioTracks();
  const vx_media_test::ProbeResult probe = vx_media_test::Probe(path);
  const std::vector<ProbePacket> tracks[2] = {probe.ForStream(1), probe.ForStream(2)};
  const std::vector<ProbePacket> video = probe.ForStream(0);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(vx_media_test::OpenReader(path, &reader), S_OK);

  struct Leg {
    DWORD from;   // the stream let go
    DWORD to;     // the stream switched to
    size_t read;  // packets read from `to` before the next switch (0: to its end)
  };
  const Leg legs[] = {{1, 2, 25}, {2, 1, 20}, {1, 2, 0}};
  Got got;
  std::vector<Got> videoGot;
  size_t first = 0;  // the first track's packets before the first switch
  for (; first < 20; ++first) {
    ASSERT_TRUE(ReadOne(reader.get(), kAudio, &got));
    ExpectPacket(got, tracks[0][first], 1, first == 0);
  }
  LONGLONG reached = got.time;
  for (const Leg& leg : legs) {
    SCOPED_TRACE("switch from stream " + std::to_string(leg.from) + " to " +
                 std::to_string(leg.to));
    ASSERT_EQ(reader->SetStreamSelection(leg.from, FALSE), S_OK);
    ASSERT_EQ(reader->SetStreamSelection(leg.to, TRUE), S_OK);
    // The video goes on between the switches.
    for (int i = 0; i < 5 && ReadOne(reader.get(), kVideo, &got); ++i) videoGot.push_back(got);
    const std::vector<ProbePacket>& track = tracks[leg.to - 1];
    std::vector<Got> after;
    while ((leg.read == 0 || after.size() < leg.read) && ReadOne(reader.get(), kAudio, &got))
      after.push_back(got);
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after.front().time, reached + kOneMs);
    size_t from = 0;
    while (from < track.size() && Hns(track[from].time) + kOneMs < after.front().time) ++from;
    if (leg.read == 0) {
      ASSERT_EQ(after.size(), track.size() - from);
    }
    ASSERT_LE(from + after.size(), track.size());
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(from + i));
      ExpectPacket(after[i], track[from + i], leg.to, i == 0);
    }
    reached = after.back().time;
  }
  while (ReadOne(reader.get(), kVideo, &got)) videoGot.push_back(got);
  ASSERT_EQ(videoGot.size(), video.size());
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE("video packet " + std::to_string(i));
    ExpectPacket(videoGot[i], video[i], 0, i == 0);
  }
}

TEST(LavfStreamChoice, LanguagesBecomeTagsAndTagsLocaleIdentifiers) {
  const struct {
    const char* container;
    const char* tag;
  } tags[] = {{"eng", "en"}, {"ger", "de"}, {"deu", "de"}, {"FRE", "fr"},
              {"und", ""},   {"", ""},      {"tlh", "tlh"}};
  for (const auto& row : tags) {
    SCOPED_TRACE(row.container);
    EXPECT_EQ(vx_lavf::LanguageTag(row.container), row.tag);
  }
  const struct {
    const char16_t* tag;
    LCID lcid;
  } locales[] = {{u"en", 0x0009},    {u"en-US", 0x0409}, {u"en_gb", 0x0809}, {u"de-AT", 0x0C07},
                 {u"de-LU", 0x0007}, {u"fr", 0x000C},    {u"tlh", 0},        {u"", 0}};
  for (const auto& row : locales) {
    EXPECT_EQ(LocaleNameToLCID(row.tag, 0), row.lcid);
  }
  EXPECT_EQ(LocaleNameToLCID(nullptr, 0), 0u);
}

}  // namespace
