// Format-block readers for media types. The blocks come from another
// module, so every read is checked against cbFormat first.
#include "tools/common/media_type_text.h"

#include <cstdio>
#include <cstring>

// The FourCC test comes first because Data1 is four characters only in a GUID of that form. The
// comparison covers the whole string, so "dvc " keeps its trailing blank.
bool IsDVSubtype(const GUID& subtype) {
  if (!IsFourCCGuid(subtype)) return false;
  const std::string fourcc = FourCCText(subtype.Data1);
  for (const char* dv : {"dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1", "dvc "})
    if (fourcc == dv) return true;
  return false;
}

std::optional<VideoFormatInfo> ReadVideoFormat(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return std::nullopt;
  VideoFormatInfo info;
  // Points into one of the two locals below, which are declared out here so that they outlive the
  // branch that fills them.
  const BITMAPINFOHEADER* bmi = nullptr;
  VIDEOINFOHEADER vih;
  VIDEOINFOHEADER2 vih2;
  // The size is part of each condition, so a known format type with a short block ends in the
  // final else and is reported as having no format.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    info.avgTimePerFrame = vih.AvgTimePerFrame;
    info.bitRate = vih.dwBitRate;
    bmi = &vih.bmiHeader;
  } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    std::memcpy(&vih2, mt.pbFormat, sizeof vih2);
    info.avgTimePerFrame = vih2.AvgTimePerFrame;
    info.bitRate = vih2.dwBitRate;
    // A ratio needs both sides: 16 by 0 leaves hasAspect false although aspectX still becomes 16,
    // so callers test hasAspect first.
    info.hasAspect = vih2.dwPictAspectRatioX != 0 && vih2.dwPictAspectRatioY != 0;
    info.aspectX = vih2.dwPictAspectRatioX;
    info.aspectY = vih2.dwPictAspectRatioY;
    bmi = &vih2.bmiHeader;
  } else {
    return std::nullopt;
  }
  info.width = bmi->biWidth;
  // The sign is kept: a negative biHeight marks a top-down RGB image, and a caller that wants a
  // size takes the absolute value.
  info.height = bmi->biHeight;
  info.compression = bmi->biCompression;
  return info;
}

std::optional<AudioFormatInfo> ReadAudioFormat(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat || mt.formattype != FORMAT_WaveFormatEx) return std::nullopt;
  // cbSize may be missing in a minimal block: 16 bytes hold every field used.
  if (mt.cbFormat < 16) return std::nullopt;
  WAVEFORMATEX wfx{};
  // A 16-byte block leaves cbSize at the zero set above; a longer one, such as the 40 bytes of a
  // WAVEFORMATEXTENSIBLE, is cut to the structure.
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
