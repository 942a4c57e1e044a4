// CMediaType, an AM_MEDIA_TYPE that owns its format block and pUnk
// reference, and the free functions for media types handed across
// interfaces (record and block allocated with CoTaskMemAlloc).
//
// Assignment is a deep copy: assigning a record to itself changes nothing;
// otherwise the old block is freed and the old pUnk released, the record is
// copied, the block duplicated (on allocation failure cbFormat 0 and
// pbFormat null) and the new pUnk given a reference.
#pragma once

#include "platform/dshow/dshow_types.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // The empty type: every field zero except bFixedSizeSamples TRUE and
  // lSampleSize 1.
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);
  // Equal major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // Deep copy; E_OUTOFMEMORY when the format block cannot be allocated.
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  BOOL IsValid() const;  // majortype is not GUID_NULL
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG size);
  void SetVariableSize();
  void SetTemporalCompression(BOOL compressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies `length` bytes into a new block of this type's own.
  BOOL SetFormat(const BYTE* format, ULONG length);
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();
  // Frees the block and pUnk and resets to the empty type.
  void InitMediaType();

  // True when every field `partial` specifies (not GUID_NULL) matches.
  BOOL MatchesPartial(const CMediaType* partial) const;
  BOOL IsPartiallySpecified() const;
};

// Frees the format block and releases pUnk of a record the caller owns; the
// record itself stays (cbFormat 0, pbFormat and pUnk null).
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'd deep copy of `src`, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// Deep copy into a record the caller owns (its old content is not freed).
// E_OUTOFMEMORY when the block cannot be allocated: then target has
// cbFormat 0, pbFormat null and no pUnk reference.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
