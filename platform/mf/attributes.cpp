// MFCreateAttributes: a free-standing attribute store.
#include "platform/mf/attributes_impl.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/ref_count.h"

namespace {

class AttributeStore final : public MFAttributesImpl<IMFAttributes> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAttributes)) {
      *ppv = static_cast<IMFAttributes*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Increment(); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = m_refs.Decrement();
    if (refs == 0) delete this;
    return refs;
  }

 private:
  ~AttributeStore() = default;
  VxRefCount m_refs;
};

}  // namespace

// The initial size is only a hint for the store's growth.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
  if (!ppMFAttributes) return E_POINTER;
  *ppMFAttributes = new (std::nothrow) AttributeStore();
  return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
