// Media samples and the memory allocator. Samples are handed out by
// GetBuffer on the streaming thread and come back on whichever thread drops
// the last reference; the allocator's state is guarded by m_mutex, and
// m_commitLock keeps the memory's creation and destruction in order.
#include "platform/dshow/allocator.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/com/reference_time.h"
#include "platform/dshow/media_type.h"

// --- CMediaSample ---------------------------------------------------------

CMediaSample::CMediaSample(LPCSTR /*pName*/, CBaseAllocator* pAllocator, HRESULT* phr,
                           BYTE* pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
  if (length < 0 && phr) *phr = E_INVALIDARG;
  if (length < 0) m_cbBuffer = 0;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  const LONG count = --m_cRef;
  if (count == 0) {
    // The releasing thread is the sample's last user: clear what the
    // stream put on it, then hand it back. After ReleaseBuffer the sample
    // may already be out again on another thread, or deleted.
    ResetProperties();
    if (m_pAllocator) {
      m_pAllocator->ReleaseBuffer(this);
    } else {
      delete this;
    }
    return 0;
  }
  return static_cast<ULONG>(count);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & kStopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  // One unit past the start, held at the largest time.
  *pTimeEnd = SaturatingAdd(m_Start, 1);
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(kTimeValid | kStopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= kTimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= kStopValid;
  } else {
    m_dwFlags &= ~kStopValid;
  }
  return S_OK;
}

namespace {
HRESULT FlagAnswer(DWORD flags, DWORD bit) { return (flags & bit) ? S_OK : S_FALSE; }
void SetFlag(DWORD& flags, DWORD bit, BOOL on) {
  if (on) {
    flags |= bit;
  } else {
    flags &= ~bit;
  }
}
}  // namespace

STDMETHODIMP CMediaSample::IsSyncPoint() { return FlagAnswer(m_dwFlags, kSyncPoint); }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
  SetFlag(m_dwFlags, kSyncPoint, b);
  return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return FlagAnswer(m_dwFlags, kPreroll); }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
  SetFlag(m_dwFlags, kPreroll, b);
  return S_OK;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() { return FlagAnswer(m_dwFlags, kDiscontinuity); }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
  SetFlag(m_dwFlags, kDiscontinuity, b);
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
  if (lLen < 0) return E_INVALIDARG;
  if (lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lLen;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & kTypeChanged) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  m_dwFlags &= ~kTypeChanged;
  if (!pMediaType) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) return E_OUTOFMEMORY;
  m_dwFlags |= kTypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~kMediaTimeValid;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = 0;
  return S_OK;
}

void CMediaSample::ResetProperties() {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  m_dwFlags = 0;
  m_Start = m_End = 0;
  m_MediaStart = m_MediaEnd = 0;
  m_lActual = 0;
}

// --- CBaseAllocator -------------------------------------------------------

CBaseAllocator::CBaseAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemAllocator)) {
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  VxMutexLock lock(&m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != static_cast<LONG>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = pRequest->cbAlign;
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  // The whole block must be addressable with the widths the properties use.
  const int64_t perSample =
      (int64_t{pRequest->cbBuffer} + pRequest->cbPrefix + align - 1) / align * align;
  if (perSample > std::numeric_limits<LONG>::max() ||
      perSample * pRequest->cBuffers > std::numeric_limits<LONG>::max()) {
    return E_INVALIDARG;
  }
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = align;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = true;
  *pActual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  VxMutexLock lock(&m_mutex);
  *pProps = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  VxMutexLock commit(&m_commitLock);
  {
    VxMutexLock lock(&m_mutex);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
      // Samples from the last commit are still out: keep their memory and
      // take them back into use.
      m_bDecommitInProgress = false;
      m_bCommitted = true;
      return S_OK;
    }
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  }
  const HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  VxMutexLock lock(&m_mutex);
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  {
    VxMutexLock lock(&m_mutex);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_lAllocated != static_cast<LONG>(m_lFree.size())) m_bDecommitInProgress = true;
  }
  // Threads blocked in GetBuffer see the allocator decommitted and leave.
  m_freeChanged.notify_all();
  FreeIfIdle();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    VxMutexLock lock(&m_mutex);
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_mutex.Wait(m_freeChanged);
    }
    sample = m_lFree.back();
    m_lFree.pop_back();
    sample->m_cRef = 1;
  }
  sample->ResetProperties();
  // Each sample out holds the allocator, so a pin that lets go of its
  // allocator cannot pull the memory from under a sample still downstream.
  AddRef();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  auto* sample = static_cast<CMediaSample*>(pBuffer);
  bool lastHomeAfterDecommit = false;
  {
    VxMutexLock lock(&m_mutex);
    m_lFree.push_back(sample);
    // Only the last sample home after a Decommit has memory to free. The
    // test is FreeIfIdle's own, made under the same lock as Decommit's
    // change, so of this return and a racing Decommit at least one sees the
    // allocator idle; a committed allocator skips the commit lock.
    lastHomeAfterDecommit = !m_bCommitted && m_lAllocated == static_cast<LONG>(m_lFree.size());
  }
  m_freeChanged.notify_all();
  if (lastHomeAfterDecommit) FreeIfIdle();
  // The reference GetBuffer took for this sample; this may delete us.
  Release();
  return S_OK;
}

LONG CBaseAllocator::OutstandingSamples() {
  VxMutexLock lock(&m_mutex);
  return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

HRESULT CBaseAllocator::Alloc() {
  m_commitLock.AssertHeld();
  VxMutexLock lock(&m_mutex);
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

void CBaseAllocator::FreeIfIdle() {
  VxMutexLock commit(&m_commitLock);
  {
    VxMutexLock lock(&m_mutex);
    if (m_bCommitted || m_lAllocated == 0 || m_lAllocated != static_cast<LONG>(m_lFree.size())) {
      return;
    }
    m_bDecommitInProgress = false;
  }
  Free();
}

// --- CMemAllocator --------------------------------------------------------

CMemAllocator::CMemAllocator(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

CMemAllocator::~CMemAllocator() { ReallyFree(); }

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* allocator = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
  if (!allocator && phr) *phr = E_OUTOFMEMORY;
  return allocator;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pRequest;
  // Every sample starts on an aligned address: the prefix and buffer of one
  // sample together fill a whole number of alignment units, and the spare
  // bytes go to the buffer.
  if (request.cbAlign > 0 && (request.cbAlign & (request.cbAlign - 1)) == 0 &&
      request.cbBuffer >= 0 && request.cbPrefix >= 0) {
    const int64_t unit = request.cbAlign;
    const int64_t span = (int64_t{request.cbBuffer} + request.cbPrefix + unit - 1) / unit * unit;
    if (span - request.cbPrefix <= std::numeric_limits<LONG>::max()) {
      request.cbBuffer = static_cast<LONG>(span - request.cbPrefix);
    }
  }
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  m_commitLock.AssertHeld();
  RETURN_IF_FAILED(CBaseAllocator::Alloc());
  VxMutexLock lock(&m_mutex);
  if (m_lAllocated > 0 && !m_bChanged) return S_OK;
  const size_t align = static_cast<size_t>(m_lAlignment);
  const size_t span = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
  const size_t total = span * static_cast<size_t>(m_lCount);
  // One block for every sample, with room to move its start to an aligned
  // address; m_pBuffer keeps the block as allocated.
  auto* block = new (std::nothrow) BYTE[total + align];
  if (!block) return E_OUTOFMEMORY;
  const auto base = reinterpret_cast<uintptr_t>(block);
  BYTE* aligned = block + ((align - base % align) % align);
  std::vector<CMediaSample*> samples;
  try {
    samples.reserve(static_cast<size_t>(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
      HRESULT hr = S_OK;
      samples.push_back(new CMediaSample("CMemAllocator sample", this, &hr,
                                         aligned + span * static_cast<size_t>(i) + m_lPrefix,
                                         m_lSize));
    }
  } catch (const std::bad_alloc&) {
    for (CMediaSample* s : samples) delete s;
    delete[] block;
    return E_OUTOFMEMORY;
  }
  m_pBuffer = block;
  m_lFree = std::move(samples);
  m_lAllocated = m_lCount;
  m_bChanged = false;
  return S_OK;
}

void CMemAllocator::Free() {
  m_commitLock.AssertHeld();
  ReallyFree();
}

void CMemAllocator::ReallyFree() {
  VxMutexLock lock(&m_mutex);
  for (CMediaSample* s : m_lFree) delete s;
  m_lFree.clear();
  m_lAllocated = 0;
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
}
