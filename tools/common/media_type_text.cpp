// Names and format-block readers for media types. The blocks come from
// another module, so every read is checked against cbFormat first.
#include "tools/common/media_type_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns media type GUIDs and wave format tags into readable names, and copies the common fields
// out of video and audio format blocks. The name functions search fixed tables first and then fall
// back: major and format types to "none" or "unknown", subtypes to a description worked out from
// the GUID itself. The two block readers check format type and size before they copy, and return
// nullopt for a block they can't read. Nothing here keeps state between calls.
struct NamedGuid {
  GUID guid;
  const char* name;
};

constexpr GUID FourCCGuid(char a, char b, char c, char d) {
  return MFSubtypeFromFourCC(VxFourCC(a, b, c, d));
}
// A wave format tag becomes a subtype by standing in Data1 of the same GUID family: 0x00FF gives
// {000000FF-0000-0010-8000-00AA00389B71}.
constexpr GUID TagGuid(DWORD tag) { return MFSubtypeFromFourCC(tag); }

// {05589F82-C356-11CE-BF01-00AA0055595A} and {05589F84-...}: the MPEG-1
// video and DV format blocks, named here although the filter offers neither.
VX_GUID(kFormatMPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
        0x5A);
VX_GUID(kFormatDvInfo, 0x05589F84, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// This GUID lies outside the FourCC family, so without its table entry it would come out as
// "unknown".
VX_GUID(kSubtypeMPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
        0x70);

const NamedGuid kMajorTypes[] = {
    {MEDIATYPE_Video, "MEDIATYPE_Video"},
    {MEDIATYPE_Audio, "MEDIATYPE_Audio"},
    {MEDIATYPE_Stream, "MEDIATYPE_Stream"},
};

// Letter case is part of a FourCC, so H264 and h264 are different GUIDs and need an entry each. A
// FourCC or tag missing here still gets a description from its Data1.
const NamedGuid kSubtypes[] = {
    {FourCCGuid('H', '2', '6', '4'), "MEDIASUBTYPE_H264"},
    {FourCCGuid('h', '2', '6', '4'), "MEDIASUBTYPE_h264"},
    {FourCCGuid('A', 'V', 'C', '1'), "MEDIASUBTYPE_AVC1"},
    {FourCCGuid('a', 'v', 'c', '1'), "MEDIASUBTYPE_avc1"},
    {FourCCGuid('H', 'E', 'V', 'C'), "MEDIASUBTYPE_HEVC"},
    {FourCCGuid('M', 'P', '4', 'V'), "MEDIASUBTYPE_MP4V"},
    {FourCCGuid('m', 'p', '4', 'v'), "MEDIASUBTYPE_mp4v"},
    {FourCCGuid('X', 'V', 'I', 'D'), "MEDIASUBTYPE_XVID"},
    {FourCCGuid('M', 'J', 'P', 'G'), "MEDIASUBTYPE_MJPG"},
    {FourCCGuid('V', 'P', '8', '0'), "MEDIASUBTYPE_VP80"},
    {FourCCGuid('V', 'P', '9', '0'), "MEDIASUBTYPE_VP90"},
    {FourCCGuid('A', 'V', '0', '1'), "MEDIASUBTYPE_AV01"},
    {FourCCGuid('d', 'v', 's', 'd'), "MEDIASUBTYPE_dvsd"},
    {FourCCGuid('d', 'v', 'h', 'd'), "MEDIASUBTYPE_dvhd"},
    {FourCCGuid('d', 'v', 's', 'l'), "MEDIASUBTYPE_dvsl"},
    {FourCCGuid('d', 'v', '2', '5'), "MEDIASUBTYPE_dv25"},
    {FourCCGuid('d', 'v', '5', '0'), "MEDIASUBTYPE_dv50"},
    {FourCCGuid('d', 'v', 'h', '1'), "MEDIASUBTYPE_dvh1"},
    {MFVideoFormat_MPEG2, "MEDIASUBTYPE_MPEG2_VIDEO"},
    {kSubtypeMPEG1Payload, "MEDIASUBTYPE_MPEG1Payload"},
    {TagGuid(WAVE_FORMAT_PCM), "MEDIASUBTYPE_PCM"},
    {TagGuid(WAVE_FORMAT_IEEE_FLOAT), "MEDIASUBTYPE_IEEE_FLOAT"},
    {TagGuid(WAVE_FORMAT_MPEG), "MEDIASUBTYPE_MPEG1AudioPayload"},
    {TagGuid(WAVE_FORMAT_MPEGLAYER3), "MEDIASUBTYPE_MP3"},
    {TagGuid(0x00FF), "MEDIASUBTYPE_RAW_AAC1"},
    {TagGuid(WAVE_FORMAT_MPEG_HEAAC), "MEDIASUBTYPE_MPEG_HEAAC"},
    {TagGuid(WAVE_FORMAT_FLAC), "MEDIASUBTYPE_FLAC"},
    {TagGuid(0x704F), "MEDIASUBTYPE_Opus"},
    {MFAudioFormat_Dolby_AC3, "MEDIASUBTYPE_DOLBY_AC3"},
    {MFAudioFormat_Dolby_DDPlus, "MEDIASUBTYPE_DOLBY_DDPLUS"},
};

const NamedGuid kFormatTypes[] = {
    {FORMAT_VideoInfo, "FORMAT_VideoInfo"},
    {FORMAT_VideoInfo2, "FORMAT_VideoInfo2"},
    {FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
    {FORMAT_MPEG2Video, "FORMAT_MPEG2Video"},
    {kFormatMPEGVideo, "FORMAT_MPEGVideo"},
    {kFormatDvInfo, "FORMAT_DvInfo"},
    {FORMAT_None, "FORMAT_None"},
};

// Taking the array by reference lets the compiler deduce its length, so a new table entry needs no
// count changed. Null means not found and leaves the fallback text to the caller.
template <size_t N>
const char* Lookup(const NamedGuid (&table)[N], const GUID& guid) {
  for (const NamedGuid& entry : table)
    if (entry.guid == guid) return entry.name;
  return nullptr;
}

// A GUID of the {XXXXXXXX-0000-0010-8000-00AA00389B71} family.
bool IsFourCCGuid(const GUID& guid) {
  // The base has zero in Data1, the one field that differs within the family, so the comparison
  // leaves Data1 out.
  const GUID base = MFSubtypeFromFourCC(0);
  return guid.Data2 == base.Data2 && guid.Data3 == base.Data3 &&
         std::memcmp(guid.Data4, base.Data4, sizeof base.Data4) == 0;
}

std::string Described(const GUID& guid) {
  if (guid == GUID_NULL) return "none";
  if (IsFourCCGuid(guid)) {
    // Tags and printable FourCCs cannot collide: four printable bytes make at least 0x20202020,
    // far above 0xFFFF. For the same reason the cast to WORD loses nothing.
    if (guid.Data1 <= 0xFFFF) return "wave format tag " + WaveFormatTagName(WORD(guid.Data1));
    // An empty text means some byte is not printable, and the GUID then falls through to
    // "unknown".
    const std::string fourcc = FourCCText(guid.Data1);
    if (!fourcc.empty()) return "FourCC '" + fourcc + "'";
  }
  return "unknown";
}

}  // namespace

std::string GuidText(const GUID& g) {
  // The text takes 38 characters with braces and hyphens, plus the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string MajorTypeName(const GUID& guid) {
  const char* name = Lookup(kMajorTypes, guid);
  return name ? name : (guid == GUID_NULL ? "none" : "unknown");
}

std::string SubtypeName(const GUID& guid) {
  const char* name = Lookup(kSubtypes, guid);
  return name ? name : Described(guid);
}

std::string FormatTypeName(const GUID& guid) {
  const char* name = Lookup(kFormatTypes, guid);
  return name ? name : (guid == GUID_NULL ? "none" : "unknown");
}

std::string WaveFormatTagName(WORD tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
      return "WAVE_FORMAT_PCM";
    case WAVE_FORMAT_IEEE_FLOAT:
      return "WAVE_FORMAT_IEEE_FLOAT";
    case WAVE_FORMAT_MPEG:
      return "WAVE_FORMAT_MPEG";
    case WAVE_FORMAT_MPEGLAYER3:
      return "WAVE_FORMAT_MPEGLAYER3";
    case WAVE_FORMAT_DOLBY_AC3_SPDIF:
      return "WAVE_FORMAT_DOLBY_AC3_SPDIF";
    case 0x00FF:
      return "WAVE_FORMAT_RAW_AAC1";
    case WAVE_FORMAT_MPEG_HEAAC:
      return "WAVE_FORMAT_MPEG_HEAAC";
    case WAVE_FORMAT_FLAC:
      return "WAVE_FORMAT_FLAC";
    case WAVE_FORMAT_EXTENSIBLE:
      return "WAVE_FORMAT_EXTENSIBLE";
    default:
      break;
  }
  // A tag has at most four hex digits, so "0x", the digits and the terminator take 7 of the 8
  // bytes.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", tag);
  return text;
}

std::string FourCCText(DWORD fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first letter: 0x34363248 yields 0x48, 0x32, 0x36, 0x34, which reads
    // "H264".
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    // One unprintable byte discards the whole text. Where char is signed, bytes from 0x80 up are
    // negative and fail the first test; where it is unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) return {};
    text += c;
  }
  return text;
}

bool IsDVSubtype(const GUID& subtype) {
  // Data1 means a FourCC only within this family; another GUID could hold the same four bytes by
  // chance.
  if (!IsFourCCGuid(subtype)) return false;
  const std::string fourcc = FourCCText(subtype.Data1);
  // The match is exact, including case and the trailing space that fills "dvc " up to four
  // characters.
  for (const char* dv : {"dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1", "dvc "})
    if (fourcc == dv) return true;
  return false;
}

std::optional<VideoFormatInfo> ReadVideoFormat(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return std::nullopt;
  VideoFormatInfo info;
  const BITMAPINFOHEADER* bmi = nullptr;
  // Both headers are declared outside the branches because bmi points into one of them after the
  // branch has ended.
  VIDEOINFOHEADER vih;
  VIDEOINFOHEADER2 vih2;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // Copying into a local avoids relying on the alignment of pbFormat.
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    info.avgTimePerFrame = vih.AvgTimePerFrame;
    info.bitRate = vih.dwBitRate;
    bmi = &vih.bmiHeader;
  } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    // An MPEG-2 video block begins with a VIDEOINFOHEADER2, so one copy serves both format types.
    std::memcpy(&vih2, mt.pbFormat, sizeof vih2);
    info.avgTimePerFrame = vih2.AvgTimePerFrame;
    info.bitRate = vih2.dwBitRate;
    // A zero on either side gives no usable ratio. The two numbers are still copied, so callers
    // need to look at hasAspect first.
    info.hasAspect = vih2.dwPictAspectRatioX != 0 && vih2.dwPictAspectRatioY != 0;
    info.aspectX = vih2.dwPictAspectRatioX;
    info.aspectY = vih2.dwPictAspectRatioY;
    bmi = &vih2.bmiHeader;
  } else {
    return std::nullopt;
  }
  info.width = bmi->biWidth;
  // The sign is kept: a negative height marks a top-down bitmap.
  info.height = bmi->biHeight;
  info.compression = bmi->biCompression;
  return info;
}

std::optional<AudioFormatInfo> ReadAudioFormat(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat || mt.formattype != FORMAT_WaveFormatEx) return std::nullopt;
  // cbSize may be missing in a minimal block: 16 bytes hold every field used.
  if (mt.cbFormat < 16) return std::nullopt;
  WAVEFORMATEX wfx{};
  // A 16-byte block leaves cbSize at the zero set above, and a longer one, such as a 40-byte
  // WAVEFORMATEXTENSIBLE, is cut off at the end of wfx.
  std::memcpy(&wfx, mt.pbFormat, mt.cbFormat < sizeof wfx ? mt.cbFormat : sizeof wfx);
  AudioFormatInfo info;
  info.formatTag = wfx.wFormatTag;
  info.channels = wfx.nChannels;
  info.samplesPerSec = wfx.nSamplesPerSec;
  info.avgBytesPerSec = wfx.nAvgBytesPerSec;
  info.blockAlign = wfx.nBlockAlign;
  info.bitsPerSample = wfx.wBitsPerSample;
  return info;
}
