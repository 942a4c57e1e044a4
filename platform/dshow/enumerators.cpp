// The pin and media-type enumerators. They read the filter's pin list and
// the pin's GetMediaType afresh on every Next, so they never hand out a pin
// or a type that has gone; a change of list makes them VFW_E_ENUM_OUT_OF_SYNC.
#include "platform/dshow/enumerators.h"

#include <new>

// --- CEnumPins ------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : CUnknown("CEnumPins", nullptr), m_pFilter(pFilter), m_Version(pFilter->GetPinVersion()) {
  // A clone takes both the position and the version of its source. Clone holds the source's
  // m_csPosition while this runs, which is why the source's guarded fields can be read here
  // without taking a lock.
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_Version = pEnumPins->m_Version;
  }
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumPins)) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  // The count may be left out for a request of one, since the return code then tells it: S_OK for
  // one pin, S_FALSE for none.
  if (!pcFetched && cPins != 1) return E_POINTER;
  if (pcFetched) *pcFetched = 0;
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins) {
    CBasePin* pin = m_pFilter->GetPin(m_Position);
    // A null pin marks the end of the list. The position stays there, so a further Next on an
    // unchanged list gives S_FALSE with a count of zero.
    if (!pin) break;
    ++m_Position;
    GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(&ppPins[fetched]));
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Worked out in 64 bits because cPins is unsigned and may exceed an int. With 3 pins and the
  // position at 1, remaining is 2: Skip(2) moves to 3 and gives S_OK, while Skip(5) also stops at
  // 3 but gives S_FALSE.
  const int64_t remaining = int64_t{m_pFilter->GetPinCount()} - m_Position;
  if (int64_t{cPins} > remaining) {
    m_Position += static_cast<int>(remaining > 0 ? remaining : 0);
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  CAutoLock lock(&m_csPosition);
  m_Position = 0;
  // Taking the current version ends the out-of-sync state. The position goes back to zero with it,
  // because an index into the old list means nothing in the new one.
  m_Version = m_pFilter->GetPinVersion();
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumPins(m_pFilter.get(), this);
  if (!clone) return E_OUTOFMEMORY;
  return clone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

// --- CEnumMediaTypes ------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown("CEnumMediaTypes", nullptr), m_pPin(pPin), m_Version(pPin->GetMediaTypeVersion()) {
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  }
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumMediaTypes)) {
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (!pcFetched && cMediaTypes != 1) return E_POINTER;
  if (pcFetched) *pcFetched = 0;
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType mt;
    // The list ends at the first position that does not answer S_OK: a
    // pin's failure to build its type reads as an empty list, not as a type.
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
    // mt ends with this turn of the loop, so the caller gets an allocated copy of its own, which
    // it must free.
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    // Running out of memory is an error only when nothing has been fetched. If three types are
    // asked for and the third copy fails, the caller gets two and S_FALSE, and the position still
    // stands on the third, so the next call tries it again.
    if (!copy) {
      if (fetched == 0) return E_OUTOFMEMORY;
      break;
    }
    ++m_Position;
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // The types are stepped through one by one, as the end shows only when GetMediaType stops
  // answering S_OK. On S_FALSE the position is left at that end.
  while (cMediaTypes > 0) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
    ++m_Position;
    --cMediaTypes;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  CAutoLock lock(&m_csPosition);
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CAutoLock lock(&m_csPosition);
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumMediaTypes(m_pPin.get(), this);
  if (!clone) return E_OUTOFMEMORY;
  return clone->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}
