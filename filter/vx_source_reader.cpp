// The VXSourceReader object itself: creation through the class factory,
// Media Foundation start-up and shut-down (one balanced pair per object),
// interface lookup and the duration cache. Loading, media types, sample
// reading and seeking live in their own files.
//
// Threads: creation, destruction and QueryInterface on the application's or
// the graph's threads; GetFileDuration also on the thread of a pin's
// GetDuration. None of these takes m_csReader.
#include "filter/vx_source_reader.h"

#include <cstring>
#include <new>

#include "pins/vx_source_pin.h"
#include "platform/mf/propvariant.h"
#include "platform/win32/os_version.h"

namespace {

// Media Foundation's version word as the startup call expects it on each
// OS: the 6.0 runtime (Vista, and equally 10.0, whose minor number is also
// 0) takes the older API word; everything else takes the current one.
constexpr ULONG kMFVersionVista = 0x10070;
constexpr ULONG kMFVersionWin7 = 0x20070;

ULONG ChooseMFVersionWord() {
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  // The result is deliberately not looked at: a failed call leaves the
  // record zeroed, and 0.0 falls into the "everything else" case.
  GetVersionExW(&info);
  if (info.dwMajorVersion >= 6 && info.dwMinorVersion == 0) return kMFVersionVista;
  return kMFVersionWin7;
}

}  // namespace

CUnknown* WINAPI VXSourceReader::CreateInstance(LPUNKNOWN /*pUnk*/, HRESULT* phr) {
  // The outer unknown is ignored on purpose: the filter never aggregates.
  // A failed allocation leaves *phr alone so the factory can say
  // E_OUTOFMEMORY; otherwise the object goes back even when start-up failed,
  // and the factory deletes it and hands the failure on.
  return new (std::nothrow) VXSourceReader(phr);
}

VXSourceReader::VXSourceReader(HRESULT* phr)
    : CSource("Vexamo MFT Wrapper (SourceReader)", nullptr, CLSID_VXSourceReader),
      m_dwVideoStream(MF_SOURCE_READER_FIRST_VIDEO_STREAM),
      m_dwAudioStream(MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
  m_served[0].dwReadStream.store(m_dwVideoStream);
  m_served[1].dwReadStream.store(m_dwAudioStream);
  const HRESULT hr = MFStartup(ChooseMFVersionWord(), MFSTARTUP_FULL);
  if (phr) *phr = hr;
}

VXSourceReader::~VXSourceReader() {
  // Shut down first, whether or not start-up succeeded: the destructor is
  // the other half of the constructor's MFStartup in every case.
  MFShutdown();
  m_pReader = nullptr;
  m_mtFile.InitMediaType();
  m_strFileName.clear();
  // m_csReader goes with the members; the CSource base then deletes the
  // pins still listed.
}

STDMETHODIMP VXSourceReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IFileSourceFilter)) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  }
  if (IsEqualIID(riid, IID_IAMStreamSelect)) {
    return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
  }
  // IMediaSeeking is deliberately not answered here: seeking is per pin.
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT VXSourceReader::QueryDuration(REFERENCE_TIME* prtDuration) {
  if (!prtDuration) return E_POINTER;
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  PROPVARIANT var;
  PropVariantInit(&var);
  const HRESULT hr =
      m_pReader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &var);
  // The duration is a VT_UI8 in 100 ns; the type is taken on trust.
  if (SUCCEEDED(hr)) *prtDuration = static_cast<REFERENCE_TIME>(var.uhVal.QuadPart);
  PropVariantClear(&var);
  return hr;
}

HRESULT VXSourceReader::GetFileDuration(REFERENCE_TIME* prtDuration) {
  if (!prtDuration) return E_POINTER;
  // Without a reader the cache means nothing, even if an earlier file left a
  // value in it.
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  const REFERENCE_TIME cached = m_rtFileDuration.load();
  if (cached != 0) {
    *prtDuration = cached;
    return S_OK;
  }

  REFERENCE_TIME duration = 0;
  const HRESULT hr = QueryDuration(&duration);
  if (FAILED(hr)) return hr;
  // A duration of 0 stores 0, which is "not known": the next call asks again.
  *prtDuration = duration;
  m_rtFileDuration.store(duration);
  return hr;
}
