// MFCreateSample: a media sample with attributes, a time, a duration, flags
// and an ordered list of buffers. Any thread may call; the sample's own
// fields are guarded by m_lock, its attributes by the attribute store's lock.
// Buffers are called outside m_lock.
#include <optional>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/attributes_impl.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"
#include "platform/win32/vx_mutex.h"

namespace {

using BufferList = std::vector<ComPtr<IMFMediaBuffer>>;

// Implements a sample whose payload is spread over a list of buffers. Operations that read lengths
// or bytes first take a snapshot of the list under the lock, then work on the snapshot with the
// lock released, so buffer methods do not run while it is held. Joining and copying both add up
// the current lengths, check or allocate the room, copy in list order and finally set the
// destination's length.
HRESULT TotalLength(const BufferList& buffers, DWORD* total) {
  uint64_t sum = 0;
  for (const auto& buffer : buffers) {
    DWORD length = 0;
    RETURN_IF_FAILED(buffer->GetCurrentLength(&length));
    sum += length;
  }
  // The 64-bit sum keeps the overflow visible: two buffers of 0x80000000 bytes give 0x100000000,
  // which a DWORD would wrap to 0. *total stays unwritten on failure.
  if (sum > 0xFFFFFFFFull) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
  *total = static_cast<DWORD>(sum);
  return S_OK;
}

// Copies every buffer's current data, in order, to `dest` (room checked by
// the caller).
HRESULT CopyBuffers(const BufferList& buffers, BYTE* dest) {
  for (const auto& buffer : buffers) {
    BYTE* data = nullptr;
    DWORD length = 0;
    RETURN_IF_FAILED(buffer->Lock(&data, nullptr, &length));
    // An empty buffer may come back with a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (length) std::memcpy(dest, data, length);
    buffer->Unlock();
    dest += length;
  }
  return S_OK;
}

// The attribute methods come from the base with their own lock; m_lock covers only the fields
// declared here, so a change to an attribute and one to a field are not atomic together.
class Sample final : public VxMFUnknown<MFAttributesImpl<IMFSample>, IMFSample, IMFAttributes> {
 public:
  STDMETHODIMP GetSampleFlags(DWORD* pdwSampleFlags) override {
    if (!pdwSampleFlags) return E_POINTER;
    VxMutexLock lock(&m_lock);
    *pdwSampleFlags = m_flags;
    return S_OK;
  }
  STDMETHODIMP SetSampleFlags(DWORD dwSampleFlags) override {
    VxMutexLock lock(&m_lock);
    m_flags = dwSampleFlags;
    return S_OK;
  }
  STDMETHODIMP GetSampleTime(LONGLONG* phnsSampleTime) override {
    if (!phnsSampleTime) return E_POINTER;
    VxMutexLock lock(&m_lock);
    // Unset is distinct from zero, as 0 is a valid timestamp. Once a time has been set, no method
    // here unsets it.
    if (!m_time) return MF_E_NO_SAMPLE_TIMESTAMP;
    *phnsSampleTime = *m_time;
    return S_OK;
  }
  STDMETHODIMP SetSampleTime(LONGLONG hnsSampleTime) override {
    VxMutexLock lock(&m_lock);
    m_time = hnsSampleTime;
    return S_OK;
  }
  STDMETHODIMP GetSampleDuration(LONGLONG* phnsSampleDuration) override {
    if (!phnsSampleDuration) return E_POINTER;
    VxMutexLock lock(&m_lock);
    if (!m_duration) return MF_E_NO_SAMPLE_DURATION;
    *phnsSampleDuration = *m_duration;
    return S_OK;
  }
  STDMETHODIMP SetSampleDuration(LONGLONG hnsSampleDuration) override {
    VxMutexLock lock(&m_lock);
    m_duration = hnsSampleDuration;
    return S_OK;
  }

  STDMETHODIMP GetBufferCount(DWORD* pdwBufferCount) override {
    if (!pdwBufferCount) return E_POINTER;
    VxMutexLock lock(&m_lock);
    *pdwBufferCount = static_cast<DWORD>(m_buffers.size());
    return S_OK;
  }
  STDMETHODIMP GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    VxMutexLock lock(&m_lock);
    if (dwIndex >= m_buffers.size()) return E_INVALIDARG;
    return m_buffers[dwIndex].CopyTo(ppBuffer);
  }

  // One buffer is handed back as it is; several are joined into one new
  // buffer, which then replaces them in the sample.
  STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    // The snapshot's references keep the buffers alive even if another thread removes them from
    // the sample meanwhile.
    BufferList buffers = Buffers();
    // An empty sample is an error here, whereas GetTotalLength reports 0 for it and CopyToBuffer
    // succeeds with length 0.
    if (buffers.empty()) return E_UNEXPECTED;
    if (buffers.size() == 1) return buffers[0].CopyTo(ppBuffer);

    DWORD total = 0;
    RETURN_IF_FAILED(TotalLength(buffers, &total));
    ComPtr<IMFMediaBuffer> joined;
    RETURN_IF_FAILED(MFCreateMemoryBuffer(total, joined.put()));
    BYTE* dest = nullptr;
    RETURN_IF_FAILED(joined->Lock(&dest, nullptr, nullptr));
    // The result is held back so that Unlock runs on failure too and the Lock above stays
    // balanced.
    const HRESULT hr = CopyBuffers(buffers, dest);
    joined->Unlock();
    RETURN_IF_FAILED(hr);
    // A new memory buffer starts with current length 0, so without this call the joined data would
    // look empty. Buffers of 300 and 200 bytes give 500.
    RETURN_IF_FAILED(joined->SetCurrentLength(total));
    {
      // The list is replaced only after the steps that can fail, so an error leaves it as it was.
      // The snapshot still refers to the old buffers, so clearing the list does not destroy them
      // under the lock. A later call then takes the single-buffer path and returns this joined
      // buffer.
      VxMutexLock lock(&m_lock);
      m_buffers.clear();
      m_buffers.push_back(joined);
    }
    return joined.CopyTo(ppBuffer);
  }

  STDMETHODIMP AddBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    VxMutexLock lock(&m_lock);
    // Duplicates are not filtered: a buffer added twice is counted and copied twice.
    m_buffers.emplace_back(pBuffer);
    return S_OK;
  }
  STDMETHODIMP RemoveBufferByIndex(DWORD dwIndex) override {
    ComPtr<IMFMediaBuffer> removed;  // released after the lock is left
    VxMutexLock lock(&m_lock);
    if (dwIndex >= m_buffers.size()) return E_INVALIDARG;
    removed = std::move(m_buffers[dwIndex]);
    // Later buffers move down by one: after removing index 1 from A, B, C, index 1 is C. Removing
    // several by index is simplest from the end.
    m_buffers.erase(m_buffers.begin() + dwIndex);
    return S_OK;
  }
  STDMETHODIMP RemoveAllBuffers() override {
    // Declared outside the locked block so that the swapped-out references are released after
    // m_lock is left.
    BufferList removed;
    {
      VxMutexLock lock(&m_lock);
      removed.swap(m_buffers);
    }
    return S_OK;
  }

  STDMETHODIMP GetTotalLength(DWORD* pcbTotalLength) override {
    if (!pcbTotalLength) return E_POINTER;
    return TotalLength(Buffers(), pcbTotalLength);
  }

  // Copies the data of every buffer, in order, into pBuffer and sets its
  // current length. MF_E_BUFFERTOOSMALL when it cannot hold them.
  STDMETHODIMP CopyToBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    BufferList buffers = Buffers();
    DWORD total = 0;
    RETURN_IF_FAILED(TotalLength(buffers, &total));
    BYTE* dest = nullptr;
    DWORD maxLength = 0;
    RETURN_IF_FAILED(pBuffer->Lock(&dest, &maxLength, nullptr));
    // The capacity is compared while the destination is locked and before a byte is written, so a
    // buffer that is too small keeps its old data and length.
    HRESULT hr = maxLength < total ? MF_E_BUFFERTOOSMALL : CopyBuffers(buffers, dest);
    pBuffer->Unlock();
    if (SUCCEEDED(hr)) hr = pBuffer->SetCurrentLength(total);
    return hr;
  }

 private:
  ~Sample() = default;

  // Takes m_lock itself, so callers must not already hold it. Copying the list adds a reference
  // per buffer but copies no media data.
  BufferList Buffers() {
    VxMutexLock lock(&m_lock);
    return m_buffers;
  }

  VxMutex m_lock;
  DWORD m_flags GUARDED_BY(m_lock) = 0;
  // Empty until set, which lets the getter tell a missing time from time 0; the duration works the
  // same way.
  std::optional<LONGLONG> m_time GUARDED_BY(m_lock);
  std::optional<LONGLONG> m_duration GUARDED_BY(m_lock);
  BufferList m_buffers GUARDED_BY(m_lock);
};

}  // namespace

// The non-throwing new yields null when memory runs out, so the caller's pointer is null on that
// failure and not left stale.
HRESULT MFCreateSample(IMFSample** ppIMFSample) {
  if (!ppIMFSample) return E_POINTER;
  *ppIMFSample = new (std::nothrow) Sample();
  return *ppIMFSample ? S_OK : E_OUTOFMEMORY;
}
