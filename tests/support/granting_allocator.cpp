// GrantingAllocator (granting_allocator.h).
#include "tests/support/granting_allocator.h"

#include <algorithm>
#include <new>

// Each request passes through SetProperties, which cuts it down by the policy, puts it to the
// inner allocator and logs the outcome; the other allocator calls go straight to the inner one,
// with GetBuffer also counting its successes. Create is the way in, since the constructor is
// private and can report failure only through an HRESULT. The raw pointer it gives out carries no
// reference, so it is valid only while a counted one is held.
HRESULT GrantingAllocator::Create(const GrantPolicy& policy, ComPtr<IMemAllocator>* allocator,
                                  GrantingAllocator** raw) {
  if (!allocator) return E_POINTER;
  HRESULT hr = S_OK;
  auto* object = new (std::nothrow) GrantingAllocator(policy, &hr);
  if (!object) return E_OUTOFMEMORY;
  // Taken before hr is checked, so the early return also frees an object whose construction
  // failed.
  ComPtr<IMemAllocator> held(static_cast<IMemAllocator*>(object));  // the last Release deletes it
  if (FAILED(hr)) return hr;
  *allocator = held;
  if (raw) *raw = object;
  return S_OK;
}

// Writes *phr only on failure, so the caller must set it to S_OK first.
GrantingAllocator::GrantingAllocator(const GrantPolicy& policy, HRESULT* phr)
    : CUnknown("GrantingAllocator", nullptr), m_policy(policy) {
  HRESULT hr = S_OK;
  auto* inner = new (std::nothrow) CMemAllocator("GrantingAllocator inner", nullptr, &hr);
  if (!inner) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_inner = ComPtr<IMemAllocator>(static_cast<IMemAllocator*>(inner));
  if (FAILED(hr)) *phr = hr;
}

STDMETHODIMP GrantingAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemAllocator))
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP GrantingAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                              ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  // With any failWith but S_OK the inner allocator is not asked and pActual stays untouched, yet
  // the call is still logged.
  SetPropertiesCall call{*pRequest, ALLOCATOR_PROPERTIES{}, m_policy.failWith};
  if (m_policy.failWith == S_OK) {
    ALLOCATOR_PROPERTIES granted = *pRequest;
    // Asked for 4 buffers with fewerBuffers 6, this gives max(1, -2) = 1.
    granted.cBuffers = std::max<LONG>(1, granted.cBuffers - m_policy.fewerBuffers);
    granted.cbBuffer = std::max<LONG>(0, granted.cbBuffer - m_policy.fewerBytes);
    call.result = m_inner->SetProperties(&granted, pActual);
    // Logs what the inner allocator reports, not the reduced request.
    if (SUCCEEDED(call.result)) call.granted = *pActual;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(call);
  return call.result;
}

STDMETHODIMP GrantingAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  return m_inner->GetProperties(pProps);
}

STDMETHODIMP GrantingAllocator::Commit() { return m_inner->Commit(); }

STDMETHODIMP GrantingAllocator::Decommit() { return m_inner->Decommit(); }

STDMETHODIMP GrantingAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  const HRESULT hr = m_inner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
  if (SUCCEEDED(hr)) {
    // Locked only after the inner call, which may wait for a free sample; holding the lock across
    // it would block readers of the record.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_buffers;
  }
  return hr;
}

STDMETHODIMP GrantingAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  return m_inner->ReleaseBuffer(pBuffer);
}

std::vector<GrantingAllocator::SetPropertiesCall> GrantingAllocator::SetPropertiesCalls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy, so the caller can read it while other threads append.
  return m_calls;
}

size_t GrantingAllocator::BuffersHandedOut() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_buffers;
}
