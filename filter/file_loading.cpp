// IFileSourceFilter of VXSourceReader: Load opens the file with a source
// reader, records name, type and duration, and creates one output pin per
// stream found; GetCurFile gives the recorded name and type back.
//
// Threads: the caller's (application or graph manager). Load runs on a
// stopped filter only and holds the filter's state lock for its whole run,
// so no state change can start worker threads on a half-replaced reader.
#include <cstring>
#include <new>

#include "filter/vx_source_reader.h"
#include "pins/vx_source_pin.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/mf/propvariant.h"

STDMETHODIMP VXSourceReader::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  // The name and the pins are built with the standard library; running out
  // of memory there is E_OUTOFMEMORY to the caller, never an exception.
  return VxNoThrow([&] { return LoadFile(pszFileName, pmt); });
}

HRESULT VXSourceReader::LoadFile(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;

  // The workers read m_pReader under m_csReader only, and Load swaps it
  // without that lock, so a running or paused filter must not be reloaded.
  // Holding the state lock keeps the filter stopped until Load is done.
  CAutoLock stateLock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;

  m_strFileName.assign(pszFileName);
  if (pmt) {
    m_mtFile = *pmt;
  } else {
    m_mtFile.InitMediaType();
  }

  // put() lets go of the previous reader before the new one is opened.
  HRESULT hr = MFCreateSourceReaderFromURL(pszFileName, nullptr, m_pReader.put());
  if (FAILED(hr)) {
    // Never trust an out parameter of a failed call: what it left there is
    // not ours to release.
    static_cast<void>(m_pReader.detach());
    return hr;
  }

  // A file whose duration cannot be read still plays; the cache keeps what
  // it held, so GetFileDuration will ask again later.
  PROPVARIANT var;
  PropVariantInit(&var);
  if (SUCCEEDED(m_pReader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
                                                    &var))) {
    m_rtFileDuration.store(static_cast<REFERENCE_TIME>(var.uhVal.QuadPart));
  }
  PropVariantClear(&var);

  SetFileMediaType(pmt);
  return CreatePins();
}

STDMETHODIMP VXSourceReader::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  if (m_strFileName.empty()) return E_INVALIDARG;

  const SIZE_T cb = (m_strFileName.size() + 1) * sizeof(WCHAR);
  auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
  if (!name) return E_OUTOFMEMORY;
  std::memcpy(name, m_strFileName.c_str(), cb);

  if (pmt) {
    if (FAILED(CopyMediaType(pmt, &m_mtFile))) {
      // Half a result would leave the caller guessing what to free: hand
      // out neither the name nor any owned part of the type.
      pmt->cbFormat = 0;
      pmt->pbFormat = nullptr;
      pmt->pUnk = nullptr;
      CoTaskMemFree(name);
      return E_OUTOFMEMORY;
    }
  }

  *ppszFileName = name;
  return S_OK;
}

HRESULT VXSourceReader::SetFileMediaType(const AM_MEDIA_TYPE* pmt) {
  CMediaType mt;
  if (pmt) {
    mt = *pmt;
  } else {
    // What a file source reports when it was not told otherwise: a byte
    // stream of unspecified kind.
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_NULL);
  }
  m_mtFile = mt;
  return S_OK;
}

namespace {

// Builds a pin and checks that it made it into the filter's pin list. A pin
// the list does not hold would never be seen by the graph nor deleted with
// the filter, so it is deleted here and the failure goes to Load.
template <class Pin>
HRESULT BuildPin(VXSourceReader* filter, LPCWSTR name, DWORD stream, Pin** link) {
  HRESULT hr = S_OK;
  Pin* pin = new (std::nothrow) Pin(filter, name, stream, &hr);
  if (!pin) {
    *link = nullptr;
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete pin;
    *link = nullptr;
    return hr;
  }
  *link = pin;
  return S_OK;
}

}  // namespace

HRESULT VXSourceReader::CreatePins() {
  if (!m_pReader) return MF_E_NOT_INITIALIZED;

  bool found = false;
  HRESULT hrPins = S_OK;  // the first pin that could not be built

  // Video first, so that "VideoOut" stands before "AudioOut" in the list.
  ComPtr<IMFMediaType> videoType;
  if (SUCCEEDED(m_pReader->GetNativeMediaType(m_dwVideoStream, 0, videoType.put()))) {
    found = true;
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    // A type that cannot be read (or is missing) simply is not DV.
    if (videoType && SUCCEEDED(videoType->GetGUID(MF_MT_MAJOR_TYPE, &major)) &&
        SUCCEEDED(videoType->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
        IsEqualGUID(major, MFMediaType_Video) && IsEqualGUID(subtype, MFVideoFormat_DVSD)) {
      // Sticky: a later non-DV file does not clear it.
      m_bDVVideo = TRUE;
    }
    const HRESULT hr = BuildPin(this, kVXVideoPinName, m_dwVideoStream, &m_pVideoPin);
    if (FAILED(hr) && SUCCEEDED(hrPins)) hrPins = hr;
  }

  ComPtr<IMFMediaType> audioType;
  const HRESULT hrAudio = m_pReader->GetNativeMediaType(m_dwAudioStream, 0, audioType.put());
  if (SUCCEEDED(hrAudio)) {
    found = true;
    const HRESULT hr = BuildPin(this, kVXAudioPinName, m_dwAudioStream, &m_pAudioPin);
    if (FAILED(hr) && SUCCEEDED(hrPins)) hrPins = hr;
  }

  FindStreams();
  if (FAILED(hrPins)) return hrPins;
  // Neither stream: the audio query says why. The reader stays open.
  return found ? S_OK : hrAudio;
}
