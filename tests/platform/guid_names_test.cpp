// The SDK's media GUIDs and their names: each constant against the GUID
// published for it (written out here as the registry shows it), each name
// back from its GUID, and the descriptions of GUIDs without a name.
#include "platform/com/guid_names.h"

#include <gtest/gtest.h>

#include "platform/com/media_subtypes.h"

namespace {

// Checks the GUID constants and the lookup functions in two tables, each walked by one loop that
// adds the row's label to a failure message. The first table sends one constant through GuidText,
// SubtypeName and GuidName, so value and name are checked together. The second covers the
// fallbacks: GUIDs with no name, GUID_NULL and GUIDs of the wrong kind, where SubtypeName answers
// with a description but GuidName with an empty string. The tests share no state and can run in
// either order.
TEST(GuidNames, EverySubtypeHasItsPublishedGuidAndName) {
  const struct {
    GUID guid;
    // Compared character by character, so braces and upper-case hex digits matter. For a FourCC
    // the first group holds the characters in little-endian order: 'H','2','6','4' are 48 32 36
    // 34, which reads as 34363248.
    const char* text;
    const char* name;
  } cases[] = {
      {MEDIASUBTYPE_H264, "{34363248-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_H264"},
      {MEDIASUBTYPE_h264, "{34363268-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_h264"},
      {MEDIASUBTYPE_AVC1, "{31435641-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_AVC1"},
      {MEDIASUBTYPE_avc1, "{31637661-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_avc1"},
      {MEDIASUBTYPE_HEVC, "{43564548-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_HEVC"},
      {MEDIASUBTYPE_MP4V, "{5634504D-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_MP4V"},
      {MEDIASUBTYPE_XVID, "{44495658-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_XVID"},
      {MEDIASUBTYPE_MJPG, "{47504A4D-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_MJPG"},
      {MEDIASUBTYPE_VP90, "{30395056-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_VP90"},
      {MEDIASUBTYPE_AV01, "{31305641-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_AV01"},
      {MEDIASUBTYPE_dvsd, "{64737664-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_dvsd"},
      {MEDIASUBTYPE_MPEG2_VIDEO, "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}",
       "MEDIASUBTYPE_MPEG2_VIDEO"},
      {MEDIASUBTYPE_MPEG1Payload, "{E436EB81-524F-11CE-9F53-0020AF0BA770}",
       "MEDIASUBTYPE_MPEG1Payload"},
      {MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_PCM"},
      {MEDIASUBTYPE_IEEE_FLOAT, "{00000003-0000-0010-8000-00AA00389B71}",
       "MEDIASUBTYPE_IEEE_FLOAT"},
      {MEDIASUBTYPE_MPEG1AudioPayload, "{00000050-0000-0010-8000-00AA00389B71}",
       "MEDIASUBTYPE_MPEG1AudioPayload"},
      {MEDIASUBTYPE_MP3, "{00000055-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_MP3"},
      {MEDIASUBTYPE_RAW_AAC1, "{000000FF-0000-0010-8000-00AA00389B71}", "MEDIASUBTYPE_RAW_AAC1"},
      {MEDIASUBTYPE_MPEG_HEAAC, "{00001610-0000-0010-8000-00AA00389B71}",
       "MEDIASUBTYPE_MPEG_HEAAC"},
      {MEDIASUBTYPE_DOLBY_AC3, "{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}", "MEDIASUBTYPE_DOLBY_AC3"},
      {MEDIASUBTYPE_DOLBY_DDPLUS, "{A7FB87AF-2D02-42FB-A4D4-05CD93843BDD}",
       "MEDIASUBTYPE_DOLBY_DDPLUS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GuidText(c.guid), c.text);
    EXPECT_EQ(SubtypeName(c.guid), c.name);
    // The lookup across kinds has to agree with the subtype lookup for each row.
    EXPECT_EQ(GuidName(c.guid), c.name);
  }
  // Media Foundation's names for the same GUIDs.
  EXPECT_EQ(MEDIASUBTYPE_H264, MFVideoFormat_H264);
  // AAC is matched with the 0x1610 row, not with MEDIASUBTYPE_RAW_AAC1 (0x00FF), which stays a
  // separate GUID.
  EXPECT_EQ(MEDIASUBTYPE_MPEG_HEAAC, MFAudioFormat_AAC);
  EXPECT_EQ(MEDIASUBTYPE_MP3, MFAudioFormat_MP3);
}

TEST(GuidNames, EachKindNamesItsOwnAndDescribesTheRest) {
  // The table above names the upper-case XVID. The lower-case code is another GUID (64697678
  // against 44495658), so it falls through to the description.
  const GUID xvidLower = MFSubtypeFromFourCC(VxFourCC('x', 'v', 'i', 'd'));
  // A value that fits in 16 bits is described as a wave format tag, padded to four hex digits.
  const GUID unnamedTag = MFSubtypeFromFourCC(0x0161);
  // Its four bytes are control characters, so there is no text to quote.
  const GUID unprintable = MFSubtypeFromFourCC(0x01020304);
  const struct {
    const char* what;
    // Filled while the table is built, so the calls have already run when the loop compares their
    // results.
    std::string got;
    const char* expected;
  } cases[] = {
      {"major type", MajorTypeName(MEDIATYPE_Video), "MEDIATYPE_Video"},
      {"major type of a subtype", MajorTypeName(MEDIASUBTYPE_AVC1), "unknown"},
      {"no major type", MajorTypeName(GUID_NULL), "none"},
      {"format type", FormatTypeName(FORMAT_VideoInfo2), "FORMAT_VideoInfo2"},
      {"DV format type", FormatTypeName(FORMAT_DvInfo), "FORMAT_DvInfo"},
      {"no format type", FormatTypeName(GUID_NULL), "none"},
      {"a FourCC without a name", SubtypeName(xvidLower), "FourCC 'xvid'"},
      {"a wave format tag without a name", SubtypeName(unnamedTag), "wave format tag 0x0161"},
      {"an unprintable FourCC", SubtypeName(unprintable), "unknown"},
      {"no subtype", SubtypeName(GUID_NULL), "none"},
      {"an interface is no media GUID", SubtypeName(IID_IUnknown), "unknown"},
      {"any kind: a format type", GuidName(FORMAT_WaveFormatEx), "FORMAT_WaveFormatEx"},
      {"any kind: a time format", GuidName(TIME_FORMAT_MEDIA_TIME), "TIME_FORMAT_MEDIA_TIME"},
      {"any kind: nothing known", GuidName(IID_IUnknown), ""},
      {"a tag", WaveFormatTagName(0x00FF), "WAVE_FORMAT_RAW_AAC1"},
      {"a tag without a name", WaveFormatTagName(0x0161), "0x0161"},
      {"a FourCC", FourCCText(VxFourCC('A', 'V', 'C', '1')), "AVC1"},
      {"an unprintable FourCC", FourCCText(0x01020304), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
  EXPECT_TRUE(IsFourCCGuid(MEDIASUBTYPE_AVC1));
  // This GUID differs from the FourCC ones after its first group too, so that group must not be
  // read as characters.
  EXPECT_FALSE(IsFourCCGuid(MEDIASUBTYPE_DOLBY_DDPLUS));
}

}  // namespace
