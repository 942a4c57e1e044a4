// CSourceSeeking, the default IMediaSeeking of a source pin. Application
// threads call it; positions and rate are written under m_pLock and are
// atomic, so the pin's worker reads them without ever taking that lock. The
// change hooks run after the lock is released, so a pin can stop and
// restart its worker from them.
#include "platform/dshow/source_seeking.h"

#include "platform/com/reference_time.h"

CSourceSeeking::CSourceSeeking(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk, phr), m_pLock(pLock) {}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD asked = *pCapabilities;
  // The caller learns which of the asked capabilities are there.
  *pCapabilities = asked & m_dwSeekingCaps;
  return *pCapabilities == asked ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat);
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  // Not among the capabilities: a source that knows its position says so.
  return E_NOTIMPL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                               LONGLONG Source, const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  const bool targetOk = !pTargetFormat || IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME);
  const bool sourceOk = !pSourceFormat || IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME);
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

// SetPositions:
//  1. stop flags given: a null stop is E_POINTER, bits outside the
//     positioning mask E_INVALIDARG;
//  2. current flags given: a null current is E_POINTER, positioning other
//     than absolute or relative E_INVALIDARG (other bits are ignored);
//  3. under m_pLock: start absolute / relative; stop absolute / relative /
//     incremental (from the new start);
//  4. lock released: ChangePositions when either moved (by default
//     ChangeStop, then ChangeStart); its result, else S_OK.
STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags) {
  const DWORD stopPos = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD currentPos = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  if (dwStopFlags) {
    if (!pStop) return E_POINTER;
    if (dwStopFlags & ~static_cast<DWORD>(AM_SEEKING_PositioningBitsMask)) return E_INVALIDARG;
  }
  if (dwCurrentFlags) {
    if (!pCurrent) return E_POINTER;
    if (currentPos != AM_SEEKING_AbsolutePositioning &&
        currentPos != AM_SEEKING_RelativePositioning) {
      return E_INVALIDARG;
    }
  }
  {
    CAutoLock lock(m_pLock);
    // Relative and incremental positions add the caller's value to one
    // already held; the sums saturate, so no value wraps to the other end.
    if (currentPos == AM_SEEKING_AbsolutePositioning) {
      m_rtStart = *pCurrent;
    } else if (currentPos == AM_SEEKING_RelativePositioning) {
      m_rtStart = SaturatingAdd(m_rtStart, *pCurrent);
    }
    if (stopPos == AM_SEEKING_AbsolutePositioning) {
      m_rtStop = *pStop;
    } else if (stopPos == AM_SEEKING_RelativePositioning) {
      m_rtStop = SaturatingAdd(m_rtStop, *pStop);
    } else if (stopPos == AM_SEEKING_IncrementalPositioning) {
      m_rtStop = SaturatingAdd(m_rtStart, *pStop);
    }
  }
  if (!stopPos && !currentPos) return S_OK;
  return ChangePositions(currentPos != 0, stopPos != 0);
}

HRESULT CSourceSeeking::ChangePositions(bool bStartMoved, bool bStopMoved) {
  HRESULT hr = S_OK;
  if (bStopMoved) hr = ChangeStop();
  if (bStartMoved) hr = ChangeStart();
  return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  if (pCurrent) *pCurrent = m_rtStart;
  if (pStop) *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) {
    CAutoLock lock(m_pLock);
    *pLatest = m_rtDuration;
  }
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}
