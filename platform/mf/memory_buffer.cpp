// MFCreateMemoryBuffer: a media buffer over one block of system memory.
// Any thread may call; the lengths are guarded by the buffer's lock, the
// block itself never moves while the buffer lives.
#include <memory>
#include <new>

#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"
#include "platform/win32/vx_mutex.h"

namespace {

class MemoryBuffer final : public VxMFUnknown<IMFMediaBuffer, IMFMediaBuffer> {
 public:
  MemoryBuffer(std::unique_ptr<BYTE[]> data, DWORD maxLength)
      : m_data(std::move(data)), m_maxLength(maxLength) {}

  // Locks nest: every Lock is balanced by one Unlock.
  STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
    if (!ppbBuffer) return E_POINTER;
    VxMutexLock lock(&m_lock);
    ++m_locks;
    *ppbBuffer = m_data.get();
    if (pcbMaxLength) *pcbMaxLength = m_maxLength;
    if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP Unlock() override {
    VxMutexLock lock(&m_lock);
    if (m_locks == 0) return MF_E_INVALIDREQUEST;
    --m_locks;
    return S_OK;
  }
  STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
    if (!pcbCurrentLength) return E_POINTER;
    VxMutexLock lock(&m_lock);
    *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
    if (cbCurrentLength > m_maxLength) return E_INVALIDARG;
    VxMutexLock lock(&m_lock);
    m_currentLength = cbCurrentLength;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = m_maxLength;
    return S_OK;
  }

 private:
  ~MemoryBuffer() = default;

  const std::unique_ptr<BYTE[]> m_data;  // fixed for the buffer's life
  const DWORD m_maxLength;
  VxMutex m_lock;
  DWORD m_currentLength GUARDED_BY(m_lock) = 0;
  DWORD m_locks GUARDED_BY(m_lock) = 0;
};

}  // namespace

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  // A zero-length buffer still hands out a valid pointer from Lock.
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[cbMaxLength ? cbMaxLength : 1]);
  if (!data) return E_OUTOFMEMORY;
  auto* buffer = new (std::nothrow) MemoryBuffer(std::move(data), cbMaxLength);
  if (!buffer) return E_OUTOFMEMORY;
  *ppBuffer = buffer;
  return S_OK;
}
