// GUIDs in words, for messages, logs and reports: the published names of
// media types, subtypes and format types ("MEDIATYPE_Video",
// "MEDIASUBTYPE_AVC1", "FORMAT_VideoInfo"), wave format tags, FourCCs, and
// the registry form of any GUID. HRESULTs have theirs in
// platform/com/hresult.h (HResultName, HResultMessage, VxDescribeHResult).
//
//   std::printf("%s %s\n", SubtypeName(mt.subtype).c_str(), GuidText(mt.subtype).c_str());
//   // MEDIASUBTYPE_AVC1 {31435641-0000-0010-8000-00AA00389B71}
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/types.h"

// "{73646976-0000-0010-8000-00AA00389B71}", upper case, as StringFromGUID2.
std::string GuidText(const GUID& guid);

// The published name ("MEDIATYPE_Video", "MEDIASUBTYPE_H264",
// "FORMAT_VideoInfo"), else a description built from the GUID's FourCC or
// wave format tag ("FourCC 'xvid'", "wave format tag 0x0161"), else
// "unknown"; GUID_NULL is "none".
std::string MajorTypeName(const GUID& guid);
std::string SubtypeName(const GUID& guid);
std::string FormatTypeName(const GUID& guid);

// The published name of a media type, subtype, format type or time format
// this SDK declares, whichever it is; "" for any other GUID.
std::string GuidName(const GUID& guid);

// "WAVE_FORMAT_PCM", or "0x0161" for a tag without a name here.
std::string WaveFormatTagName(WORD tag);

// "H264": the four characters of a FourCC when all are printable, else "".
std::string FourCCText(DWORD fourcc);

// True for a GUID of the FourCC family {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool IsFourCCGuid(const GUID& guid);
