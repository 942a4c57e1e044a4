// GrantingAllocator: an IMemAllocator for the tests that grants less than it
// is asked for (fewer buffers, fewer bytes per buffer) or refuses
// SetProperties with a chosen code, records every SetProperties request and
// what it granted, and hands the real work to a CMemAllocator. A sink offers
// it to a source pin to drive the pin's allocator negotiation.
//
// Threads: SetProperties comes on the connecting thread, GetBuffer on the
// source's worker; the record has a lock of its own.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/allocator.h"

struct GrantPolicy {
  LONG fewerBuffers = 0;    // granted cBuffers = asked - fewerBuffers (at least 1)
  LONG fewerBytes = 0;      // granted cbBuffer = asked - fewerBytes
  HRESULT failWith = S_OK;  // SetProperties fails with this code (S_OK: grants)
};

class GrantingAllocator final : public CUnknown, public IMemAllocator {
 public:
  // A new allocator held by `allocator`; `raw` (optional) reaches the record.
  static HRESULT Create(const GrantPolicy& policy, ComPtr<IMemAllocator>* allocator,
                        GrantingAllocator** raw = nullptr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  struct SetPropertiesCall {
    ALLOCATOR_PROPERTIES request;
    ALLOCATOR_PROPERTIES granted;  // zero when refused
    HRESULT result;
  };
  std::vector<SetPropertiesCall> SetPropertiesCalls();
  // Samples handed out through GetBuffer.
  size_t BuffersHandedOut();

 private:
  GrantingAllocator(const GrantPolicy& policy, HRESULT* phr);

  const GrantPolicy m_policy;
  ComPtr<IMemAllocator> m_inner;  // set at construction, then only read

  std::mutex m_mutex;  // guards the record below
  std::vector<SetPropertiesCall> m_calls;
  size_t m_buffers = 0;
};
