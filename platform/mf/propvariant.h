// PROPVARIANT, the tagged value Media Foundation passes attributes in, and
// the helpers the filter calls on it.
#pragma once

#include "platform/com/unknown.h"

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};
struct CAUB {
  ULONG cElems;
  BYTE* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    char cVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    float fltVal;
    double dblVal;
    SHORT boolVal;
    LPWSTR pwszVal;     // CoTaskMemAlloc'd
    CLSID* puuid;       // CoTaskMemAlloc'd
    IUnknown* punkVal;  // holds a reference
    BLOB blob;          // CoTaskMemAlloc'd data
    CAUB caub;          // VT_VECTOR | VT_UI1, CoTaskMemAlloc'd data
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pv) { *pv = PROPVARIANT{}; }
// Frees what the variant owns and sets it to VT_EMPTY. S_OK, or
// DISP_E_BADVARTYPE for a type it does not know (left untouched).
HRESULT PropVariantClear(PROPVARIANT* pv);
// Deep copy into an uninitialised `dest` (whatever it held is not freed).
// DISP_E_BADVARTYPE for a type it does not know, E_OUTOFMEMORY; `dest` is
// VT_EMPTY after a failure.
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);
// Converts to a 32-bit unsigned value: integral types (VT_I1..VT_UI8,
// VT_INT, VT_UINT), VT_BOOL (TRUE gives 1), VT_R4 / VT_R8 (rounded to
// nearest, ties to even), decimal VT_LPWSTR text; VT_EMPTY gives 0 and S_OK.
// TYPE_E_TYPEMISMATCH for a type or text that does not convert,
// HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW) for an out of range value.
// *pulRet is 0 after any failure.
HRESULT PropVariantToUInt32(REFPROPVARIANT propvar, ULONG* pulRet);
