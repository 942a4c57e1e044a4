// IMFSourceReader, the synchronous source reader the filter reads from, with
// its stream selectors and stream flags.
#pragma once

#include "platform/mf/mfobjects.h"

// Defines the vocabulary for pulling samples out of a media source: stream selectors, result flags
// and the reader interface that uses them. The selectors sit at the top of the DWORD range, clear
// of ordinary stream indexes counted from 0. Two values carry two names each, 0xFFFFFFFF and
// 0xFFFFFFFE, so their meaning depends on the method they are passed to.
inline constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
inline constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
inline constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
inline constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

// Bits that can arrive together, so test them with a mask and not by equality: end of stream with
// a changed current type is 0x2 | 0x20 = 0x22.
enum MF_SOURCE_READER_FLAG : DWORD {
  MF_SOURCE_READERF_ERROR = 0x1,
  MF_SOURCE_READERF_ENDOFSTREAM = 0x2,
  MF_SOURCE_READERF_NEWSTREAM = 0x4,
  MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10,
  MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20,
  MF_SOURCE_READERF_STREAMTICK = 0x100,
  MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x200,
};

enum MF_SOURCE_READER_CONTROL_FLAG : DWORD { MF_SOURCE_READER_CONTROLF_DRAIN = 0x1 };

enum MFMEDIASOURCE_CHARACTERISTICS : DWORD {
  MFMEDIASOURCE_IS_LIVE = 0x1,
  MFMEDIASOURCE_CAN_SEEK = 0x2,
  MFMEDIASOURCE_CAN_PAUSE = 0x4,
  MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8,
};

struct IMFSourceReader : IUnknown {
  STDMETHOD(GetStreamSelection)(DWORD dwStreamIndex, BOOL* pfSelected) PURE;
  STDMETHOD(SetStreamSelection)(DWORD dwStreamIndex, BOOL fSelected) PURE;
  STDMETHOD(GetNativeMediaType)(DWORD dwStreamIndex, DWORD dwMediaTypeIndex, IMFMediaType** ppMediaType) PURE;
  STDMETHOD(GetCurrentMediaType)(DWORD dwStreamIndex, IMFMediaType** ppMediaType) PURE;
  STDMETHOD(SetCurrentMediaType)(DWORD dwStreamIndex, DWORD* pdwReserved, IMFMediaType* pMediaType) PURE;
  STDMETHOD(SetCurrentPosition)(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) PURE;
  // Success does not promise a sample: at the end of a stream or on a stream tick *ppSample can be
  // null, so callers look at the flags and the pointer as well as the HRESULT.
  STDMETHOD(ReadSample)(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                        DWORD* pdwStreamFlags, LONGLONG* pllTimestamp, IMFSample** ppSample) PURE;
  STDMETHOD(Flush)(DWORD dwStreamIndex) PURE;
  STDMETHOD(GetServiceForStream)(DWORD dwStreamIndex, REFGUID guidService, REFIID riid, LPVOID* ppvObject) PURE;
  STDMETHOD(GetPresentationAttribute)(DWORD dwStreamIndex, REFGUID guidAttribute, PROPVARIANT* pvarAttribute) PURE;

 protected:
  ~IMFSourceReader() = default;
};
VX_INTERFACE_IID(IMFSourceReader, IID_IMFSourceReader);
