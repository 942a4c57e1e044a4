// FirstSampleSink (first_sample_sink.h) on the framework's base filter and
// input pin. m_mutex guards the counts and the state; Receive waits on it
// with the mutex released, and BeginFlush and Stop wake it, so an upstream
// worker is never left blocked while its controller waits for it.
#include "bench/first_sample_sink.h"

#include <condition_variable>
#include <mutex>

#include "graph/null_renderer.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

namespace {

class HoldingInputPin final : public CBaseInputPin {
 public:
  HoldingInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, bool holds)
      : CBaseInputPin("FirstSampleSink input pin", filter, lock, phr, u"In"), m_holds(holds) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    return IsEqualGUID(pmt->majortype, GUID_NULL) ? E_FAIL : S_OK;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    // Counted as it arrives, before its bytes are read: the baseline's seek
    // ends with the packet read, its bytes untouched, and reading a key
    // frame's (a DV frame is 144 KB) took as long as the rest of the seek.
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_received;
      ++m_sinceFlush;
    }
    m_changed.notify_all();
    BYTE* data = nullptr;
    const LONG length = pSample->GetActualDataLength();
    if (length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data)
      m_checksum = NullRendererChecksum(m_checksum, data, static_cast<size_t>(length));
    if (!m_holds) return S_OK;

    std::unique_lock<std::mutex> lock(m_mutex);
    m_holding = true;
    m_changed.notify_all();
    // Held like a paused renderer's first frame, until a flush or Stop.
    m_changed.wait(lock, [this] { return IsFlushing() || m_stopped; });
    m_holding = false;
    return S_FALSE;
  }

  STDMETHODIMP BeginFlush() override {
    CBaseInputPin::BeginFlush();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sinceFlush = 0;
    }
    return CBaseInputPin::EndFlush();
  }
  bool WaitForOneSinceFlush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_sinceFlush > 0; });
  }

  void SetStopped(bool stopped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = stopped;
    m_changed.notify_all();
  }

  uint64_t Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

  bool WaitForMoreThan(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received > seen; });
  }

  bool WaitUntilHolding(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_holding; });
  }

 private:
  const bool m_holds;       // fixed
  uint32_t m_checksum = 0;  // streaming thread only
  std::mutex m_mutex;
  std::condition_variable m_changed;  // a sample came, a flush began, the state changed
  uint64_t m_received = 0;            // guarded by m_mutex
  uint64_t m_sinceFlush = 0;          // guarded by m_mutex: received since EndFlush
  bool m_holding = false;             // guarded by m_mutex: a sample is held
  bool m_stopped = true;              // guarded by m_mutex
};

class FirstSampleSinkFilter final : public CBaseFilter, public FirstSampleSink {
 public:
  FirstSampleSinkFilter(HRESULT* phr, bool holds)
      : CBaseFilter("FirstSampleSink", nullptr, &m_csFilter, GUID_NULL, phr),
        m_pin(this, &m_csFilter, phr, holds) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // The pin learns of Stop first, so a held sample is let go even while the
  // framework's Stop holds the state lock.
  STDMETHODIMP Stop() override {
    m_pin.SetStopped(true);
    return CBaseFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    m_pin.SetStopped(false);
    return CBaseFilter::Pause();
  }

  IPin* InputPin() override { return &m_pin; }
  uint64_t Received() override { return m_pin.Received(); }
  bool WaitForMoreThan(uint64_t seen, std::chrono::milliseconds timeout) override {
    return m_pin.WaitForMoreThan(seen, timeout);
  }
  bool WaitUntilHolding(std::chrono::milliseconds timeout) override {
    return m_pin.WaitUntilHolding(timeout);
  }
  bool WaitForOneSinceFlush(std::chrono::milliseconds timeout) override {
    return m_pin.WaitForOneSinceFlush(timeout);
  }

 private:
  CCritSec m_csFilter;  // the framework's state lock of this filter
  HoldingInputPin m_pin;
};

}  // namespace

HRESULT CreateFirstSampleSink(ComPtr<IBaseFilter>* filter, FirstSampleSink** sink, bool holds) {
  if (!filter || !sink) return E_POINTER;
  HRESULT hr = S_OK;
  auto* object = new FirstSampleSinkFilter(&hr, holds);
  ComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(object));
  if (FAILED(hr)) return hr;
  *filter = held;
  *sink = object;
  return S_OK;
}
