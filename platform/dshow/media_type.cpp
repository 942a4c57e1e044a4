// CMediaType and the free functions for AM_MEDIA_TYPE records handed across
// interfaces. A media type owns its format block (task memory) and one
// reference on pUnk; every copy is deep so that no two records share a block.
#include "platform/dshow/media_type.h"

#include <cstring>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"

namespace {

void SetEmpty(AM_MEDIA_TYPE* mt) {
  std::memset(mt, 0, sizeof(*mt));
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
}

}  // namespace

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  // A zero-length block is still a block (CoTaskMemAlloc(0) hands one out),
  // so the pointer, not the length, says whether there is one to free.
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  ReleaseAndClear(mt.pUnk);
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  target->pbFormat = nullptr;
  if (source->cbFormat != 0) {
    if (!source->pbFormat) {
      target->cbFormat = 0;
    } else {
      target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
      if (!target->pbFormat) {
        // The copy must not keep a pUnk it holds no reference on: releasing
        // it later would take a reference that belongs to the source.
        target->cbFormat = 0;
        target->pUnk = nullptr;
        return E_OUTOFMEMORY;
      }
      std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
  } else {
    target->cbFormat = 0;
  }
  target->pUnk = ShareReference(target->pUnk);
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (!src) {
    SetEmpty(pmt);
    return pmt;
  }
  if (FAILED(CopyMediaType(pmt, src))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { SetEmpty(this); }

CMediaType::CMediaType(const GUID* type) : CMediaType() {
  if (type) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType() {
  const HRESULT hr = Set(rt);
  if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : CMediaType() {
  const HRESULT hr = Set(rt);
  if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const {
  if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
      !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat) {
    return false;
  }
  if (cbFormat == 0) return true;
  if (!pbFormat || !rt.pbFormat) return pbFormat == rt.pbFormat;
  return std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == static_cast<const AM_MEDIA_TYPE*>(this)) return S_OK;
  // Take the reference on the new pUnk before dropping the old one, so that
  // a source that shares our pUnk keeps it alive through the copy.
  ComPtr<IUnknown> oldUnk;
  oldUnk.attach(std::exchange(pUnk, nullptr));
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
  return CopyMediaType(this, &rt);
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
    return;
  }
  bFixedSizeSamples = TRUE;
  lSampleSize = size;
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length != 0 && !format) return FALSE;
  BYTE* block = AllocFormatBuffer(length);
  if (!block) return FALSE;
  if (length != 0) std::memcpy(block, format, length);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (pbFormat) {
    std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  SetEmpty(this);
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, majortype)) {
    return FALSE;
  }
  if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, subtype)) {
    return FALSE;
  }
  if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
    // A format type given means the format block is given too.
    if (!IsEqualGUID(partial->formattype, formattype) || partial->cbFormat != cbFormat) {
      return FALSE;
    }
    if (cbFormat != 0 && (!pbFormat || !partial->pbFormat ||
                          std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
         IsEqualGUID(formattype, GUID_NULL);
}
