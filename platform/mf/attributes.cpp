// MFCreateAttributes: a free-standing attribute store.
#include "platform/mf/attributes_impl.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"

namespace {

class AttributeStore final : public VxMFUnknown<MFAttributesImpl<IMFAttributes>, IMFAttributes> {
 private:
  ~AttributeStore() = default;
};

}  // namespace

// The initial size is only a hint for the store's growth.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
  if (!ppMFAttributes) return E_POINTER;
  *ppMFAttributes = new (std::nothrow) AttributeStore();
  return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
