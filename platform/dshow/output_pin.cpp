// CBaseOutputPin: allocator agreement at connection, commit and decommit
// with the filter's state, and the Deliver* calls to the connected input
// pin. Connection runs under the state lock; the Deliver* calls run on the
// streaming thread (or a seeking thread for the flush calls) and use only
// the links set while the filter was stopped.
#include <new>
#include <utility>

#include "platform/dshow/allocator.h"
#include "platform/dshow/base_pin.h"

CBaseOutputPin::CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  m_pLock->AssertHeld();
  if (!m_pInputPin) return VFW_E_NO_TRANSPORT;
  return DecideAllocator(m_pInputPin.get(), m_pAllocator.put());
}

// DecideAllocator:
//  1. a zero-filled request, filled in by the input pin's
//     GetAllocatorRequirements (its result ignored); alignment 0 becomes 1;
//  2. the input pin's allocator: DecideBufferSize, then NotifyAllocator;
//  3. when either fails, this pin's own allocator (InitAllocator) with the
//     same request as step 2 left it: DecideBufferSize, NotifyAllocator.
// Only an agreed allocator reaches *ppAlloc; every other one is released.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  m_pLock->AssertHeld();
  if (!pPin || !ppAlloc) return E_POINTER;
  {
    ComPtr<IMemAllocator> previous;
    previous.attach(std::exchange(*ppAlloc, nullptr));
  }
  ALLOCATOR_PROPERTIES prop{};
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  const auto agree = [&](IMemAllocator* allocator) {
    RETURN_IF_FAILED(DecideBufferSize(allocator, &prop));
    return pPin->NotifyAllocator(allocator, FALSE);
  };
  ComPtr<IMemAllocator> allocator;
  HRESULT hr = pPin->GetAllocator(allocator.put());
  if (SUCCEEDED(hr) && allocator) {
    hr = agree(allocator.get());
    if (SUCCEEDED(hr)) {
      *ppAlloc = allocator.detach();
      return S_OK;
    }
  }
  hr = InitAllocator(allocator.put());
  if (SUCCEEDED(hr)) {
    hr = agree(allocator.get());
    if (SUCCEEDED(hr)) {
      *ppAlloc = allocator.detach();
      return S_OK;
    }
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  if (!ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator("CMemAllocator", nullptr, &hr);
  if (!allocator) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete allocator;
    return hr;
  }
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  m_pLock->AssertHeld();
  RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
  if (FAILED(pPin->QueryInterface(IID_IMemInputPin, m_pInputPin.put_void())) || !m_pInputPin) {
    m_pInputPin = nullptr;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  m_pLock->AssertHeld();
  if (m_pAllocator) m_pAllocator->Decommit();
  m_pAllocator = nullptr;
  m_pInputPin = nullptr;
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  m_pLock->AssertHeld();
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_pLock->AssertHeld();
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  const ComPtr<IPin> peer = GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  const ComPtr<IPin> peer = GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  const ComPtr<IPin> peer = GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
  const ComPtr<IPin> peer = GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->NewSegment(tStart, tStop, dRate);
}
