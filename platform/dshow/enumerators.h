// CEnumPins and CEnumMediaTypes: the enumerators a filter hands out for its
// pins and a pin for its preferred media types. Each holds a reference on
// what it enumerates and notices when that list changed under it
// (VFW_E_ENUM_OUT_OF_SYNC; Reset picks up the new list).
#pragma once

#include "platform/dshow/base_pin.h"

class CEnumPins : public CUnknown, public IEnumPins {
 public:
  // Starts at the first pin, or where `pEnumPins` stands when cloning.
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  const ComPtr<CBaseFilter> m_pFilter;
  CCritSec m_csPosition;
  int m_Position GUARDED_BY(m_csPosition) = 0;
  LONG m_Version GUARDED_BY(m_csPosition);
};

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  const ComPtr<CBasePin> m_pPin;  // counted on the pin's filter
  CCritSec m_csPosition;
  int m_Position GUARDED_BY(m_csPosition) = 0;
  LONG m_Version GUARDED_BY(m_csPosition);
};
