// Media Foundation platform functions: start-up and shut-down, object
// creation, and the source reader factory. Test seams sit beside the calls
// they steer.
#pragma once

#include <functional>

#include "platform/mf/mfreadwrite.h"

inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;  // 0x20070
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Start-up and shut-down are counted; every MFStartup that succeeds is
// balanced by one MFShutdown. MF_E_BAD_STARTUP_VERSION for a version word
// other than 0x10070 or 0x20070.
HRESULT MFStartup(ULONG Version, DWORD dwFlags);
HRESULT MFShutdown();

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
// A media type whose AM_MEDIA_TYPE representation is built from its
// attributes (video as FORMAT_VideoInfo2, audio as FORMAT_WaveFormatEx, the
// codec configuration from MF_MT_USER_DATA after the header) unless a fixed
// one was given with VxSetMediaTypeRepresentation.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);

// Makes GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION) of a type made by
// MFCreateMediaType hand out a deep copy of `representation` from now on
// (null: build it from the attributes again). E_INVALIDARG for another
// implementation's media type.
HRESULT VxSetMediaTypeRepresentation(IMFMediaType* type, const AM_MEDIA_TYPE* representation);
// The same without the copy, for a large format block built once: the type
// takes `representation` (a CoTaskMemAlloc'd AM_MEDIA_TYPE with its format
// block in task memory and its pUnk reference), and frees it on failure.
HRESULT VxAdoptMediaTypeRepresentation(IMFMediaType* type, AM_MEDIA_TYPE* representation);
// A task-memory AM_MEDIA_TYPE with `header`'s fields (and a reference of its
// own on header.pUnk) and a task-memory format block of `cbFormat` bytes:
// a copy of `format`, or zero-filled when `format` is null, for a block to
// be written once where it stays.
HRESULT VxNewAmMediaType(const AM_MEDIA_TYPE& header, const BYTE* format, ULONG cbFormat,
                         AM_MEDIA_TYPE** out);

// Opens a source reader on a URL or file name. Dispatches to the installed
// reader factory; the default factory is the libavformat reader.
HRESULT MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* pAttributes,
                                    IMFSourceReader** ppSourceReader);

using VxSourceReaderFactory =
    std::function<HRESULT(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader)>;
// Installs a reader factory for this process; an empty function restores the
// default one. Tests install their scripted reader here.
void VxSetSourceReaderFactory(VxSourceReaderFactory factory);

// Test seams and counters for start-up / shut-down.
struct VxMFStartupStats {
  int startupCalls;   // every MFStartup call, failed ones included
  int shutdownCalls;  // every MFShutdown call
  int outstanding;    // successful start-ups not yet shut down
  ULONG lastVersion;  // arguments of the latest MFStartup call
  DWORD lastFlags;
};
VxMFStartupStats VxGetMFStartupStats();
// Makes every following MFStartup fail with `hr` (S_OK: succeed again).
void VxSetMFStartupResult(HRESULT hr);
