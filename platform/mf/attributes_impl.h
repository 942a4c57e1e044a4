// MFAttributesImpl: a complete, thread-safe IMFAttributes over a small store,
// shared by every attribute-bearing object of the platform (attribute stores,
// media types, samples, the libavformat reader's pooled objects).
//
// Usage: derive from MFAttributesImpl<IMFMediaType> (or <IMFSample>,
// <IMFAttributes>) and supply IUnknown (VxMFUnknown in unknown_impl.h does,
// for the platform's own objects) and the interface's own methods:
//
//   class MyType final
//       : public VxMFUnknown<MFAttributesImpl<IMFMediaType>, IMFMediaType, IMFAttributes> {
//     STDMETHODIMP GetMajorType(GUID* p) override { return GetGUID(MF_MT_MAJOR_TYPE, p); }
//     ...
//   };
//
// Any thread may call any method. Every call takes the store's recursive lock
// (m_csAttributes), which LockStore holds across calls for one thread.
// Lookups walk a small vector: the Get* calls of fixed-size values allocate
// nothing.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/mf/mfobjects.h"
#include "platform/win32/critical_section.h"

namespace vx_mf {

// The value types an attribute store accepts.
inline bool IsAttributeType(VARTYPE vt) {
  switch (vt) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_VECTOR | VT_UI1:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

inline size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Value equality of two attribute values (strings and blobs by content,
// objects by identity).
inline bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_UI4:
      return a.ulVal == b.ulVal;
    case VT_UI8:
      return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8:
      return a.dblVal == b.dblVal;
    case VT_CLSID:
      return a.puuid && b.puuid && IsEqualGUID(*a.puuid, *b.puuid);
    case VT_LPWSTR: {
      if (!a.pwszVal || !b.pwszVal) return a.pwszVal == b.pwszVal;
      const size_t n = WideLength(a.pwszVal);
      return n == WideLength(b.pwszVal) &&
             std::memcmp(a.pwszVal, b.pwszVal, n * sizeof(WCHAR)) == 0;
    }
    case VT_VECTOR | VT_UI1:
      return a.caub.cElems == b.caub.cElems &&
             (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
      return a.punkVal == b.punkVal;
    default:
      return false;
  }
}

// One stored attribute; owns its value.
struct AttributeItem {
  GUID key;
  PROPVARIANT value;
};

}  // namespace vx_mf

template <class Base>
class MFAttributesImpl : public Base {
 public:
  MFAttributesImpl() = default;
  MFAttributesImpl(const MFAttributesImpl&) = delete;
  MFAttributesImpl& operator=(const MFAttributesImpl&) = delete;

  STDMETHODIMP GetItem(REFGUID guidKey, PROPVARIANT* pValue) override {
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = Find(guidKey);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    // A null destination only asks whether the key is there.
    if (!pValue) return S_OK;
    return PropVariantCopy(pValue, v);
  }

  STDMETHODIMP GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override {
    if (!pType) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = Find(guidKey);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    *pType = static_cast<MF_ATTRIBUTE_TYPE>(v->vt);
    return S_OK;
  }

  STDMETHODIMP CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override {
    if (!pbResult) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = Find(guidKey);
    *pbResult = (v && vx_mf::AttributeValuesEqual(*v, Value)) ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHODIMP Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                       BOOL* pbResult) override {
    if (!pbResult) return E_POINTER;
    *pbResult = FALSE;
    if (!pTheirs) return E_POINTER;
    if (MatchType > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;

    std::vector<vx_mf::AttributeItem> ours;
    std::vector<vx_mf::AttributeItem> theirs;
    RETURN_IF_FAILED(SnapshotBoth(this, pTheirs, &ours, &theirs));

    bool result = false;
    switch (MatchType) {
      case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        result = Contains(ours, theirs);
        break;
      case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        result = Contains(theirs, ours);
        break;
      case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        result = ours.size() == theirs.size() && Contains(ours, theirs);
        break;
      case MF_ATTRIBUTES_MATCH_INTERSECTION:
        result = true;
        for (const auto& item : ours) {
          const vx_mf::AttributeItem* match = FindIn(theirs, item.key);
          if (match && !vx_mf::AttributeValuesEqual(item.value, match->value)) result = false;
        }
        break;
      case MF_ATTRIBUTES_MATCH_SMALLER:
        result = ours.size() <= theirs.size() ? Contains(ours, theirs) : Contains(theirs, ours);
        break;
    }
    ClearItems(&ours);
    ClearItems(&theirs);
    *pbResult = result ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHODIMP GetUINT32(REFGUID guidKey, UINT32* punValue) override {
    if (!punValue) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_UI4);
    if (!v) return LookupError(guidKey);
    *punValue = v->ulVal;
    return S_OK;
  }

  STDMETHODIMP GetUINT64(REFGUID guidKey, UINT64* punValue) override {
    if (!punValue) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_UI8);
    if (!v) return LookupError(guidKey);
    *punValue = v->uhVal.QuadPart;
    return S_OK;
  }

  STDMETHODIMP GetDouble(REFGUID guidKey, double* pfValue) override {
    if (!pfValue) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_R8);
    if (!v) return LookupError(guidKey);
    *pfValue = v->dblVal;
    return S_OK;
  }

  STDMETHODIMP GetGUID(REFGUID guidKey, GUID* pguidValue) override {
    if (!pguidValue) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_CLSID);
    if (!v) return LookupError(guidKey);
    *pguidValue = *v->puuid;
    return S_OK;
  }

  STDMETHODIMP GetStringLength(REFGUID guidKey, UINT32* pcchLength) override {
    if (!pcchLength) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_LPWSTR);
    if (!v) return LookupError(guidKey);
    *pcchLength = static_cast<UINT32>(vx_mf::WideLength(v->pwszVal));
    return S_OK;
  }

  // cchBufSize counts the terminating null; *pcchLength (optional) does not.
  STDMETHODIMP GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                         UINT32* pcchLength) override {
    if (!pwszValue) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_LPWSTR);
    if (!v) return LookupError(guidKey);
    const size_t n = vx_mf::WideLength(v->pwszVal);
    if (pcchLength) *pcchLength = static_cast<UINT32>(n);
    if (cchBufSize < n + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pwszValue, v->pwszVal, (n + 1) * sizeof(WCHAR));
    return S_OK;
  }

  STDMETHODIMP GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                  UINT32* pcchLength) override {
    if (!ppwszValue || !pcchLength) return E_POINTER;
    *ppwszValue = nullptr;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_LPWSTR);
    if (!v) return LookupError(guidKey);
    const size_t n = vx_mf::WideLength(v->pwszVal);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, v->pwszVal, (n + 1) * sizeof(WCHAR));
    *ppwszValue = copy;
    *pcchLength = static_cast<UINT32>(n);
    return S_OK;
  }

  STDMETHODIMP GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override {
    if (!pcbBlobSize) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_VECTOR | VT_UI1);
    if (!v) return LookupError(guidKey);
    *pcbBlobSize = v->caub.cElems;
    return S_OK;
  }

  STDMETHODIMP GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                       UINT32* pcbBlobSize) override {
    if (!pBuf) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_VECTOR | VT_UI1);
    if (!v) return LookupError(guidKey);
    if (pcbBlobSize) *pcbBlobSize = v->caub.cElems;
    if (cbBufSize < v->caub.cElems) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    if (v->caub.cElems) std::memcpy(pBuf, v->caub.pElems, v->caub.cElems);
    return S_OK;
  }

  STDMETHODIMP GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override {
    if (!ppBuf || !pcbSize) return E_POINTER;
    *ppBuf = nullptr;
    CAutoLock lock(&m_csAttributes);
    const PROPVARIANT* v = FindTyped(guidKey, VT_VECTOR | VT_UI1);
    if (!v) return LookupError(guidKey);
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(v->caub.cElems));
    if (!copy) return E_OUTOFMEMORY;
    if (v->caub.cElems) std::memcpy(copy, v->caub.pElems, v->caub.cElems);
    *ppBuf = copy;
    *pcbSize = v->caub.cElems;
    return S_OK;
  }

  STDMETHODIMP GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> unk;
    {
      CAutoLock lock(&m_csAttributes);
      const PROPVARIANT* v = FindTyped(guidKey, VT_UNKNOWN);
      if (!v) return LookupError(guidKey);
      unk = ComPtr<IUnknown>(v->punkVal);
    }
    // The stored object is asked outside the lock: its QueryInterface may
    // call back into this store.
    return unk->QueryInterface(riid, ppv);
  }

  STDMETHODIMP SetItem(REFGUID guidKey, REFPROPVARIANT Value) override {
    if (!vx_mf::IsAttributeType(Value.vt)) return MF_E_INVALIDTYPE;
    if (Value.vt == VT_CLSID && !Value.puuid) return E_POINTER;
    if (Value.vt == VT_LPWSTR && !Value.pwszVal) return E_POINTER;
    if (Value.vt == VT_UNKNOWN && !Value.punkVal) return E_POINTER;
    if (Value.vt == (VT_VECTOR | VT_UI1) && Value.caub.cElems && !Value.caub.pElems) {
      return E_POINTER;
    }
    PROPVARIANT copy;
    PropVariantInit(&copy);
    RETURN_IF_FAILED(PropVariantCopy(&copy, &Value));
    PROPVARIANT old;
    PropVariantInit(&old);
    HRESULT hr = S_OK;
    {
      CAutoLock lock(&m_csAttributes);
      if (PROPVARIANT* v = FindMutable(guidKey)) {
        old = *v;
        *v = copy;
      } else {
        // Named here, under the lock: the analysis does not follow it into
        // the lambda.
        std::vector<vx_mf::AttributeItem>* items = &m_items;
        hr = VxNoThrow([&] {
          items->push_back(vx_mf::AttributeItem{guidKey, copy});
          return S_OK;
        });
        if (FAILED(hr)) old = copy;  // not stored: freed below
      }
    }
    // The replaced value may hold an object whose release re-enters us.
    PropVariantClear(&old);
    return hr;
  }

  // Deleting a key that is not there succeeds.
  STDMETHODIMP DeleteItem(REFGUID guidKey) override {
    PROPVARIANT old;
    PropVariantInit(&old);
    {
      CAutoLock lock(&m_csAttributes);
      for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (IsEqualGUID(it->key, guidKey)) {
          old = it->value;
          m_items.erase(it);
          break;
        }
      }
    }
    PropVariantClear(&old);
    return S_OK;
  }

  STDMETHODIMP DeleteAllItems() override {
    std::vector<vx_mf::AttributeItem> old;
    {
      CAutoLock lock(&m_csAttributes);
      old.swap(m_items);
    }
    ClearItems(&old);
    return S_OK;
  }

  STDMETHODIMP SetUINT32(REFGUID guidKey, UINT32 unValue) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = unValue;
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetUINT64(REFGUID guidKey, UINT64 unValue) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = unValue;
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetDouble(REFGUID guidKey, double fValue) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = fValue;
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetGUID(REFGUID guidKey, REFGUID guidValue) override {
    GUID value = guidValue;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = &value;
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetString(REFGUID guidKey, LPCWSTR wszValue) override {
    if (!wszValue) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(wszValue);  // copied by SetItem, never written
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override {
    if (!pBuf && cbBufSize) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = cbBufSize;
    v.caub.pElems = const_cast<UINT8*>(pBuf);  // copied by SetItem, never written
    return SetItem(guidKey, v);
  }

  STDMETHODIMP SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override {
    if (!pUnknown) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = pUnknown;
    return SetItem(guidKey, v);
  }

  // Holds the store for the calling thread until UnlockStore, so that a
  // GetCount / GetItemByIndex walk sees one consistent state.
  // The lock outlives the call, which the analysis cannot follow.
  STDMETHODIMP LockStore() ACQUIRE(m_csAttributes) NO_THREAD_SAFETY_ANALYSIS override {
    m_csAttributes.Lock();
    return S_OK;
  }
  STDMETHODIMP UnlockStore() RELEASE(m_csAttributes) NO_THREAD_SAFETY_ANALYSIS override {
    if (!CritCheckIn(&m_csAttributes)) return E_UNEXPECTED;
    m_csAttributes.Unlock();
    return S_OK;
  }

  STDMETHODIMP GetCount(UINT32* pcItems) override {
    if (!pcItems) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    *pcItems = static_cast<UINT32>(m_items.size());
    return S_OK;
  }

  STDMETHODIMP GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override {
    if (!pguidKey) return E_POINTER;
    CAutoLock lock(&m_csAttributes);
    if (unIndex >= m_items.size()) return E_INVALIDARG;
    if (pValue) RETURN_IF_FAILED(PropVariantCopy(pValue, &m_items[unIndex].value));
    *pguidKey = m_items[unIndex].key;
    return S_OK;
  }

  // Replaces everything in pDest with a copy of this store.
  STDMETHODIMP CopyAllItems(IMFAttributes* pDest) override {
    if (!pDest) return E_POINTER;
    if (pDest == static_cast<IMFAttributes*>(this)) return S_OK;
    std::vector<vx_mf::AttributeItem> ours;
    RETURN_IF_FAILED(Snapshot(this, &ours));
    HRESULT hr = pDest->DeleteAllItems();
    for (size_t i = 0; SUCCEEDED(hr) && i < ours.size(); ++i) {
      hr = pDest->SetItem(ours[i].key, ours[i].value);
    }
    ClearItems(&ours);
    return SUCCEEDED(hr) ? S_OK : hr;
  }

 protected:
  ~MFAttributesImpl() { ClearItems(&m_items); }

  // The store's lock, for a derived class that keeps state of its own in
  // step with the attributes.
  CCritSec& AttributesLock() RETURN_CAPABILITY(m_csAttributes) { return m_csAttributes; }

  // For a derived class that rewrites the same few values on a hot path,
  // and only while no other thread can reach the store (it holds
  // AttributesLock(), or the only reference): the number of items, and an
  // in-place rewrite of a key that already holds a UINT32 (false, and
  // nothing changed, when it does not).
  // Neither can be checked: the only reference is as good as the lock.
  size_t ItemCountUnshared() const NO_THREAD_SAFETY_ANALYSIS { return m_items.size(); }
  bool OverwriteUINT32Unshared(REFGUID key, UINT32 value) NO_THREAD_SAFETY_ANALYSIS {
    for (auto& item : m_items) {
      if (!IsEqualGUID(item.key, key)) continue;
      if (item.value.vt != VT_UI4) return false;
      item.value.ulVal = value;
      return true;
    }
    return false;
  }

  // Takes a consistent copy of a store's items (caller clears them).
  static HRESULT Snapshot(IMFAttributes* source, std::vector<vx_mf::AttributeItem>* out) {
    RETURN_IF_FAILED(source->LockStore());
    UINT32 count = 0;
    HRESULT hr = source->GetCount(&count);
    // The store stays locked until every item is copied: nothing in between
    // may throw past the unlock.
    if (SUCCEEDED(hr))
      hr = VxNoThrow([&] {
        out->reserve(count);
        return S_OK;
      });
    for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
      vx_mf::AttributeItem item{};
      PropVariantInit(&item.value);
      hr = source->GetItemByIndex(i, &item.key, &item.value);
      if (SUCCEEDED(hr)) {
        hr = VxNoThrow([&] {
          out->push_back(item);
          return S_OK;
        });
        if (FAILED(hr)) PropVariantClear(&item.value);
      }
    }
    source->UnlockStore();
    if (FAILED(hr)) ClearItems(out);
    return hr;
  }

  // Snapshots of two stores, taken one after the other: neither store's lock
  // is held while the other is read, so two stores comparing each other from
  // two threads cannot deadlock. On failure neither vector holds items.
  static HRESULT SnapshotBoth(IMFAttributes* first, IMFAttributes* second,
                              std::vector<vx_mf::AttributeItem>* firstItems,
                              std::vector<vx_mf::AttributeItem>* secondItems) {
    RETURN_IF_FAILED(Snapshot(first, firstItems));
    const HRESULT hr = Snapshot(second, secondItems);
    if (FAILED(hr)) ClearItems(firstItems);
    return hr;
  }

  static void ClearItems(std::vector<vx_mf::AttributeItem>* items) {
    for (auto& item : *items) PropVariantClear(&item.value);
    items->clear();
  }

  static const vx_mf::AttributeItem* FindIn(const std::vector<vx_mf::AttributeItem>& items,
                                            REFGUID key) {
    for (const auto& item : items) {
      if (IsEqualGUID(item.key, key)) return &item;
    }
    return nullptr;
  }

  // True when every item of `a` is in `b` with an equal value, leaving out
  // the key `except` points to, if any.
  static bool Contains(const std::vector<vx_mf::AttributeItem>& a,
                       const std::vector<vx_mf::AttributeItem>& b, const GUID* except = nullptr) {
    for (const auto& item : a) {
      if (except && IsEqualGUID(item.key, *except)) continue;
      const vx_mf::AttributeItem* match = FindIn(b, item.key);
      if (!match || !vx_mf::AttributeValuesEqual(item.value, match->value)) return false;
    }
    return true;
  }

 private:
  const PROPVARIANT* Find(REFGUID key) const REQUIRES(m_csAttributes) {
    m_csAttributes.AssertHeld();
    const vx_mf::AttributeItem* item = FindIn(m_items, key);
    return item ? &item->value : nullptr;
  }
  PROPVARIANT* FindMutable(REFGUID key) REQUIRES(m_csAttributes) {
    m_csAttributes.AssertHeld();
    for (auto& item : m_items) {
      if (IsEqualGUID(item.key, key)) return &item.value;
    }
    return nullptr;
  }
  const PROPVARIANT* FindTyped(REFGUID key, VARTYPE vt) const REQUIRES(m_csAttributes) {
    const PROPVARIANT* v = Find(key);
    return (v && v->vt == vt) ? v : nullptr;
  }
  // Why a typed lookup failed: the key is missing, or holds another type.
  HRESULT LookupError(REFGUID key) const REQUIRES(m_csAttributes) {
    return Find(key) ? MF_E_INVALIDTYPE : MF_E_ATTRIBUTENOTFOUND;
  }

  mutable CCritSec m_csAttributes;
  std::vector<vx_mf::AttributeItem> m_items GUARDED_BY(m_csAttributes);
};
