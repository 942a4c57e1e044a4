// Media Foundation's object interfaces used by the filter: the attribute
// store, media types, media buffers and samples.
#pragma once

#include "platform/com/media_format.h"
#include "platform/mf/propvariant.h"

// Declares the COM-style contracts through which media data and its descriptions are exchanged. A
// keyed attribute store is the base: media types and samples both derive from it, so a format or a
// sample carries its extra properties through the same getters and setters. Bytes live in separate
// buffer objects that a sample holds in order. Values cross the store as PROPVARIANTs, and the
// type tags here are the matching VARTYPE codes, with a blob tagged as a byte vector (0x1000 | 17
// = 0x1011) and not as VT_BLOB.
enum MF_ATTRIBUTE_TYPE : VARTYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Picks whose items Compare has to find on the other side. With A and B in our store and equal A
// and B plus a C in theirs, OUR_ITEMS matches but THEIR_ITEMS does not, because C has no partner
// here.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// Declaration order fixes the vtable slots, so inserting or moving a method changes the layout for
// implementers and callers alike, and also for the media type and sample interfaces built on top.
struct IMFAttributes : IUnknown {
  STDMETHOD(GetItem)(REFGUID guidKey, PROPVARIANT* pValue) PURE;
  STDMETHOD(GetItemType)(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) PURE;
  STDMETHOD(CompareItem)(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) PURE;
  STDMETHOD(Compare)
  (IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) PURE;
  STDMETHOD(GetUINT32)(REFGUID guidKey, UINT32* punValue) PURE;
  STDMETHOD(GetUINT64)(REFGUID guidKey, UINT64* punValue) PURE;
  STDMETHOD(GetDouble)(REFGUID guidKey, double* pfValue) PURE;
  STDMETHOD(GetGUID)(REFGUID guidKey, GUID* pguidValue) PURE;
  STDMETHOD(GetStringLength)(REFGUID guidKey, UINT32* pcchLength) PURE;
  STDMETHOD(GetString)
  (REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) PURE;
  // The store allocates the string here, while GetString fills memory that the caller sized
  // beforehand, typically from GetStringLength plus one for the terminator.
  STDMETHOD(GetAllocatedString)(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) PURE;
  STDMETHOD(GetBlobSize)(REFGUID guidKey, UINT32* pcbBlobSize) PURE;
  STDMETHOD(GetBlob)(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) PURE;
  STDMETHOD(GetAllocatedBlob)(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) PURE;
  STDMETHOD(GetUnknown)(REFGUID guidKey, REFIID riid, LPVOID* ppv) PURE;
  STDMETHOD(SetItem)(REFGUID guidKey, REFPROPVARIANT Value) PURE;
  STDMETHOD(DeleteItem)(REFGUID guidKey) PURE;
  STDMETHOD(DeleteAllItems)() PURE;
  STDMETHOD(SetUINT32)(REFGUID guidKey, UINT32 unValue) PURE;
  STDMETHOD(SetUINT64)(REFGUID guidKey, UINT64 unValue) PURE;
  STDMETHOD(SetDouble)(REFGUID guidKey, double fValue) PURE;
  STDMETHOD(SetGUID)(REFGUID guidKey, REFGUID guidValue) PURE;
  STDMETHOD(SetString)(REFGUID guidKey, LPCWSTR wszValue) PURE;
  STDMETHOD(SetBlob)(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) PURE;
  STDMETHOD(SetUnknown)(REFGUID guidKey, IUnknown* pUnknown) PURE;
  STDMETHOD(LockStore)() PURE;
  STDMETHOD(UnlockStore)() PURE;
  STDMETHOD(GetCount)(UINT32* pcItems) PURE;
  STDMETHOD(GetItemByIndex)(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) PURE;
  STDMETHOD(CopyAllItems)(IMFAttributes* pDest) PURE;

 protected:
  // Protected and non-virtual: an object is let go through Release, and deleting through an
  // interface pointer does not compile.
  ~IMFAttributes() = default;
};
VX_INTERFACE_IID(IMFAttributes, IID_IMFAttributes);

// IMFMediaType::IsEqual's flags: which parts of two types match.
inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

struct IMFMediaType : IMFAttributes {
  STDMETHOD(GetMajorType)(GUID* pguidMajorType) PURE;
  STDMETHOD(IsCompressedFormat)(BOOL* pfCompressed) PURE;
  // The flags are separate bits, so a partial match can be reported: types that share major type
  // and format type but differ in the rest give 0x1 | 0x2 = 0x3.
  STDMETHOD(IsEqual)(IMFMediaType* pIMediaType, DWORD* pdwFlags) PURE;
  // With AM_MEDIA_TYPE_REPRESENTATION: *ppvRepresentation receives an
  // AM_MEDIA_TYPE* owned by the media type, handed back with
  // FreeRepresentation. MF_E_UNSUPPORTED_REPRESENTATION for other GUIDs.
  STDMETHOD(GetRepresentation)(GUID guidRepresentation, LPVOID* ppvRepresentation) PURE;
  // Needs the GUID the representation was requested with, since the untyped pointer says nothing
  // about what it refers to.
  STDMETHOD(FreeRepresentation)(GUID guidRepresentation, LPVOID pvRepresentation) PURE;

 protected:
  ~IMFMediaType() = default;
};
VX_INTERFACE_IID(IMFMediaType, IID_IMFMediaType);

// Writing through the pointer from Lock does not change the current length. A writer that fills
// 100 bytes also calls SetCurrentLength(100), or readers of the length miss the data. Each
// successful Lock needs its own Unlock.
struct IMFMediaBuffer : IUnknown {
  STDMETHOD(Lock)(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetCurrentLength)(DWORD* pcbCurrentLength) PURE;
  STDMETHOD(SetCurrentLength)(DWORD cbCurrentLength) PURE;
  STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) PURE;

 protected:
  ~IMFMediaBuffer() = default;
};
VX_INTERFACE_IID(IMFMediaBuffer, IID_IMFMediaBuffer);

// Times and durations count 100-nanosecond units, so one second is 10,000,000. Buffer order is
// significant, because the joined and copied forms follow it.
struct IMFSample : IMFAttributes {
  STDMETHOD(GetSampleFlags)(DWORD* pdwSampleFlags) PURE;
  STDMETHOD(SetSampleFlags)(DWORD dwSampleFlags) PURE;
  // MF_E_NO_SAMPLE_TIMESTAMP / MF_E_NO_SAMPLE_DURATION when not set.
  STDMETHOD(GetSampleTime)(LONGLONG* phnsSampleTime) PURE;
  STDMETHOD(SetSampleTime)(LONGLONG hnsSampleTime) PURE;
  STDMETHOD(GetSampleDuration)(LONGLONG* phnsSampleDuration) PURE;
  STDMETHOD(SetSampleDuration)(LONGLONG hnsSampleDuration) PURE;
  STDMETHOD(GetBufferCount)(DWORD* pdwBufferCount) PURE;
  STDMETHOD(GetBufferByIndex)(DWORD dwIndex, IMFMediaBuffer** ppBuffer) PURE;
  // May change the sample: the implementation in sample.cpp swaps several buffers for the joined
  // one, whereas CopyToBuffer leaves the list alone.
  STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer** ppBuffer) PURE;
  STDMETHOD(AddBuffer)(IMFMediaBuffer* pBuffer) PURE;
  STDMETHOD(RemoveBufferByIndex)(DWORD dwIndex) PURE;
  STDMETHOD(RemoveAllBuffers)() PURE;
  STDMETHOD(GetTotalLength)(DWORD* pcbTotalLength) PURE;
  STDMETHOD(CopyToBuffer)(IMFMediaBuffer* pBuffer) PURE;

 protected:
  ~IMFSample() = default;
};
VX_INTERFACE_IID(IMFSample, IID_IMFSample);
