// Media types in words: the names DirectShow gives major types, subtypes,
// format types and wave format tags (the SDK's, platform/com/guid_names.h),
// and the fields of the format blocks a person looks at (frame size and
// rate, aspect, bit rate; channels, rate, bits, tag). vxprobe prints these;
// vxplay names format changes with them.
#pragma once

#include <optional>
#include <string>

#include "platform/com/guid_names.h"
#include "platform/dshow/dshow_types.h"

struct VideoFormatInfo {
  LONG width = 0;
  LONG height = 0;
  REFERENCE_TIME avgTimePerFrame = 0;  // 0: not given
  DWORD bitRate = 0;                   // bits per second, 0: not given
  DWORD compression = 0;               // biCompression
  bool hasAspect = false;              // only VIDEOINFOHEADER2 carries one
  DWORD aspectX = 0;
  DWORD aspectY = 0;
};

struct AudioFormatInfo {
  WORD formatTag = 0;
  WORD channels = 0;
  DWORD samplesPerSec = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 0;
};

// The fields of a VIDEOINFOHEADER, VIDEOINFOHEADER2 or MPEG2VIDEOINFO block
// (which starts with a VIDEOINFOHEADER2), or nothing when the type has no
// such block or the block is too short to hold one.
std::optional<VideoFormatInfo> ReadVideoFormat(const AM_MEDIA_TYPE& mt);
// The fields of a WAVEFORMATEX block, or nothing.
std::optional<AudioFormatInfo> ReadAudioFormat(const AM_MEDIA_TYPE& mt);

// True when the subtype is one of the DV family (dvsd, dvhd, dvsl, dv25,
// dv50, dvh1, dvc).
bool IsDVSubtype(const GUID& subtype);
