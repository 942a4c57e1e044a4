// Media samples and allocators. A CMediaSample's reference count is its
// own; when it drops to zero the sample goes back to its allocator's free
// list. CMemAllocator owns the sample memory between Commit and Decommit.
#pragma once

#include <condition_variable>
#include <vector>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/unknown_base.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/vx_mutex.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(LPCSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // At zero the sample returns to its allocator (ReleaseBuffer).
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME with a
  // start only (the end reads as start + 1).
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // A null start clears both times; a null end sets the start only.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  // VFW_E_BUFFER_OVERFLOW beyond the buffer size.
  STDMETHODIMP SetActualDataLength(LONG lLen) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // A deep copy; null clears the type.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Points the sample at memory the allocator owns.
  HRESULT SetPointer(BYTE* ptr, LONG cBytes);

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;

  // Back to the state GetBuffer hands out: no times, no flags, no type,
  // actual length 0.
  void ResetProperties();

  enum : DWORD {
    kSyncPoint = 0x1,
    kPreroll = 0x2,
    kDiscontinuity = 0x4,
    kTimeValid = 0x8,
    kStopValid = 0x10,
    kMediaTimeValid = 0x20,
    kTypeChanged = 0x40,
  };

  // A sample belongs to one thread at a time (the one that got it from the
  // allocator, then the one it was delivered to), so its properties need no
  // lock; the count is atomic.
  DWORD m_dwFlags = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // CoTaskMemAlloc'd, owned
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual = 0;
  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CBaseAllocator();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while
  // samples are out, VFW_E_BADALIGN for an alignment that is not a power of
  // two, E_POINTER for null arguments.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  // Wakes every thread waiting in GetBuffer; they get VFW_E_NOT_COMMITTED.
  STDMETHODIMP Decommit() override;
  // Waits for a free sample unless AM_GBF_NOWAIT; VFW_E_NOT_COMMITTED when
  // not committed (or decommitted while waiting), VFW_E_TIMEOUT with NOWAIT
  // and no free sample. The sample comes back without times or flags.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Samples handed out and not yet back.
  LONG OutstandingSamples();

 protected:
  // Allocate and Free create and destroy the samples' memory; called with
  // m_commitLock held and m_mutex not, once per Commit / final Decommit.
  virtual HRESULT Alloc() REQUIRES(m_commitLock) EXCLUDES(m_mutex);
  virtual void Free() REQUIRES(m_commitLock) EXCLUDES(m_mutex) = 0;
  // Frees the memory (Free) once the allocator is decommitted and every
  // sample is back; a no-op otherwise.
  void FreeIfIdle() EXCLUDES(m_commitLock, m_mutex);

  // Serialises Alloc and Free with each other (Commit against the last
  // sample coming home after Decommit); taken before m_mutex, never inside.
  VxMutex m_commitLock;

  VxMutex m_mutex;                                         // guards the fields below
  std::condition_variable m_freeChanged;                   // a sample came back, or decommit
  std::vector<CMediaSample*> m_lFree GUARDED_BY(m_mutex);  // samples ready to hand out
  LONG m_lAllocated GUARDED_BY(m_mutex) = 0;               // samples that exist
  LONG m_lCount GUARDED_BY(m_mutex) = 0;                   // ALLOCATOR_PROPERTIES granted
  LONG m_lSize GUARDED_BY(m_mutex) = 0;
  LONG m_lAlignment GUARDED_BY(m_mutex) = 0;
  LONG m_lPrefix GUARDED_BY(m_mutex) = 0;
  bool m_bCommitted GUARDED_BY(m_mutex) = false;
  bool m_bDecommitInProgress GUARDED_BY(m_mutex) = false;  // decommitted, samples still out
  bool m_bChanged GUARDED_BY(m_mutex) = false;             // properties changed since Alloc
};

// The memory allocator (CLSID_MemoryAllocator): one block per Commit split
// into cBuffers samples of cbBuffer bytes (plus prefix, aligned).
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() REQUIRES(m_commitLock) EXCLUDES(m_mutex) override;
  void Free() REQUIRES(m_commitLock) EXCLUDES(m_mutex) override;
  void ReallyFree() EXCLUDES(m_mutex);

  BYTE* m_pBuffer GUARDED_BY(m_mutex) = nullptr;
};
