// CSourceSeeking, the default IMediaSeeking of a source pin: media time
// only, capabilities 0x37, positions and rate stored under the lock handed
// in (m_pLock), and the three change hooks a pin overrides.
//
// m_rtStart, m_rtStop, m_rtDuration and m_dRateSeeking are atomic, so a
// worker thread can read them whole without ever taking m_pLock; writers
// still hold m_pLock so that changes and their hooks stay in order.
#pragma once

#include <atomic>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown_base.h"
#include "platform/win32/critical_section.h"

inline constexpr REFERENCE_TIME kMaxReferenceTime = 0x3FFFFFFFFFFFFFFF;

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  // IMediaSeeking (E_POINTER for a null ppv), else CUnknown's answer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  // Argument rules, then the fields under m_pLock, then (lock released)
  // ChangePositions with which of the two had positioning bits.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  CSourceSeeking(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);

  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;
  // What SetPositions does once the fields hold the new values and m_pLock
  // is released, when at least one of the two moved. By default ChangeStop
  // when the stop moved, then ChangeStart when the start moved; the result
  // is ChangeStart's, else ChangeStop's. A source that takes a new start and
  // a new stop as one change overrides this.
  virtual HRESULT ChangePositions(bool bStartMoved, bool bStopMoved);

  std::atomic<REFERENCE_TIME> m_rtDuration{kMaxReferenceTime};  // atomic; written under m_pLock
  std::atomic<REFERENCE_TIME> m_rtStart{0};                     // atomic; written under m_pLock
  std::atomic<REFERENCE_TIME> m_rtStop{kMaxReferenceTime};      // atomic; written under m_pLock
  std::atomic<double> m_dRateSeeking{1.0};                      // atomic; written under m_pLock
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                          AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos |
                          AM_SEEKING_CanGetDuration;  // 0x37
  CCritSec* m_pLock;
};
