// RecordingSink (recording_sink.h): a CBaseFilter with one CBaseInputPin
// that records what arrives. The pin holds the record and the blocking
// state under m_mutex; the filter's state lock is the framework's and is
// never taken on the streaming path here, so a Stop that holds it can
// always release a Receive blocked in this sink.
#include "graph/recording_sink.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dshow/base_pin.h"

namespace {

// Sets only the kind. The caller fills in whatever else that kind carries, so flush and
// end-of-stream entries are logged with just the kind.
RecordedCall MakeCall(RecordedCall::Kind kind) {
  RecordedCall call;
  call.kind = kind;
  return call;
}

// Receive applies the test's settings in a fixed order (block, flush, stop, forced failure) and
// logs a sample only once it has passed them all. m_mutex guards the log and those settings.
// m_completeMutex guards the delayed end-of-stream report separately, and the two are not held
// together. Log changes and block changes share one condition variable, so its waiters each
// recheck their own condition.
class RecordingInputPin final : public CBaseInputPin {
 public:
  RecordingInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                    std::function<bool(const AM_MEDIA_TYPE&)> accept)
      : CBaseInputPin("RecordingSink input pin", filter, lock, phr, TEXT("In")),
        m_accept(std::move(accept)) {}

  // A supplied accept function replaces the default rule entirely, so it may even take a type
  // whose major type is GUID_NULL. Without one, any type with a major type set is accepted.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    const bool ok = m_accept ? m_accept(*pmt) : !IsEqualGUID(pmt->majortype, GUID_NULL);
    return ok ? S_OK : E_FAIL;
  }

  // Lists the types set through SetOffered. With two offered, positions 0 and 1 return them and
  // position 2 ends the enumeration; with none offered, position 0 already does.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (!pMediaType) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<size_t>(iPosition) >= m_offered.size()) return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(m_offered[iPosition]);
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Any result but S_OK is passed back unchanged and counted as refused. That includes S_FALSE,
    // which is a success code, so a FAILED test would let such a sample through.
    if (hr != S_OK) return Refuse(hr);

    std::unique_lock<std::mutex> lock(m_mutex);
    // m_samples counts samples already recorded, so a threshold of 3 lets three through: the
    // fourth arrives with m_samples at 3 and is held. The threshold is cleared as it turns into a
    // plain block, so it fires once and later samples stay held until the block is lifted.
    if (m_blockAfter && m_samples >= *m_blockAfter) {
      m_block = true;
      m_blockAfter.reset();
    }
    if (m_block && !m_stopping && !IsFlushing()) {
      // Notifying after the count goes up is what lets WaitUntilBlocked return. The wait then
      // gives up the mutex, so control calls, flushes and Stop can get in while the sample is
      // held.
      ++m_blockedNow;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_block || m_stopping || IsFlushing(); });
      --m_blockedNow;
      // Counted however the block ended, whether by release, flush or Stop, because ReblockAfter
      // waits for this number to rise.
      ++m_blocksLeft;
      m_changed.notify_all();
    }
    // The reasons are checked again after the wait, since it may have ended through a flush or
    // Stop. The flush comes first, so a sample caught in one gets S_FALSE, which is no error, even
    // when the sink is also stopping or told to fail.
    if (IsFlushing()) return RefuseLocked(S_FALSE);
    if (m_stopping) return RefuseLocked(VFW_E_WRONG_STATE);
    if (m_fail != S_OK) return RefuseLocked(m_fail);
    // Copied while the lock is held, because the sample is read after the unlock and
    // SetRecordBytes may run meanwhile.
    const bool keepBytes = m_recordBytes;
    lock.unlock();

    // The sample is this thread's until Receive returns, so it is read
    // without the lock.
    RecordedCall call = MakeCall(RecordedCall::kSample);
    REFERENCE_TIME start = 0, stop = 0;
    // GetTime succeeds with VFW_S_NO_STOP_TIME when a sample has a start but no stop. So any
    // success gives a start, and only S_OK itself gives a stop as well.
    call.timeResult = pSample->GetTime(&start, &stop);
    call.hasStart = SUCCEEDED(call.timeResult);
    call.hasStop = call.timeResult == S_OK;
    if (call.hasStart) call.start = start;
    if (call.hasStop) call.stop = stop;
    call.syncPoint = pSample->IsSyncPoint() == S_OK;
    call.discontinuity = pSample->IsDiscontinuity() == S_OK;
    call.preroll = pSample->IsPreroll() == S_OK;
    call.actualLength = pSample->GetActualDataLength();
    BYTE* data = nullptr;
    if (keepBytes && call.actualLength > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data) {
      // The copy is limited to the buffer's size, while actualLength keeps what the sample
      // claimed. A sample claiming 500 bytes in a 400-byte buffer is logged with actualLength 500
      // and 400 bytes.
      const LONG length = std::min(call.actualLength, pSample->GetSize());
      call.bytes.assign(data, data + std::max<LONG>(length, 0));
    }
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK here means the sample carries a type of its own, that is, a format change. The returned
    // structure belongs to the caller, hence the DeleteMediaType.
    if (pSample->GetMediaType(&type) == S_OK && type) {
      call.typeChanged = true;
      call.type = *type;
      DeleteMediaType(type);
    }

    lock.lock();
    ++m_samples;
    Record(std::move(call));
    return S_OK;
  }

  // The call is logged before any state is checked, so the record also shows an end of stream that
  // is never reported to the graph.
  STDMETHODIMP EndOfStream() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Record(MakeCall(RecordedCall::kEndOfStream));
    }
    // A renderer reports the end of its stream to the graph, but only while
    // it is streaming: an end that arrives stopped or inside a flush belongs
    // to data that was thrown away. Asked to, it waits for Run as a Windows
    // renderer does (see ReportEndOnlyWhenRunning).
    if (IsStopped() || IsFlushing()) return S_OK;
    {
      // The test of m_running and the setting of the pending flag share one critical section with
      // SetRunning. An end arriving as Run takes effect therefore either sees the filter running
      // and is reported here, or is left pending for SetRunning to find.
      std::lock_guard<std::mutex> lock(m_completeMutex);
      if (m_endOnlyWhenRunning && !m_running) {
        m_completePending = true;
        return S_OK;
      }
    }
    NotifyComplete();
    return S_OK;
  }

  // The filter's Run (true, once it runs) and Pause (false): an end of
  // stream that came while paused is reported when the filter runs.
  void SetRunning(bool running) {
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(m_completeMutex);
      m_running = running;
      // The exchange clears the flag as it reads it, so one pending end is reported once. Going to
      // paused leaves it set, for the next Run.
      if (running) report = std::exchange(m_completePending, false);
    }
    // Sent after the lock is released, because the event leaves this filter and m_completeMutex
    // must stay a leaf lock.
    if (report) NotifyComplete();
  }
  // Applies to ends that arrive from now on. One already pending still waits for Run, even if this
  // is switched off.
  void SetEndOnlyWhenRunning(bool on) {
    std::lock_guard<std::mutex> lock(m_completeMutex);
    m_endOnlyWhenRunning = on;
  }
  // Stop or flush: a pending end belongs to data thrown away.
  void ForgetPendingComplete() {
    std::lock_guard<std::mutex> lock(m_completeMutex);
    m_completePending = false;
  }

  void NotifyComplete() {
    // The cast to IBaseFilter comes first because the filter has several bases: reinterpreting its
    // own pointer directly could give an address that is not its IBaseFilter.
    Filter()->NotifyEvent(EC_COMPLETE, S_OK,
                          reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(Filter())));
  }

  STDMETHODIMP BeginFlush() override {
    ForgetPendingComplete();
    // The base class must mark the pin as flushing before Record notifies. In the other order a
    // blocked Receive could wake, see no flush and go back to sleep with nothing left to wake it.
    CBaseInputPin::BeginFlush();
    std::lock_guard<std::mutex> lock(m_mutex);
    Record(MakeCall(RecordedCall::kBeginFlush));  // also wakes a blocked Receive
    return S_OK;
  }

  // Logged while the pin is still flushing, so the entry stands ahead of any sample accepted after
  // the flush.
  STDMETHODIMP EndFlush() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Record(MakeCall(RecordedCall::kEndFlush));
    }
    return CBaseInputPin::EndFlush();
  }

  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    RecordedCall call = MakeCall(RecordedCall::kNewSegment);
    call.segmentStart = tStart;
    call.segmentStop = tStop;
    call.rate = dRate;
    std::lock_guard<std::mutex> lock(m_mutex);
    Record(std::move(call));
    return S_OK;
  }

  // An allocator set by the test takes the place of the base class's own and stays on offer for
  // later connections until it is replaced.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    if (!ppAllocator) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_offeredAllocator) return m_offeredAllocator.CopyTo(ppAllocator);
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
  }

  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    const HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    // Only an allocator the base class accepted is remembered, so after a refusal
    // NotifiedAllocator still gives the earlier one, or null.
    if (SUCCEEDED(hr)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notifiedAllocator = ComPtr<IMemAllocator>(pAllocator);
    }
    return hr;
  }

  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    if (!pProps) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_requirements) {
        *pProps = *m_requirements;
        return S_OK;
      }
    }
    return CBaseInputPin::GetAllocatorRequirements(pProps);
  }

  // Called with the filter's state lock held, so the order is state lock first, then m_mutex.
  // Taking the state lock while holding m_mutex could deadlock against this.
  HRESULT BreakConnect() REQUIRES(m_pLock) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notifiedAllocator = nullptr;
    }
    return CBaseInputPin::BreakConnect();
  }

  // ---- control from the filter and the test ----

  void SetStopping(bool stopping) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = stopping;
    m_changed.notify_all();
  }

  std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Empties the log but not m_samples, so block thresholds go on counting from creation.
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }
  // Counts the entries now in the log, including those recorded before the call, and returns false
  // on time out. ClearCalls takes entries away, so a count reached earlier may have to be reached
  // again.
  bool WaitForCalls(RecordedCall::Kind kind, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      return static_cast<size_t>(
                 std::count_if(m_calls.begin(), m_calls.end(),
                               [&](const RecordedCall& c) { return c.kind == kind; })) >= count;
    });
  }
  void SetBlock(bool block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = block;
    // Releasing also disarms a threshold not yet reached; otherwise the sink would block again
    // later by itself. Engaging a block leaves the threshold armed.
    if (!block) m_blockAfter.reset();
    m_changed.notify_all();
  }
  // Nobody is woken, since the threshold is looked at when the next sample arrives. If that many
  // samples are already recorded, the next one is held.
  void BlockAfter(size_t samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockAfter = samples;
  }
  void ReblockAfter(size_t samples) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_block = false;
    m_blockAfter = samples;
    m_changed.notify_all();
    // The held call has left once as many have left as were held; a later
    // block (at `samples`) does not count.
    const uint64_t leaving = m_blocksLeft + static_cast<uint64_t>(m_blockedNow);
    m_changed.wait(lock, [&] { return m_blocksLeft >= leaving; });
  }
  bool WaitUntilBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_blockedNow > 0; });
  }
  // S_OK turns the failure off; any other code, S_FALSE included, is returned for each sample that
  // gets past the flush and stop checks.
  void SetFail(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail = hr;
  }
  size_t Refused() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
  }
  void SetRecordBytes(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordBytes = on;
  }
  void SetOfferedAllocator(IMemAllocator* allocator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offeredAllocator = ComPtr<IMemAllocator>(allocator);
  }
  void SetRequirements(const ALLOCATOR_PROPERTIES& props) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requirements = props;
  }
  ComPtr<IMemAllocator> Notified() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifiedAllocator;
  }
  void SetOffered(std::vector<CMediaType> types) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offered = std::move(types);
  }

 private:
  HRESULT Refuse(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return RefuseLocked(hr);
  }
  // The caller holds m_mutex, which is not recursive; Refuse is the form for callers without it.
  HRESULT RefuseLocked(HRESULT hr) {
    ++m_refused;
    return hr;
  }
  // The caller holds m_mutex. All waiters are notified because they wait for different things: a
  // count of calls, a held sample, or the end of a block.
  void Record(RecordedCall call) {
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }

  // Const after construction, so CheckMediaType reads it without a lock.
  const std::function<bool(const AM_MEDIA_TYPE&)> m_accept;

  std::mutex m_completeMutex;  // guards the three below, a leaf lock
  bool m_endOnlyWhenRunning = false;
  bool m_running = false;          // the filter runs (set after its Run)
  bool m_completePending = false;  // an end of stream came while paused, not yet reported

  // Guarded by m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_changed;  // a call recorded, a block released or engaged
  std::vector<RecordedCall> m_calls;
  // With 10 samples recorded and the log cleared, BlockAfter(3) holds the very next sample, since
  // 10 is already past 3.
  size_t m_samples = 0;  // samples recorded since creation
  size_t m_refused = 0;
  bool m_block = false;
  // Empty means no threshold is armed, which differs from 0: that holds the next sample.
  std::optional<size_t> m_blockAfter;
  int m_blockedNow = 0;
  uint64_t m_blocksLeft = 0;  // blocked calls that have left the block
  bool m_stopping = false;
  HRESULT m_fail = S_OK;
  bool m_recordBytes = true;
  ComPtr<IMemAllocator> m_offeredAllocator;
  ComPtr<IMemAllocator> m_notifiedAllocator;
  std::optional<ALLOCATOR_PROPERTIES> m_requirements;
  std::vector<CMediaType> m_offered;
};

// The filter's IMediaSeeking, as a renderer has it: every call goes to the
// pin upstream of the sink's input. A graph manager that seeks through its
// renderers (the Windows one does) reaches the source this way; its
// references are the filter's.
class SeekingPassThrough final : public IMediaSeeking {
 public:
  SeekingPassThrough(IUnknown* owner, CBasePin* input) : m_owner(owner), m_input(input) {}

  // Identity and lifetime are the filter's: a client holding this interface keeps the whole filter
  // alive, and can get from it back to the filter's other interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return m_owner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

  STDMETHODIMP GetCapabilities(DWORD* p) override {
    return Call(&IMediaSeeking::GetCapabilities, p);
  }
  STDMETHODIMP CheckCapabilities(DWORD* p) override {
    return Call(&IMediaSeeking::CheckCapabilities, p);
  }
  STDMETHODIMP IsFormatSupported(const GUID* p) override {
    return Call(&IMediaSeeking::IsFormatSupported, p);
  }
  STDMETHODIMP QueryPreferredFormat(GUID* p) override {
    return Call(&IMediaSeeking::QueryPreferredFormat, p);
  }
  STDMETHODIMP GetTimeFormat(GUID* p) override { return Call(&IMediaSeeking::GetTimeFormat, p); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* p) override {
    return Call(&IMediaSeeking::IsUsingTimeFormat, p);
  }
  STDMETHODIMP SetTimeFormat(const GUID* p) override {
    return Call(&IMediaSeeking::SetTimeFormat, p);
  }
  STDMETHODIMP GetDuration(LONGLONG* p) override { return Call(&IMediaSeeking::GetDuration, p); }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override {
    return Call(&IMediaSeeking::GetStopPosition, p);
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
    return Call(&IMediaSeeking::GetCurrentPosition, p);
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG source,
                                 const GUID* pSourceFormat) override {
    return Call(&IMediaSeeking::ConvertTimeFormat, pTarget, pTargetFormat, source, pSourceFormat);
  }
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override {
    return Call(&IMediaSeeking::SetPositions, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  }
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    return Call(&IMediaSeeking::GetPositions, pCurrent, pStop);
  }
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    return Call(&IMediaSeeking::GetAvailable, pEarliest, pLatest);
  }
  STDMETHODIMP SetRate(double rate) override { return Call(&IMediaSeeking::SetRate, rate); }
  STDMETHODIMP GetRate(double* p) override { return Call(&IMediaSeeking::GetRate, p); }
  STDMETHODIMP GetPreroll(LONGLONG* p) override { return Call(&IMediaSeeking::GetPreroll, p); }

 private:
  // Looks up the upstream pin anew on each call, so a reconnected sink needs no update here.
  // Unconnected gives VFW_E_NOT_CONNECTED, and a pin without IMediaSeeking gives E_NOTIMPL. The
  // smart pointers keep the pin and its interface alive until the forwarded call returns.
  template <class Method, class... Args>
  HRESULT Call(Method method, Args... args) {
    const ComPtr<IPin> upstream = m_input->GetConnected();
    if (!upstream) return VFW_E_NOT_CONNECTED;
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(upstream->QueryInterface(IID_IMediaSeeking, seeking.put_void()))) return E_NOTIMPL;
    return (seeking.get()->*method)(args...);
  }

  // Plain pointers, because this object is a member of the filter they lead to; a counted
  // reference would keep the filter from ever being deleted.
  IUnknown* m_owner;
  CBasePin* m_input;
};

// Each state change is shown to the observer first, then passed to the pin, and to the framework
// at the point where blocked or arriving samples need it. The remaining methods hand over to the
// pin, which does its own locking.
class RecordingSinkFilter final : public CBaseFilter, public RecordingSink {
 public:
  RecordingSinkFilter(std::function<bool(const AM_MEDIA_TYPE&)> accept, HRESULT* phr)
      : CBaseFilter("RecordingSink", nullptr, &m_csFilter, GUID_NULL, phr),
        m_pin(this, &m_csFilter, phr, std::move(accept)),
        m_seeking(GetOwner(), &m_pin) {}

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Only IMediaSeeking is answered here. IUnknown goes to the base class, so the filter keeps a
    // single COM identity.
    if (IsEqualIID(riid, IID_IMediaSeeking))
      return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // Stop first lets go of a Receive blocked here: the framework's Stop
  // takes the state lock, and the upstream worker that is stuck in this
  // sink must come free for its own filter to stop.
  STDMETHODIMP Stop() override {
    Observe(State_Stopped);
    m_pin.SetStopping(true);
    m_pin.SetRunning(false);
    // An end still waiting for Run must not be reported by the next run. Pause does not forget it,
    // since the same stream may yet run.
    m_pin.ForgetPendingComplete();
    return CBaseFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    Observe(State_Paused);
    // Cleared before the framework's Pause, because upstream may deliver as soon as it is paused,
    // and a sample arriving with the flag still set would be refused with VFW_E_WRONG_STATE.
    m_pin.SetStopping(false);
    m_pin.SetRunning(false);
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    Observe(State_Running);
    // Needed here as well as in Pause, for a filter that is told to run straight from stopped.
    m_pin.SetStopping(false);
    const HRESULT hr = CBaseFilter::Run(tStart);
    // Done last and only on success, since this may send the delayed EC_COMPLETE, which should
    // come from a filter that really runs.
    if (SUCCEEDED(hr)) m_pin.SetRunning(true);
    return hr;
  }

  IPin* InputPin() override { return &m_pin; }
  std::vector<RecordedCall> Calls() override { return m_pin.Calls(); }
  void ClearCalls() override { m_pin.ClearCalls(); }
  bool WaitForCalls(RecordedCall::Kind kind, size_t count,
                    std::chrono::milliseconds timeout) override {
    return m_pin.WaitForCalls(kind, count, timeout);
  }
  void BlockReceive() override { m_pin.SetBlock(true); }
  void UnblockReceive() override { m_pin.SetBlock(false); }
  void BlockReceiveAfter(size_t samples) override { m_pin.BlockAfter(samples); }
  void ReblockReceiveAfter(size_t samples) override { m_pin.ReblockAfter(samples); }
  bool WaitUntilBlocked(std::chrono::milliseconds timeout) override {
    return m_pin.WaitUntilBlocked(timeout);
  }
  void FailReceive(HRESULT hr) override { m_pin.SetFail(hr); }
  size_t RefusedSamples() override { return m_pin.Refused(); }
  void RecordBytes(bool on) override { m_pin.SetRecordBytes(on); }
  void OfferAllocator(IMemAllocator* allocator) override { m_pin.SetOfferedAllocator(allocator); }
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) override {
    m_pin.SetRequirements(props);
  }
  ComPtr<IMemAllocator> NotifiedAllocator() override { return m_pin.Notified(); }
  void OfferTypes(std::vector<CMediaType> types) override { m_pin.SetOffered(std::move(types)); }
  void ReportEndOnlyWhenRunning(bool on) override { m_pin.SetEndOnlyWhenRunning(on); }
  void SetStateObserver(std::function<void(FILTER_STATE)> observer) override {
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observer = std::move(observer);
  }

 private:
  // The observer is copied and called without the lock, so it may take its time or call
  // SetStateObserver itself without deadlock. It is told before the change is made and even if the
  // change then fails.
  void Observe(FILTER_STATE state) {
    std::function<void(FILTER_STATE)> observer;
    {
      std::lock_guard<std::mutex> lock(m_observerMutex);
      observer = m_observer;
    }
    if (observer) observer(state);
  }

  CCritSec m_csFilter;  // the framework's state lock of this filter
  // Declared after the lock and before m_seeking, as each is handed the address of the one before
  // it; destruction runs in reverse.
  RecordingInputPin m_pin;
  SeekingPassThrough m_seeking;
  std::mutex m_observerMutex;                    // guards m_observer
  std::function<void(FILTER_STATE)> m_observer;  // m_observerMutex
};

}  // namespace

HRESULT CreateRecordingSink(ComPtr<IBaseFilter>* filter, RecordingSink** sink,
                            std::function<bool(const AM_MEDIA_TYPE&)> accept) {
  if (!filter || !sink) return E_POINTER;
  HRESULT hr = S_OK;
  auto* object = new RecordingSinkFilter(std::move(accept), &hr);
  ComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(object));  // the last Release deletes it
  // On failure neither output is written, and held deletes the object on the way out. On success
  // the caller's filter reference is the one that counts: *sink is a plain pointer into the same
  // object and is valid only while the filter is held.
  if (FAILED(hr)) return hr;
  *filter = held;
  *sink = object;
  return S_OK;
}
