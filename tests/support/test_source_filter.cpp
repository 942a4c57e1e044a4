// TestSourceFilter and TestSourcePin (test_source_filter.h).
#include "tests/support/test_source_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

// Implements a scripted source filter and its pins, so that tests decide each sample the
// framework's worker thread delivers. The worker enters through FillBuffer, which takes one answer
// from NextAnswer and copies it onto the sample with times made relative to the segment start.
// Seeks enter through ChangeStart, ChangeStop and ChangeRate, which stop the worker inside a flush
// and run it again; only ChangeStart also moves the script cursor. CursorFor and NextAnswer must
// number the generated samples alike, or a seek would land on the wrong one. Calls and arguments
// are recorded under a separate mutex for the test thread to copy out.
FillAnswer SampleAnswer(REFERENCE_TIME start, REFERENCE_TIME stop, std::vector<BYTE> payload,
                        HRESULT hr) {
  FillAnswer answer;
  answer.hr = hr;
  answer.start = start;
  answer.stop = stop;
  answer.payload = std::move(payload);
  return answer;
}

CMediaType TestMediaType(const GUID& major, const GUID& subtype, const GUID& format,
                         std::vector<BYTE> block) {
  CMediaType type;
  type.SetType(&major);
  type.SetSubtype(&subtype);
  type.SetFormatType(&format);
  // An empty block sets no format bytes, so the type carries just its three GUIDs.
  if (!block.empty()) type.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return type;
}

// --- TestSourcePin ----------------------------------------------------------

TestSourcePin::TestSourcePin(TestSourceFilter* filter, TestPinConfig config, HRESULT* phr)
    : CSourceStream("TestSourcePin", phr, filter, config.name.c_str()),
      CSourceSeeking("TestSourcePin seeking", static_cast<IPin*>(this), phr, &m_csSeeking),
      m_config(std::move(config)) {
  // The first segment ends at the configured duration until a seek changes it.
  m_rtDuration = m_config.duration;
  m_rtStop = m_config.duration;
}

STDMETHODIMP TestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The class always derives from CSourceSeeking, so a pin that is not seekable has to refuse the
  // interface here.
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    if (!m_config.seekable) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// FillBuffer stores times relative to the segment, so the start is added back: with a segment from
// 1000000 and a sample scripted at 1400000, 400000 is stored and 1400000 returned.
STDMETHODIMP TestSourcePin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  *pCurrent = m_rtStart + m_rtLastSampleTime;
  return S_OK;
}

// The order matters: the begin-flush frees a worker blocked in a downstream delivery, so that it
// can answer CMD_STOP, and the flush must end before CMD_RUN or the new samples would be refused.
// Without a worker nothing is sent and the step results keep their S_OK defaults, so check
// workerExisted first.
TestSourcePin::RestartResults TestSourcePin::RestartWorker() {
  RestartResults results;
  results.workerExisted = ThreadExists();
  if (!results.workerExisted) return results;
  results.beginFlush = DeliverBeginFlush();
  results.stop = static_cast<HRESULT>(CallWorker(CMD_STOP));
  results.endFlush = DeliverEndFlush();
  results.run = static_cast<HRESULT>(CallWorker(CMD_RUN));
  return results;
}

std::vector<TestSourcePin::DecideCall> TestSourcePin::DecideCalls() {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  return m_decideCalls;
}

std::vector<CMediaType> TestSourcePin::CheckedTypes() {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  return m_checked;
}

// Finds the index of the first answer starting at or after `start`, which relies on the script
// being in ascending start order. An index equal to the script's size means the first generated
// sample, or the end of the stream when the pin is not endless.
size_t TestSourcePin::CursorFor(REFERENCE_TIME start) const {
  const auto& script = m_config.script;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i].start >= start) return i;
  }
  if (!m_config.endless || m_config.endlessPeriod <= 0) return script.size();
  const REFERENCE_TIME base = script.empty() ? 0 : script.back().stop;
  if (start <= base) return script.size();
  // Rounds up to a whole period, matching the start times NextAnswer computes. With base 1200000
  // and period 400000, a start of 1300000 gives k = 1, the sample at 1600000.
  const REFERENCE_TIME k = (start - base + m_config.endlessPeriod - 1) / m_config.endlessPeriod;
  return script.size() + static_cast<size_t>(k);
}

FillAnswer TestSourcePin::NextAnswer() {
  CAutoLock lock(&m_csScript);
  // The cursor advances even past the end, so a finished script that is not endless answers
  // S_FALSE on every further call.
  const size_t index = m_cursor++;
  const auto& script = m_config.script;
  if (index < script.size()) return script[index];
  FillAnswer answer;
  if (!m_config.endless) {
    answer.hr = S_FALSE;
    return answer;
  }
  const REFERENCE_TIME base = script.empty() ? 0 : script.back().stop;
  const REFERENCE_TIME k = static_cast<REFERENCE_TIME>(index - script.size());
  answer.start = base + k * m_config.endlessPeriod;
  answer.stop = answer.start + m_config.endlessPeriod;
  answer.syncPoint = true;
  // Each byte is the low byte of the overall index, script entries included, so a test can tell
  // samples apart; index 259 fills the payload with 3.
  answer.payload.assign(m_config.endlessPayload, static_cast<BYTE>(index & 0xFF));
  return answer;
}

// Worker thread. Fills the sample from the next answer (also when the
// answer is a failure, so the test can see that a filled sample is not
// delivered) and, for a seekable pin, ends the stream once a sample starts
// past the segment, as a real source does.
HRESULT TestSourcePin::FillBuffer(IMediaSample* pSample) {
  ++m_fillCalls;
  REFERENCE_TIME t0 = 0, t1 = 0;
  // Counts a sample once, however many leftovers from an earlier use it shows. This must run
  // before anything below writes to the sample.
  if (SUCCEEDED(pSample->GetTime(&t0, &t1)) || pSample->IsSyncPoint() == S_OK ||
      pSample->IsDiscontinuity() == S_OK || pSample->IsPreroll() == S_OK ||
      pSample->GetActualDataLength() != 0) {
    ++m_dirtySamples;
  }
  const FillAnswer answer = NextAnswer();
  if (answer.hr == S_FALSE) return S_FALSE;

  BYTE* data = nullptr;
  RETURN_IF_FAILED(pSample->GetPointer(&data));
  // An oversized payload fails rather than being cut short, and its answer is already used up.
  if (answer.payload.size() > static_cast<size_t>(pSample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
  if (!answer.payload.empty()) std::memcpy(data, answer.payload.data(), answer.payload.size());
  RETURN_IF_FAILED(pSample->SetActualDataLength(static_cast<LONG>(answer.payload.size())));

  const REFERENCE_TIME segmentStart = m_rtStart;
  REFERENCE_TIME start = answer.start - segmentStart;
  REFERENCE_TIME stop = answer.stop - segmentStart;
  // An untimed answer leaves the reported position where the last timed sample put it.
  if (answer.hasTime) {
    pSample->SetTime(&start, &stop);
    m_rtLastSampleTime = start;
  }
  pSample->SetSyncPoint(answer.syncPoint);
  pSample->SetDiscontinuity(answer.discontinuity);
  pSample->SetPreroll(answer.preroll);
  if (answer.type) {
    CMediaType type = *answer.type;
    pSample->SetMediaType(&type);
  }
  // Both sides are relative to the segment start. For a segment from 1000000 to 2000000 a sample
  // at 2000000 still goes out, while one at 2400000 ends the stream.
  if (m_config.seekable && answer.hasTime && start > m_rtStop - segmentStart) return S_FALSE;
  return answer.hr;
}

HRESULT TestSourcePin::OnThreadCreate() {
  ++m_threadCreates;
  return S_OK;
}

HRESULT TestSourcePin::OnThreadDestroy() {
  ++m_threadDestroys;
  return S_OK;
}

// Announces the current segment each time the worker starts playing, so a restart after a seek
// passes on the new start, stop and rate before any sample.
HRESULT TestSourcePin::OnThreadStartPlay() {
  ++m_startPlays;
  return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
}

HRESULT TestSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // Recorded before the decision, so refused types show up in CheckedTypes too.
    m_checked.push_back(*pmt);
  }
  const auto& accepts = m_config.accepts.empty() ? m_config.types : m_config.accepts;
  const bool ok = std::any_of(accepts.begin(), accepts.end(), [&](const CMediaType& t) {
    return IsEqualGUID(t.majortype, pmt->majortype) && IsEqualGUID(t.subtype, pmt->subtype);
  });
  return ok ? S_OK : E_FAIL;
}

HRESULT TestSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (static_cast<size_t>(iPosition) >= m_config.types.size()) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_config.types[iPosition]);
}

// Asks for the configured count and size, keeps the caller's alignment and
// prefix, and refuses an allocator that grants smaller buffers.
HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_INVALIDARG;
  // Copies the request before the next lines overwrite its count and size.
  DecideCall call{pAlloc, *pRequest, ALLOCATOR_PROPERTIES{}, S_OK};
  pRequest->cBuffers = m_config.buffers;
  pRequest->cbBuffer = m_config.bufferSize;
  call.result = pAlloc->SetProperties(pRequest, &call.granted);
  if (SUCCEEDED(call.result) && call.granted.cbBuffer < pRequest->cbBuffer) call.result = E_FAIL;
  std::lock_guard<std::mutex> lock(m_recordMutex);
  m_decideCalls.push_back(call);
  return call.result;
}

// Moves the script to the first answer at or after the new start, with the
// worker stopped around the move so it never reads a half-moved cursor.
HRESULT TestSourcePin::ChangeStart() {
  ++m_changeStarts;
  CAutoLock lock(&m_csSeeking);
  // Read once, so that the stop and the later run are sent as a pair.
  const bool worker = ThreadExists();
  if (worker) {
    DeliverBeginFlush();
    CallWorker(CMD_STOP);
    DeliverEndFlush();
  }
  {
    CAutoLock script(&m_csScript);
    m_cursor = CursorFor(m_rtStart);
  }
  // Reset while the worker is stopped, so the position reads as the new start until a sample is
  // filled.
  m_rtLastSampleTime = 0;
  if (worker) CallWorker(CMD_RUN);
  return m_config.changeStartResult;
}

HRESULT TestSourcePin::ChangeStop() {
  ++m_changeStops;
  // The cursor stays put, so the worker goes on with the next unused answer.
  RestartWorker();
  return S_OK;
}

HRESULT TestSourcePin::ChangeRate() {
  ++m_changeRates;
  RestartWorker();
  return S_OK;
}

// --- TestSourceFilter -------------------------------------------------------

TestSourceFilter::TestSourceFilter(HRESULT* phr)
    : CSource("TestSourceFilter", nullptr, CLSID_VxTestSourceFilter, phr) {}

HRESULT TestSourceFilter::Create(std::vector<TestPinConfig> pins, ComPtr<IBaseFilter>* filter,
                                 TestSourceFilter** source) {
  if (!filter || !source) return E_POINTER;
  HRESULT hr = S_OK;
  auto* object = new (std::nothrow) TestSourceFilter(&hr);
  if (!object) return E_OUTOFMEMORY;
  ComPtr<IBaseFilter> held(
      static_cast<IBaseFilter*>(object));  // the last Release deletes it and its pins
  RETURN_IF_FAILED(hr);
  for (TestPinConfig& config : pins) {
    auto* pin = new (std::nothrow) TestSourcePin(object, std::move(config), &hr);
    if (!pin) return E_OUTOFMEMORY;
    // The pin's constructor reports failure only through hr. The outputs are still unset here, and
    // `held` releases the filter on return.
    if (FAILED(hr)) {
      delete pin;
      return hr;
    }
    object->m_pins.push_back(pin);
  }
  *filter = held;
  *source = object;
  return S_OK;
}

TestSourcePin* TestSourceFilter::Pin(int n) {
  return n >= 0 && static_cast<size_t>(n) < m_pins.size() ? m_pins[n] : nullptr;
}

void TestSourceFilter::SetStateObserver(std::function<void(FILTER_STATE)> observer) {
  std::lock_guard<std::mutex> lock(m_observerMutex);
  m_observer = std::move(observer);
}

void TestSourceFilter::Observe(FILTER_STATE state) {
  std::function<void(FILTER_STATE)> observer;
  {
    std::lock_guard<std::mutex> lock(m_observerMutex);
    // The copy is called after the lock is released, so an observer may replace itself without
    // deadlocking on this mutex.
    observer = m_observer;
  }
  if (observer) observer(state);
}

STDMETHODIMP TestSourceFilter::Stop() {
  // Reported before the base class acts, so the observer hears of the request even if the change
  // then fails.
  Observe(State_Stopped);
  return CSource::Stop();
}

STDMETHODIMP TestSourceFilter::Pause() {
  Observe(State_Paused);
  return CSource::Pause();
}

STDMETHODIMP TestSourceFilter::Run(REFERENCE_TIME tStart) {
  Observe(State_Running);
  return CSource::Run(tStart);
}
