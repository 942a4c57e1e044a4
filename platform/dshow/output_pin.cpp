// CBaseOutputPin: allocator agreement at connection, commit and decommit
// with the filter's state, and the Deliver* calls to the connected input
// pin. Connection runs under the state lock; the Deliver* calls run on the
// streaming thread (or a seeking thread for the flush calls) and use only
// the links set while the filter was stopped.
#include <new>

#include "platform/dshow/allocator.h"
#include "platform/dshow/base_pin.h"

CBaseOutputPin::CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  if (!m_pInputPin) return VFW_E_NO_TRANSPORT;
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// DecideAllocator:
//  1. a zero-filled request, filled in by the input pin's
//     GetAllocatorRequirements (its result ignored); alignment 0 becomes 1;
//  2. the input pin's allocator: DecideBufferSize, then NotifyAllocator;
//  3. when either fails, this pin's own allocator (InitAllocator) with the
//     same request as step 2 left it: DecideBufferSize, NotifyAllocator.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES prop{};
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }

  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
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
  RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  IMemInputPin* input = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) || !input) {
    return VFW_E_NO_TRANSPORT;
  }
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* peer = m_Connected.load();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = m_Connected.load();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = m_Connected.load();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
  IPin* peer = m_Connected.load();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->NewSegment(tStart, tStop, dRate);
}
