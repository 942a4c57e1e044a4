// NullRenderer (null_renderer.h): a CBaseFilter with one CBaseInputPin
// that reads, checks and counts every sample, and in real-time mode holds
// each one until its start time, divided by the segment's rate, on the
// graph clock. The pin's m_mutex guards the counts and the presentation
// state; the wait releases it, and flush and Stop wake it, so the upstream
// worker is never stuck here while its controller waits for it.
#include "graph/null_renderer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/com/reference_time.h"
#include "platform/dshow/base_pin.h"

uint32_t NullRendererChecksum(uint32_t checksum, const BYTE* data, size_t size) {
  // zlib's Adler-32 reads several bytes a step; a byte-at-a-time hash was
  // most of vxplay's time on a DV file. A null buffer would ask zlib for its
  // initial value instead.
  if (!data || size == 0) return checksum;
  return static_cast<uint32_t>(adler32_z(checksum, data, size));
}

namespace {

class NullInputPin final : public CBaseInputPin {
 public:
  NullInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin("NullRenderer input pin", filter, lock, phr, u"In") {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    return IsEqualGUID(pmt->majortype, GUID_NULL) ? E_FAIL : S_OK;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;

    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
    NullRendererObserver* observer = nullptr;
    if (!WaitForPresentation(timed, start, &observer))
      return IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;

    AM_MEDIA_TYPE* type = nullptr;
    const bool typeChanged = pSample->GetMediaType(&type) == S_OK && type;
    if (type) DeleteMediaType(type);
    if (observer) observer->OnSample(pSample, typeChanged);

    // Read every byte, so a source that hands out buffers it never filled
    // cannot look fast.
    const LONG length = pSample->GetActualDataLength();
    BYTE* data = nullptr;
    const bool readable = length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data;
    const size_t bytes = readable ? static_cast<size_t>(std::min(length, pSample->GetSize())) : 0;

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_checksum) m_stats.checksum = NullRendererChecksum(m_stats.checksum, data, bytes);
    ++m_stats.samples;
    ++m_stats.segmentSamples;
    m_stats.bytes += bytes;
    if (pSample->IsSyncPoint() == S_OK) ++m_stats.syncPoints;
    if (pSample->IsDiscontinuity() == S_OK) ++m_stats.discontinuities;
    if (pSample->IsPreroll() == S_OK) ++m_stats.prerolls;
    if (typeChanged) ++m_stats.typeChanges;
    if (timed) {
      if (m_hasSegmentStart && start < m_segmentLastStart) ++m_stats.outOfOrder;
      m_hasSegmentStart = true;
      m_segmentLastStart = start;
      if (!m_stats.hasFirstStart) {
        m_stats.hasFirstStart = true;
        m_stats.firstStart = start;
      }
      m_stats.hasLastStart = true;
      m_stats.lastStart = start;
    }
    return S_OK;
  }

  STDMETHODIMP EndOfStream() override {
    if (NullRendererObserver* observer = Observer()) observer->OnEndOfStream();
    // Only a streaming renderer reports its end; one inside a flush or on a
    // stopped filter belongs to data that was thrown away, and the stream
    // goes on after the flush.
    if (IsFlushing()) return S_OK;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stats.endOfStream = true;
    }
    if (!IsStopped()) {
      Filter()->NotifyEvent(EC_COMPLETE, S_OK,
                            reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(Filter())));
    }
    return S_OK;
  }

  STDMETHODIMP BeginFlush() override {
    CBaseInputPin::BeginFlush();
    if (NullRendererObserver* observer = Observer()) observer->OnBeginFlush();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.flushes;
    m_stats.segmentSamples = 0;
    m_stats.endOfStream = false;
    m_hasSegmentStart = false;
    m_changed.notify_all();  // a sample waiting for its time is dropped
    return S_OK;
  }

  STDMETHODIMP EndFlush() override {
    if (NullRendererObserver* observer = Observer()) observer->OnEndFlush();
    return CBaseInputPin::EndFlush();
  }

  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    if (NullRendererObserver* observer = Observer()) observer->OnNewSegment(tStart, tStop, dRate);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.segments;
    m_stats.segmentSamples = 0;
    m_hasSegmentStart = false;
    // The source sends only rates it takes; anything else plays at normal
    // speed rather than dividing by it.
    m_rate = std::isfinite(dRate) && dRate > 0 ? dRate : 1.0;
    return S_OK;
  }

  // ---- control from the filter ----

  NullRendererStats Stats() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
  }
  void SetObserver(NullRendererObserver* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = observer;
  }
  void SetRealtime(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_realtime = on;
    m_changed.notify_all();
  }
  void SetChecksum(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checksum = on;
  }
  void SetClock(IReferenceClock* clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = ComPtr<IReferenceClock>(clock);
    m_changed.notify_all();
  }
  void EnterState(FILTER_STATE state, REFERENCE_TIME tStart) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    if (state == State_Running) m_runStart = tStart;
    m_changed.notify_all();
  }

 private:
  NullRendererObserver* Observer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observer;
  }

  // Holds a timed sample until stream time reaches `start` (real-time mode
  // with a clock); while paused it waits for Run. False when a flush or
  // Stop ends the wait: the sample is not presented. Hands out the observer
  // under the same lock, so a sample costs one lock here.
  bool WaitForPresentation(bool timed, REFERENCE_TIME start, NullRendererObserver** observer) {
    std::unique_lock<std::mutex> lock(m_mutex);
    *observer = m_observer;
    if (!timed) return true;
    for (;;) {
      if (IsFlushing() || m_state == State_Stopped) return false;
      if (!m_realtime || !m_clock) return true;
      if (m_state != State_Running) {
        m_changed.wait(lock);
        continue;
      }
      REFERENCE_TIME now = 0;
      if (FAILED(m_clock->GetTime(&now))) return true;
      // A segment played at rate r presents its sample at stream time t at
      // t / r. Times come from the file: the sum saturates, and a wait far
      // ahead is taken a second at a time.
      const REFERENCE_TIME due = SaturatingAdd(m_runStart, AtRate(start, m_rate));
      if (now >= due) return true;
      const REFERENCE_TIME wait =
          std::min<REFERENCE_TIME>(SaturatingSubtract(due, now), 10'000'000);
      m_changed.wait_for(lock, std::chrono::nanoseconds(wait * 100));
    }
  }

  // A stream time played at `rate`, rounded to 100 ns, held within the
  // 64-bit range.
  static REFERENCE_TIME AtRate(REFERENCE_TIME time, double rate) {
    if (rate == 1.0) return time;
    const double scaled = static_cast<double>(time) / rate;
    if (scaled >= 9.2e18) return std::numeric_limits<REFERENCE_TIME>::max();
    if (scaled <= -9.2e18) return std::numeric_limits<REFERENCE_TIME>::min();
    return std::llround(scaled);
  }

  // Guarded by m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_changed;  // state, clock, mode or flush changed
  NullRendererStats m_stats;
  bool m_hasSegmentStart = false;
  REFERENCE_TIME m_segmentLastStart = 0;
  NullRendererObserver* m_observer = nullptr;  // not owned
  bool m_realtime = false;
  bool m_checksum = true;
  ComPtr<IReferenceClock> m_clock;
  FILTER_STATE m_state = State_Stopped;
  REFERENCE_TIME m_runStart = 0;
  double m_rate = 1.0;  // of the latest segment
};

class NullRendererFilter final : public CBaseFilter, public NullRenderer {
 public:
  explicit NullRendererFilter(HRESULT* phr)
      : CBaseFilter("NullRenderer", nullptr, &m_csFilter, GUID_NULL, phr),
        m_pin(this, &m_csFilter, phr) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // The pin learns each state before the framework's change, so that a
  // sample waiting for its time is released by Stop even while the
  // framework's Stop holds the state lock.
  STDMETHODIMP Stop() override {
    m_pin.EnterState(State_Stopped, 0);
    return CBaseFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    m_pin.EnterState(State_Paused, 0);
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (SUCCEEDED(hr)) m_pin.EnterState(State_Running, tStart);
    return hr;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override {
    const HRESULT hr = CBaseFilter::SetSyncSource(pClock);
    if (SUCCEEDED(hr)) m_pin.SetClock(pClock);
    return hr;
  }

  IPin* InputPin() override { return &m_pin; }
  NullRendererStats Stats() override { return m_pin.Stats(); }
  void SetObserver(NullRendererObserver* observer) override { m_pin.SetObserver(observer); }
  void SetRealtime(bool on) override { m_pin.SetRealtime(on); }
  void SetChecksum(bool on) override { m_pin.SetChecksum(on); }

 private:
  CCritSec m_csFilter;  // the framework's state lock of this filter
  NullInputPin m_pin;
};

}  // namespace

HRESULT CreateNullRenderer(ComPtr<IBaseFilter>* filter, NullRenderer** renderer) {
  if (!filter || !renderer) return E_POINTER;
  HRESULT hr = S_OK;
  auto* object = new NullRendererFilter(&hr);
  ComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(object));  // the last Release deletes it
  if (FAILED(hr)) return hr;
  *filter = held;
  *renderer = object;
  return S_OK;
}
