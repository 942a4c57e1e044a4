// Media subtypes by the names DirectShow gives them (MEDIASUBTYPE_...), with
// their published GUIDs, for comparing an AM_MEDIA_TYPE's subtype:
//   if (mt.subtype == MEDIASUBTYPE_AVC1) ...
// Most are of the FourCC family {XXXXXXXX-0000-0010-8000-00AA00389B71}: the
// first field is the FourCC, or for audio the wave format tag. The Media
// Foundation names of the same GUIDs (MFVideoFormat_H264, MFAudioFormat_AAC
// ...) are in platform/com/guid.h. SubtypeName (platform/com/guid_names.h)
// turns any of these back into its name.
#pragma once

#include "platform/com/guid.h"

// Video: H.264 as a byte stream with start codes (H264, h264) and in MP4's
// length-prefixed form with its parameter sets in the format block (AVC1,
// avc1); H.265; MPEG-4 Part 2; Motion JPEG; VP8, VP9, AV1; the DV family;
// MPEG-2 and MPEG-1 video.
inline constexpr GUID MEDIASUBTYPE_H264 = MFSubtypeFromFourCC(VxFourCC('H', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_h264 = MFSubtypeFromFourCC(VxFourCC('h', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_AVC1 = MFSubtypeFromFourCC(VxFourCC('A', 'V', 'C', '1'));
inline constexpr GUID MEDIASUBTYPE_avc1 = MFSubtypeFromFourCC(VxFourCC('a', 'v', 'c', '1'));
inline constexpr GUID MEDIASUBTYPE_HEVC = MFSubtypeFromFourCC(VxFourCC('H', 'E', 'V', 'C'));
inline constexpr GUID MEDIASUBTYPE_MP4V = MFSubtypeFromFourCC(VxFourCC('M', 'P', '4', 'V'));
inline constexpr GUID MEDIASUBTYPE_mp4v = MFSubtypeFromFourCC(VxFourCC('m', 'p', '4', 'v'));
inline constexpr GUID MEDIASUBTYPE_XVID = MFSubtypeFromFourCC(VxFourCC('X', 'V', 'I', 'D'));
inline constexpr GUID MEDIASUBTYPE_MJPG = MFSubtypeFromFourCC(VxFourCC('M', 'J', 'P', 'G'));
inline constexpr GUID MEDIASUBTYPE_VP80 = MFSubtypeFromFourCC(VxFourCC('V', 'P', '8', '0'));
inline constexpr GUID MEDIASUBTYPE_VP90 = MFSubtypeFromFourCC(VxFourCC('V', 'P', '9', '0'));
inline constexpr GUID MEDIASUBTYPE_AV01 = MFSubtypeFromFourCC(VxFourCC('A', 'V', '0', '1'));
inline constexpr GUID MEDIASUBTYPE_dvsd = MFSubtypeFromFourCC(VxFourCC('d', 'v', 's', 'd'));
inline constexpr GUID MEDIASUBTYPE_dvhd = MFSubtypeFromFourCC(VxFourCC('d', 'v', 'h', 'd'));
inline constexpr GUID MEDIASUBTYPE_dvsl = MFSubtypeFromFourCC(VxFourCC('d', 'v', 's', 'l'));
inline constexpr GUID MEDIASUBTYPE_dv25 = MFSubtypeFromFourCC(VxFourCC('d', 'v', '2', '5'));
inline constexpr GUID MEDIASUBTYPE_dv50 = MFSubtypeFromFourCC(VxFourCC('d', 'v', '5', '0'));
inline constexpr GUID MEDIASUBTYPE_dvh1 = MFSubtypeFromFourCC(VxFourCC('d', 'v', 'h', '1'));
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = MFVideoFormat_MPEG2;
VX_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
        0xA7, 0x70);

// Audio, by wave format tag: PCM, float, MPEG-1 audio (layers 1 and 2), MP3,
// AAC as raw frames with the AudioSpecificConfig in the format block
// (RAW_AAC1, tag 0x00FF) and as HEAACWAVEINFO (MPEG_HEAAC, tag 0x1610, the
// GUID Media Foundation calls MFAudioFormat_AAC), FLAC, Opus; and Dolby
// Digital (AC-3) and Dolby Digital Plus (E-AC-3).
inline constexpr GUID MEDIASUBTYPE_PCM = MFSubtypeFromFourCC(0x0001);
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = MFSubtypeFromFourCC(0x0003);
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = MFSubtypeFromFourCC(0x0050);
inline constexpr GUID MEDIASUBTYPE_MP3 = MFSubtypeFromFourCC(0x0055);
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = MFSubtypeFromFourCC(0x00FF);
inline constexpr GUID MEDIASUBTYPE_MPEG_HEAAC = MFSubtypeFromFourCC(0x1610);
inline constexpr GUID MEDIASUBTYPE_FLAC = MFSubtypeFromFourCC(0xF1AC);
inline constexpr GUID MEDIASUBTYPE_Opus = MFSubtypeFromFourCC(0x704F);
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = MFAudioFormat_Dolby_AC3;
inline constexpr GUID MEDIASUBTYPE_DOLBY_DDPLUS = MFAudioFormat_Dolby_DDPlus;

// Format blocks beside those of guid.h: MPEG-1 video (MPEG1VIDEOINFO) and
// DV (DVINFO). The filter offers neither; the names are for reading types.
VX_GUID(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
        0x5A);
VX_GUID(FORMAT_DvInfo, 0x05589F84, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
