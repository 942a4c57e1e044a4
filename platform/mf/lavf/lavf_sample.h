// The samples the libavformat reader hands out: an IMFSample whose one buffer
// wraps a demuxed AVPacket by reference, and the pool both come from, so the
// per-packet path moves a packet and recycles objects instead of allocating
// and copying. The reader takes samples from any thread that reads; a sample
// may be released on any thread, also after the reader itself has gone.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/attributes_impl.h"
#include "platform/mf/lavf/lavf_ptr.h"
#include "platform/win32/vx_mutex.h"

namespace vx_lavf {

class SamplePool;

// IMFMediaBuffer over the data of one AVPacket, which it owns by reference.
class PacketBuffer final : public IMFMediaBuffer {
 public:
  // A new, empty buffer with one reference, or nullptr when out of memory.
  static PacketBuffer* Create();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
  STDMETHODIMP Unlock() override;
  STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override;
  STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override;
  STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override;

  // Takes over the packet's data reference (the packet is left blank);
  // E_OUTOFMEMORY, and the buffer empty, when shared data cannot be made
  // private.
  HRESULT Adopt(AVPacket* packet);
  // Drops the data reference, keeping the packet shell for the next use;
  // the data goes to `pool`'s graveyard when one is given (see Bury).
  void Clear(SamplePool* pool);
  ULONG References() const { return m_refs.load(std::memory_order_acquire); }

 private:
  explicit PacketBuffer(PacketPtr packet) : m_packet(std::move(packet)) {}
  ~PacketBuffer() = default;

  std::atomic<ULONG> m_refs{1};
  // Changed only by Adopt and Clear, which run while the pool holds the one
  // reference; read without a lock everywhere else.
  PacketPtr m_packet;
  std::atomic<DWORD> m_currentLength{0};  // atomic
  std::atomic<int> m_lockCount{0};        // atomic
};

class SamplePool;

// One demuxed packet as an IMFSample: times, the clean-point and
// discontinuity attributes, and its buffers (normally the one PacketBuffer).
class PooledSample final : public MFAttributesImpl<IMFSample> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetSampleFlags(DWORD* pdwSampleFlags) override;
  STDMETHODIMP SetSampleFlags(DWORD dwSampleFlags) override;
  STDMETHODIMP GetSampleTime(LONGLONG* phnsSampleTime) override;
  STDMETHODIMP SetSampleTime(LONGLONG hnsSampleTime) override;
  STDMETHODIMP GetSampleDuration(LONGLONG* phnsSampleDuration) override;
  STDMETHODIMP SetSampleDuration(LONGLONG hnsSampleDuration) override;
  STDMETHODIMP GetBufferCount(DWORD* pdwBufferCount) override;
  STDMETHODIMP GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override;
  STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override;
  STDMETHODIMP AddBuffer(IMFMediaBuffer* pBuffer) override;
  STDMETHODIMP RemoveBufferByIndex(DWORD dwIndex) override;
  STDMETHODIMP RemoveAllBuffers() override;
  STDMETHODIMP GetTotalLength(DWORD* pcbTotalLength) override;
  STDMETHODIMP CopyToBuffer(IMFMediaBuffer* pBuffer) override;

 private:
  friend class SamplePool;
  PooledSample();
  ~PooledSample() = default;

  // Back to the state of a fresh sample; the packet data is let go.
  void ResetForReuse(SamplePool* pool);

  std::atomic<ULONG> m_refs{1};
  // Held while the sample is out, so the pool outlives every sample it lent.
  std::shared_ptr<SamplePool> m_pool;  // written only by the owning thread / the pool

  // The time and duration are read on every sample: atomics, read and
  // written without a lock (a time set while another thread reads it is
  // seen before or after, never torn).
  std::atomic<bool> m_hasTime{false};
  std::atomic<LONGLONG> m_time{0};
  std::atomic<bool> m_hasDuration{false};
  std::atomic<LONGLONG> m_duration{0};
  // Guarded by AttributesLock() while the sample is out; the pool fills and
  // resets them while it holds the only reference, without the lock:
  DWORD m_flags = 0;
  std::vector<ComPtr<IMFMediaBuffer>> m_buffers;
  // The pool's own buffer for this sample; null after a caller kept it past
  // the sample's life (a new one is made at the next use).
  ComPtr<PacketBuffer> m_packetBuffer;
};

// What the reader knows about one packet when it makes it a sample.
struct PacketTiming {
  bool hasTime = false;
  LONGLONG time = 0;  // 100 ns from the presentation start
  bool hasDuration = false;
  LONGLONG duration = 0;  // 100 ns
  bool keyFrame = false;
  bool discontinuity = false;
};

class SamplePool : public std::enable_shared_from_this<SamplePool> {
 public:
  static constexpr size_t kMaxFree = 32;
  // How many buried packets FreeBuried lets gather before it frees them.
  static constexpr size_t kBuriedBatch = 32;

  SamplePool();
  ~SamplePool();
  SamplePool(const SamplePool&) = delete;
  SamplePool& operator=(const SamplePool&) = delete;

  // Makes a sample of `packet` (whose data reference moves into the sample).
  HRESULT Wrap(AVPacket* packet, const PacketTiming& timing, IMFSample** sample);
  // Frees the idle samples and stops taking returned ones back; called when
  // the reader goes away.
  void Close();

  // Samples and packet buffers made since the pool was created (a pool that
  // serves makes few), and idle samples now held.
  size_t Created() const;
  size_t Idle() const;

  // The data of a released sample's packet, let go of on the thread that
  // made it: the demuxing thread allocates every packet, and a free on
  // another thread waits for that thread's heap (glibc's arenas). Bury
  // takes a data reference from any thread (freed at once after Close);
  // FreeBuried, called by the demuxing thread, lets the buried ones go once
  // a few have gathered (`all`: every one).
  void Bury(AVBufferRef* data);
  void FreeBuried(bool all);

 private:
  friend class PooledSample;
  // Takes a released sample back; false when it should be deleted instead.
  bool Recycle(PooledSample* sample);

  // One idle sample kept outside the lock: a reader that releases each
  // sample before it reads the next (the filter does) takes it back and
  // out again without locking. Exchanged atomically.
  std::atomic<PooledSample*> m_spare{nullptr};
  std::atomic<bool> m_closing{false};  // Close has begun
  mutable VxMutex m_lock;
  std::vector<PooledSample*> m_free GUARDED_BY(m_lock);
  std::vector<AVBufferRef*> m_buried GUARDED_BY(m_lock);
  std::atomic<size_t> m_buriedCount{0};  // m_buried's size, for a look without the lock
  std::vector<AVBufferRef*> m_freeing;   // FreeBuried's own (the demuxing thread's)
  bool m_closed GUARDED_BY(m_lock) = false;
  size_t m_created GUARDED_BY(m_lock) = 0;
};

}  // namespace vx_lavf
