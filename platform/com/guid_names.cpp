// Names of the media GUIDs: one table per kind, looked up in order.
#include "platform/com/guid_names.h"

#include <cstdio>
#include <cstring>

#include "platform/com/media_format.h"
#include "platform/com/media_subtypes.h"

namespace {

// Turns a GUID into text by exact match against static tables, one per kind of GUID. Each public
// name function searches its own table first and falls back to a word; subtypes take a longer
// fallback that reads the GUID's first field as a wave format tag or a FourCC. GuidName searches
// all four tables and returns an empty string on a miss. The tables are constant and each call
// builds its own string, so calls share no mutable state.
struct NamedGuid {
  GUID guid;
  const char* name;
};

// The # operator takes the argument as spelled, so the printed name is exactly the identifier in
// the table and cannot drift from it.
#define VX_NAMED(guid) \
  { guid, #guid }

const NamedGuid kMajorTypes[] = {
    VX_NAMED(MEDIATYPE_Video),
    VX_NAMED(MEDIATYPE_Audio),
    VX_NAMED(MEDIATYPE_Stream),
};

// Matching is by exact value, so FourCCs that differ only in case, such as H264 and h264, need an
// entry each. A spelling not listed is still described by its characters.
const NamedGuid kSubtypes[] = {
    VX_NAMED(MEDIASUBTYPE_H264),
    VX_NAMED(MEDIASUBTYPE_h264),
    VX_NAMED(MEDIASUBTYPE_AVC1),
    VX_NAMED(MEDIASUBTYPE_avc1),
    VX_NAMED(MEDIASUBTYPE_HEVC),
    VX_NAMED(MEDIASUBTYPE_MP4V),
    VX_NAMED(MEDIASUBTYPE_mp4v),
    VX_NAMED(MEDIASUBTYPE_XVID),
    VX_NAMED(MEDIASUBTYPE_MJPG),
    VX_NAMED(MEDIASUBTYPE_VP80),
    VX_NAMED(MEDIASUBTYPE_VP90),
    VX_NAMED(MEDIASUBTYPE_AV01),
    VX_NAMED(MEDIASUBTYPE_dvsd),
    VX_NAMED(MEDIASUBTYPE_dvhd),
    VX_NAMED(MEDIASUBTYPE_dvsl),
    VX_NAMED(MEDIASUBTYPE_dv25),
    VX_NAMED(MEDIASUBTYPE_dv50),
    VX_NAMED(MEDIASUBTYPE_dvh1),
    VX_NAMED(MEDIASUBTYPE_MPEG2_VIDEO),
    VX_NAMED(MEDIASUBTYPE_MPEG1Payload),
    VX_NAMED(MEDIASUBTYPE_PCM),
    VX_NAMED(MEDIASUBTYPE_IEEE_FLOAT),
    VX_NAMED(MEDIASUBTYPE_MPEG1AudioPayload),
    VX_NAMED(MEDIASUBTYPE_MP3),
    VX_NAMED(MEDIASUBTYPE_RAW_AAC1),
    VX_NAMED(MEDIASUBTYPE_MPEG_HEAAC),
    VX_NAMED(MEDIASUBTYPE_FLAC),
    VX_NAMED(MEDIASUBTYPE_Opus),
    VX_NAMED(MEDIASUBTYPE_DOLBY_AC3),
    VX_NAMED(MEDIASUBTYPE_DOLBY_DDPLUS),
};

const NamedGuid kFormatTypes[] = {
    VX_NAMED(FORMAT_VideoInfo),  VX_NAMED(FORMAT_VideoInfo2), VX_NAMED(FORMAT_WaveFormatEx),
    VX_NAMED(FORMAT_MPEG2Video), VX_NAMED(FORMAT_MPEGVideo),  VX_NAMED(FORMAT_DvInfo),
    VX_NAMED(FORMAT_None),
};

const NamedGuid kTimeFormats[] = {
    VX_NAMED(TIME_FORMAT_FRAME), VX_NAMED(TIME_FORMAT_BYTE),       VX_NAMED(TIME_FORMAT_SAMPLE),
    VX_NAMED(TIME_FORMAT_FIELD), VX_NAMED(TIME_FORMAT_MEDIA_TIME),
};

#undef VX_NAMED

template <size_t N>
const char* Lookup(const NamedGuid (&table)[N], const GUID& guid) {
  for (const NamedGuid& entry : table)
    if (entry.guid == guid) return entry.name;
  return nullptr;
}

std::string Described(const GUID& guid) {
  if (guid == GUID_NULL) return "none";
  if (IsFourCCGuid(guid)) {
    // Tags are 16 bits wide, while four printable characters give at least 0x20202020, so the two
    // ranges cannot meet. A first field of 0x0161 becomes "wave format tag 0x0161"; 0x64697678
    // goes on to become "FourCC 'xvid'".
    if (guid.Data1 <= 0xFFFF) return "wave format tag " + WaveFormatTagName(WORD(guid.Data1));
    const std::string fourcc = FourCCText(guid.Data1);
    if (!fourcc.empty()) return "FourCC '" + fourcc + "'";
  }
  return "unknown";
}

}  // namespace

bool IsFourCCGuid(const GUID& guid) {
  // The base supplies the family's fixed fields; Data1 is left out of the comparison because it
  // varies from member to member.
  const GUID base = MFSubtypeFromFourCC(0);
  return guid.Data2 == base.Data2 && guid.Data3 == base.Data3 &&
         std::memcmp(guid.Data4, base.Data4, sizeof base.Data4) == 0;
}

std::string GuidText(const GUID& g) {
  // The text is 38 characters plus the terminator, so 39 bytes are used.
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

std::string GuidName(const GUID& guid) {
  // All four searches run before the loop starts; the first hit in list order wins.
  for (const char* name : {Lookup(kMajorTypes, guid), Lookup(kSubtypes, guid),
                           Lookup(kFormatTypes, guid), Lookup(kTimeFormats, guid)})
    if (name) return name;
  return "";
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
  // A 16-bit tag prints as six characters, such as 0x0161, plus the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", tag);
  return text;
}

std::string FourCCText(DWORD fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x34363248 yields 48, 32, 36, 34, or "H264".
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    // One unprintable byte discards the whole text. Bytes from 0x80 up are rejected whether char
    // is signed (negative, below 0x20) or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E) return {};
    text += c;
  }
  return text;
}
