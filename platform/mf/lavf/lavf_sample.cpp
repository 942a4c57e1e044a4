// Pooled samples and packet buffers of the libavformat reader (see
// lavf_sample.h). A sample released for the last time goes back to its pool
// with its attribute slots and buffer shell kept, so the next packet reuses
// them without allocating.
#include "platform/mf/lavf/lavf_sample.h"

#include <cstring>
#include <limits>

#include "platform/mf/mfapi.h"
#include "platform/win32/vx_mutex.h"

namespace vx_lavf {

// ---------------------------------------------------------------------------
// PacketBuffer

PacketBuffer* PacketBuffer::Create() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return nullptr;
  return new (std::nothrow) PacketBuffer(std::move(packet));
}

STDMETHODIMP PacketBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaBuffer)) {
    *ppv = static_cast<IMFMediaBuffer*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PacketBuffer::AddRef() {
  return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) PacketBuffer::Release() {
  const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// The packet does not change while anyone but the pool holds the buffer
// (see Adopt), so the calls below read it without a lock; the length and
// the lock count are atomics. A sample's bytes are locked once per sample,
// and a mutex here was two lock operations of every sample.
STDMETHODIMP PacketBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
  if (!ppbBuffer) return E_POINTER;
  *ppbBuffer = m_packet->data;
  if (pcbMaxLength) *pcbMaxLength = static_cast<DWORD>(m_packet->size);
  if (pcbCurrentLength) *pcbCurrentLength = m_currentLength.load(std::memory_order_relaxed);
  m_lockCount.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP PacketBuffer::Unlock() {
  int count = m_lockCount.load(std::memory_order_relaxed);
  do {
    if (count == 0) return MF_E_INVALIDREQUEST;
  } while (!m_lockCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed));
  return S_OK;
}

STDMETHODIMP PacketBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
  if (!pcbCurrentLength) return E_POINTER;
  *pcbCurrentLength = m_currentLength.load(std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP PacketBuffer::SetCurrentLength(DWORD cbCurrentLength) {
  if (cbCurrentLength > static_cast<DWORD>(m_packet->size)) return E_INVALIDARG;
  m_currentLength.store(cbCurrentLength, std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP PacketBuffer::GetMaxLength(DWORD* pcbMaxLength) {
  if (!pcbMaxLength) return E_POINTER;
  *pcbMaxLength = static_cast<DWORD>(m_packet->size);
  return S_OK;
}

// Adopt and Clear run only while the pool holds the buffer's one reference
// (a new buffer, or one a released sample brought back), so no other thread
// can be inside Lock or SetCurrentLength. The demuxer normally hands over a
// packet nobody else references; should it share one (a Matroska lace), a
// caller writing through Lock's pointer must not change the other holder's
// bytes, so the data is made private here, once, before anyone can lock it.
HRESULT PacketBuffer::Adopt(AVPacket* packet) {
  av_packet_unref(m_packet.get());
  av_packet_move_ref(m_packet.get(), packet);
  m_currentLength.store(0, std::memory_order_relaxed);
  m_lockCount.store(0, std::memory_order_relaxed);
  if (m_packet->data && !(m_packet->buf && av_buffer_is_writable(m_packet->buf))) {
    if (av_packet_make_writable(m_packet.get()) < 0) {
      av_packet_unref(m_packet.get());
      return E_OUTOFMEMORY;
    }
  }
  m_currentLength.store(static_cast<DWORD>(m_packet->size), std::memory_order_relaxed);
  return S_OK;
}

void PacketBuffer::Clear(SamplePool* pool) {
  if (pool && m_packet->buf) {
    AVBufferRef* data = m_packet->buf;
    m_packet->buf = nullptr;
    m_packet->data = nullptr;
    pool->Bury(data);
  }
  av_packet_unref(m_packet.get());
  m_currentLength = 0;
  m_lockCount = 0;
}

// ---------------------------------------------------------------------------
// PooledSample

PooledSample::PooledSample() {
  // Room for the packet buffer and the two attributes every sample carries,
  // so filling a recycled sample allocates nothing.
  m_buffers.reserve(1);
  SetUINT32(MFSampleExtension_CleanPoint, 0);
  SetUINT32(MFSampleExtension_Discontinuity, 0);
}

STDMETHODIMP PooledSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAttributes) ||
      IsEqualIID(riid, IID_IMFSample)) {
    *ppv = static_cast<IMFSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PooledSample::AddRef() {
  return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) PooledSample::Release() {
  const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // The local keeps the pool alive through Recycle. Should it be the last
  // reference, the pool's destructor frees this sample (now idle in it), so
  // nothing below touches a member.
  std::shared_ptr<SamplePool> pool = std::move(m_pool);
  ResetForReuse(pool.get());
  if (!pool || !pool->Recycle(this)) delete this;
  return 0;
}

// Runs once the last reference has gone, so no other thread can reach the
// sample: its own fields need no lock. A buffer a caller added, or kept,
// may still be referenced elsewhere, and is let go of (or left to that
// caller) here.
void PooledSample::ResetForReuse(SamplePool* pool) {
  m_hasTime.store(false, std::memory_order_relaxed);
  m_time.store(0, std::memory_order_relaxed);
  m_hasDuration.store(false, std::memory_order_relaxed);
  m_duration.store(0, std::memory_order_relaxed);
  m_flags = 0;
  if (m_buffers.size() == 1 && m_buffers[0].get() == m_packetBuffer.get()) {
    m_buffers.clear();  // keeps the reserved capacity
  } else {
    // A caller changed the buffers: start clean (a rare path, which may
    // allocate).
    std::vector<ComPtr<IMFMediaBuffer>>().swap(m_buffers);
    m_buffers.reserve(1);
  }
  if (m_packetBuffer) {
    if (m_packetBuffer->References() == 1) {
      // Only we hold it: let the packet data go now, keep the shell.
      m_packetBuffer->Clear(pool);
    } else {
      // A caller kept the buffer: it owns the data from now on.
      m_packetBuffer = nullptr;
    }
  }
  if (ItemCountUnshared() != 2) {
    // A caller added attributes of its own: start clean (this allocates the
    // two slots again, a rare path).
    DeleteAllItems();
    SetUINT32(MFSampleExtension_CleanPoint, 0);
    SetUINT32(MFSampleExtension_Discontinuity, 0);
  }
}

STDMETHODIMP PooledSample::GetSampleFlags(DWORD* pdwSampleFlags) {
  if (!pdwSampleFlags) return E_POINTER;
  CAutoLock lock(&AttributesLock());
  *pdwSampleFlags = m_flags;
  return S_OK;
}

STDMETHODIMP PooledSample::SetSampleFlags(DWORD dwSampleFlags) {
  CAutoLock lock(&AttributesLock());
  m_flags = dwSampleFlags;
  return S_OK;
}

STDMETHODIMP PooledSample::GetSampleTime(LONGLONG* phnsSampleTime) {
  if (!phnsSampleTime) return E_POINTER;
  if (!m_hasTime.load(std::memory_order_acquire)) return MF_E_NO_SAMPLE_TIMESTAMP;
  *phnsSampleTime = m_time.load(std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP PooledSample::SetSampleTime(LONGLONG hnsSampleTime) {
  m_time.store(hnsSampleTime, std::memory_order_relaxed);
  m_hasTime.store(true, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP PooledSample::GetSampleDuration(LONGLONG* phnsSampleDuration) {
  if (!phnsSampleDuration) return E_POINTER;
  if (!m_hasDuration.load(std::memory_order_acquire)) return MF_E_NO_SAMPLE_DURATION;
  *phnsSampleDuration = m_duration.load(std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP PooledSample::SetSampleDuration(LONGLONG hnsSampleDuration) {
  m_duration.store(hnsSampleDuration, std::memory_order_relaxed);
  m_hasDuration.store(true, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP PooledSample::GetBufferCount(DWORD* pdwBufferCount) {
  if (!pdwBufferCount) return E_POINTER;
  CAutoLock lock(&AttributesLock());
  *pdwBufferCount = static_cast<DWORD>(m_buffers.size());
  return S_OK;
}

STDMETHODIMP PooledSample::GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CAutoLock lock(&AttributesLock());
  if (dwIndex >= m_buffers.size()) return E_INVALIDARG;
  return m_buffers[dwIndex].CopyTo(ppBuffer);
}

STDMETHODIMP PooledSample::ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CAutoLock lock(&AttributesLock());
  if (m_buffers.empty()) return E_UNEXPECTED;
  if (m_buffers.size() == 1) return m_buffers[0].CopyTo(ppBuffer);

  // Several buffers (a caller added some): join them into one, as the
  // contract asks, and keep that one as the sample's only buffer.
  DWORD total = 0;
  RETURN_IF_FAILED(GetTotalLength(&total));
  ComPtr<IMFMediaBuffer> joined;
  RETURN_IF_FAILED(MFCreateMemoryBuffer(total, joined.put()));
  RETURN_IF_FAILED(CopyToBuffer(joined.get()));
  m_buffers.clear();
  m_buffers.push_back(joined);
  return joined.CopyTo(ppBuffer);
}

STDMETHODIMP PooledSample::AddBuffer(IMFMediaBuffer* pBuffer) {
  if (!pBuffer) return E_POINTER;
  CAutoLock lock(&AttributesLock());
  m_buffers.push_back(ComPtr<IMFMediaBuffer>(pBuffer));
  return S_OK;
}

STDMETHODIMP PooledSample::RemoveBufferByIndex(DWORD dwIndex) {
  CAutoLock lock(&AttributesLock());
  if (dwIndex >= m_buffers.size()) return E_INVALIDARG;
  m_buffers.erase(m_buffers.begin() + dwIndex);
  return S_OK;
}

STDMETHODIMP PooledSample::RemoveAllBuffers() {
  CAutoLock lock(&AttributesLock());
  m_buffers.clear();
  return S_OK;
}

STDMETHODIMP PooledSample::GetTotalLength(DWORD* pcbTotalLength) {
  if (!pcbTotalLength) return E_POINTER;
  CAutoLock lock(&AttributesLock());
  uint64_t total = 0;
  for (const auto& buffer : m_buffers) {
    DWORD length = 0;
    RETURN_IF_FAILED(buffer->GetCurrentLength(&length));
    total += length;
  }
  if (total > std::numeric_limits<DWORD>::max())
    return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
  *pcbTotalLength = static_cast<DWORD>(total);
  return S_OK;
}

STDMETHODIMP PooledSample::CopyToBuffer(IMFMediaBuffer* pBuffer) {
  if (!pBuffer) return E_POINTER;
  CAutoLock lock(&AttributesLock());
  DWORD total = 0;
  RETURN_IF_FAILED(GetTotalLength(&total));
  BYTE* dest = nullptr;
  DWORD maxLength = 0;
  RETURN_IF_FAILED(pBuffer->Lock(&dest, &maxLength, nullptr));
  HRESULT hr = S_OK;
  if (maxLength < total) {
    hr = MF_E_BUFFERTOOSMALL;
  } else {
    DWORD offset = 0;
    for (const auto& buffer : m_buffers) {
      BYTE* src = nullptr;
      DWORD length = 0;
      hr = buffer->Lock(&src, nullptr, &length);
      if (FAILED(hr)) break;
      if (length) std::memcpy(dest + offset, src, length);
      offset += length;
      buffer->Unlock();
    }
  }
  pBuffer->Unlock();
  if (SUCCEEDED(hr)) hr = pBuffer->SetCurrentLength(total);
  return hr;
}

// ---------------------------------------------------------------------------
// SamplePool

SamplePool::SamplePool() {
  m_free.reserve(kMaxFree);
  m_buried.reserve(kBuriedBatch * 2);
  m_freeing.reserve(kBuriedBatch * 2);
}

void SamplePool::Bury(AVBufferRef* data) {
  {
    VxMutexLock lock(&m_lock);
    if (!m_closed) {
      m_buried.push_back(data);
      m_buriedCount.store(m_buried.size(), std::memory_order_relaxed);
      return;
    }
  }
  av_buffer_unref(&data);
}

void SamplePool::FreeBuried(bool all) {
  const size_t count = m_buriedCount.load(std::memory_order_relaxed);
  if (count == 0 || (!all && count < kBuriedBatch)) return;
  {
    VxMutexLock lock(&m_lock);
    m_freeing.swap(m_buried);
    m_buriedCount.store(0, std::memory_order_relaxed);
  }
  for (AVBufferRef*& data : m_freeing) av_buffer_unref(&data);
  m_freeing.clear();
}

SamplePool::~SamplePool() { Close(); }

HRESULT SamplePool::Wrap(AVPacket* packet, const PacketTiming& timing, IMFSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  PooledSample* s = m_spare.exchange(nullptr, std::memory_order_acquire);
  if (!s) {
    VxMutexLock lock(&m_lock);
    if (!m_free.empty()) {
      s = m_free.back();
      m_free.pop_back();
    }
  }
  if (s) {
    s->m_refs.store(1, std::memory_order_relaxed);
  } else {
    s = new (std::nothrow) PooledSample();
    if (!s) return E_OUTOFMEMORY;
    VxMutexLock lock(&m_lock);
    ++m_created;
  }
  s->m_pool = shared_from_this();

  ComPtr<IMFSample> owner;
  owner.attach(s);  // from here on a failure returns the sample to the pool
  if (!s->m_packetBuffer) {
    PacketBuffer* buffer = PacketBuffer::Create();
    if (!buffer) return E_OUTOFMEMORY;
    s->m_packetBuffer.attach(buffer);
    VxMutexLock lock(&m_lock);
    ++m_created;
  }
  // Until it is handed out, nobody else can reach the sample: it is filled
  // without its lock, and its two attributes are rewritten in place.
  RETURN_IF_FAILED(s->m_packetBuffer->Adopt(packet));
  s->m_time.store(timing.hasTime ? timing.time : 0, std::memory_order_relaxed);
  s->m_hasTime.store(timing.hasTime, std::memory_order_relaxed);
  s->m_duration.store(timing.hasDuration ? timing.duration : 0, std::memory_order_relaxed);
  s->m_hasDuration.store(timing.hasDuration, std::memory_order_relaxed);
  s->m_buffers.push_back(ComPtr<IMFMediaBuffer>(s->m_packetBuffer.get()));
  const UINT32 clean = timing.keyFrame ? 1 : 0;
  const UINT32 discontinuity = timing.discontinuity ? 1 : 0;
  if (!s->OverwriteUINT32Unshared(MFSampleExtension_CleanPoint, clean))
    RETURN_IF_FAILED(s->SetUINT32(MFSampleExtension_CleanPoint, clean));
  if (!s->OverwriteUINT32Unshared(MFSampleExtension_Discontinuity, discontinuity))
    RETURN_IF_FAILED(s->SetUINT32(MFSampleExtension_Discontinuity, discontinuity));
  *sample = owner.detach();
  return S_OK;
}

bool SamplePool::Recycle(PooledSample* sample) {
  // A sample parked in the spare slot after Close has begun is freed by
  // the pool's destructor, which closes again.
  if (!m_closing.load(std::memory_order_acquire)) {
    PooledSample* empty = nullptr;
    if (m_spare.compare_exchange_strong(empty, sample, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      return true;
    }
  }
  VxMutexLock lock(&m_lock);
  if (m_closed || m_free.size() >= kMaxFree) return false;
  m_free.push_back(sample);
  return true;
}

void SamplePool::Close() {
  m_closing.store(true, std::memory_order_release);
  std::vector<PooledSample*> idle;
  std::vector<AVBufferRef*> buried;
  {
    VxMutexLock lock(&m_lock);
    m_closed = true;
    idle.swap(m_free);
    buried.swap(m_buried);
    m_buriedCount.store(0, std::memory_order_relaxed);
  }
  for (AVBufferRef*& data : buried) av_buffer_unref(&data);
  delete m_spare.exchange(nullptr, std::memory_order_acquire);
  for (PooledSample* s : idle) delete s;
}

size_t SamplePool::Created() const {
  VxMutexLock lock(&m_lock);
  return m_created;
}

size_t SamplePool::Idle() const {
  VxMutexLock lock(&m_lock);
  return m_free.size() + (m_spare.load(std::memory_order_acquire) ? 1 : 0);
}

}  // namespace vx_lavf
