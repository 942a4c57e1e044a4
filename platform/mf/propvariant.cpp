// PROPVARIANT lifetime and conversion: clearing, deep copies, and the
// 32-bit unsigned conversion the filter reads media source characteristics
// with. Owned memory is task memory, as it is for every caller of these.
#include "platform/mf/propvariant.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"

namespace {

// Manages tagged values by switching on the tag: tags that own memory or a reference get a case of
// their own, and the rest must pass this list of plain values or be refused. Clearing and copying
// share the list, so a new owning tag needs a case in both and must stay out of it, or its pointer
// would be leaked by one and aliased by the other. Conversion to 32 bits has its own switch, which
// sends signed, unsigned, floating and text input through range-checking helpers that write their
// result only on success.
bool IsPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Clearing *out first matters because it points into a bitwise copy that still holds the source's
// pointer. With size 0 the result is therefore null and not an alias of the source's block.
HRESULT CopyBytes(const BYTE* source, ULONG size, BYTE** out) {
  *out = nullptr;
  if (size == 0) return S_OK;
  if (!source) return E_INVALIDARG;
  *out = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, source, size);
  return S_OK;
}

constexpr HRESULT kOverflow = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);

HRESULT FromSigned(int64_t value, ULONG* out) {
  // The limit is widened to 64 bits so that the comparison stays signed. -1 and 4294967296
  // overflow; 0 and 4294967295 pass.
  if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<ULONG>::max())) {
    return kOverflow;
  }
  *out = static_cast<ULONG>(value);
  return S_OK;
}

HRESULT FromUnsigned(uint64_t value, ULONG* out) {
  if (value > std::numeric_limits<ULONG>::max()) return kOverflow;
  *out = static_cast<ULONG>(value);
  return S_OK;
}

HRESULT FromDouble(double value, ULONG* out) {
  // NaN has to be caught here, since it compares false against both limits below and would reach
  // the cast.
  if (std::isnan(value)) return TYPE_E_TYPEMISMATCH;
  const double rounded = std::nearbyint(value);  // default mode: ties to even
  // The range is tested after rounding: -0.4 becomes zero and passes, 4294967295.5 becomes
  // 4294967296 and overflows, and 2.5 gives 2.
  if (rounded < 0.0 || rounded > static_cast<double>(std::numeric_limits<ULONG>::max())) {
    return kOverflow;
  }
  *out = static_cast<ULONG>(rounded);
  return S_OK;
}

// Decimal text with optional surrounding spaces and an optional sign.
HRESULT FromText(LPCWSTR text, ULONG* out) {
  if (!text) return TYPE_E_TYPEMISMATCH;
  size_t i = 0;
  while (text[i] == u' ' || text[i] == u'\t') ++i;
  bool negative = false;
  // Consumes one sign at most, so "+-5" finds no digit next and is a mismatch.
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  uint64_t value = 0;
  size_t digits = 0;
  bool tooLarge = false;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    // Larger results are reset to 0 below, so value enters each pass at 4294967295 or less and the
    // product fits 64 bits however long the text is.
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > std::numeric_limits<ULONG>::max()) {
      // Keep scanning to tell "too large" from "not a number".
      tooLarge = true;
      value = 0;
    }
  }
  while (text[i] == u' ' || text[i] == u'\t') ++i;
  // Something must have been read and nothing may follow: "", "12.5" and "12 34" are mismatches.
  if (digits == 0 || text[i] != 0) return TYPE_E_TYPEMISMATCH;
  // "-0" is accepted as 0, while "-5" is a number out of range and not a mismatch.
  if (tooLarge || (negative && value != 0)) return kOverflow;
  *out = static_cast<ULONG>(value);
  return S_OK;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return S_OK;
  switch (pv->vt) {
    case VT_LPWSTR:
      CoTaskMemFree(pv->pwszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(pv->puuid);
      break;
    case VT_BLOB:
      CoTaskMemFree(pv->blob.pBlobData);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(pv->caub.pElems);
      break;
    case VT_UNKNOWN:
      ReleaseAndClear(pv->punkVal);
      break;
    default:
      // Returns before the reset below, so a variant with an unknown tag keeps its contents.
      if (!IsPlainValue(pv->vt)) return DISP_E_BADVARTYPE;
      break;
  }
  PropVariantInit(pv);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src) {
  if (!dest || !src) return E_POINTER;
  // Copying onto itself must stop here, or the fresh copy would overwrite the only pointer to the
  // owned memory.
  if (dest == src) return S_OK;
  // The bitwise copy brings the tag, counts and plain values; the cases below replace the owning
  // pointers. A null string or GUID pointer stays null.
  PROPVARIANT copy = *src;
  HRESULT hr = S_OK;
  switch (src->vt) {
    case VT_LPWSTR:
      if (src->pwszVal) {
        size_t n = 0;
        while (src->pwszVal[n]) ++n;
        // Room for the terminator is included: "abc" has n = 3 and takes 4 characters.
        copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
        if (copy.pwszVal) {
          std::memcpy(copy.pwszVal, src->pwszVal, (n + 1) * sizeof(WCHAR));
        } else {
          hr = E_OUTOFMEMORY;
        }
      }
      break;
    case VT_CLSID:
      if (src->puuid) {
        copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (copy.puuid) {
          *copy.puuid = *src->puuid;
        } else {
          hr = E_OUTOFMEMORY;
        }
      }
      break;
    case VT_BLOB:
      hr = CopyBytes(src->blob.pBlobData, src->blob.cbSize, &copy.blob.pBlobData);
      break;
    case VT_VECTOR | VT_UI1:
      hr = CopyBytes(src->caub.pElems, src->caub.cElems, &copy.caub.pElems);
      break;
    case VT_UNKNOWN:
      // An interface is shared and not cloned: both variants refer to the same object, and each
      // one's reference is dropped by its own PropVariantClear.
      copy.punkVal = ShareReference(copy.punkVal);
      break;
    default:
      if (!IsPlainValue(src->vt)) hr = DISP_E_BADVARTYPE;
      break;
  }
  // Nothing needs freeing, because each case makes at most one allocation and fails only when it
  // has none.
  if (FAILED(hr)) {
    PropVariantInit(dest);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT PropVariantToUInt32(REFPROPVARIANT propvar, ULONG* pulRet) {
  if (!pulRet) return E_POINTER;
  *pulRet = 0;
  ULONG value = 0;
  HRESULT hr = S_OK;
  switch (propvar.vt) {
    case VT_EMPTY:
      break;
    case VT_UI4:
    case VT_UINT:
      value = propvar.ulVal;
      break;
    case VT_UI1:
      value = propvar.bVal;
      break;
    case VT_UI2:
      value = propvar.uiVal;
      break;
    case VT_UI8:
      hr = FromUnsigned(propvar.uhVal.QuadPart, &value);
      break;
    case VT_I1:
      // Plain char may be unsigned on some targets; without the cast, -1 could be read as 255 and
      // pass the range check.
      hr = FromSigned(static_cast<signed char>(propvar.cVal), &value);
      break;
    case VT_I2:
      hr = FromSigned(propvar.iVal, &value);
      break;
    case VT_I4:
    case VT_INT:
      hr = FromSigned(propvar.lVal, &value);
      break;
    case VT_I8:
      hr = FromSigned(propvar.hVal.QuadPart, &value);
      break;
    case VT_BOOL:
      // Any non-zero boolVal becomes 1, including the usual VARIANT_TRUE, which is -1.
      value = propvar.boolVal ? 1 : 0;
      break;
    case VT_R4:
      hr = FromDouble(propvar.fltVal, &value);
      break;
    case VT_R8:
      hr = FromDouble(propvar.dblVal, &value);
      break;
    case VT_LPWSTR:
      hr = FromText(propvar.pwszVal, &value);
      break;
    default:
      hr = TYPE_E_TYPEMISMATCH;
      break;
  }
  if (FAILED(hr)) return hr;
  *pulRet = value;
  return S_OK;
}
