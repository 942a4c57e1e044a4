// TestSourceFilter: a small source filter of the tests, built on the
// framework's CSource with CSourceStream pins, so the framework can be
// exercised end to end before (and apart from) the system's own filter.
// Each pin's FillBuffer answers come from a table laid out by the test (S_OK
// with a payload, times and flags, S_FALSE, or a failure code), optionally
// followed by an endless run of generated samples; each pin offers a list of
// media types, accepts a list, and asks DecideBufferSize for chosen sizes. A
// seekable pin carries the framework's CSourceSeeking and restarts its
// worker around every change, as a real source pin does.
//
// Threads: the pin's worker runs FillBuffer and OnThreadStartPlay; the test
// thread does the rest. The script cursor has a lock of its own
// (m_csScript), taken by the worker only for the moment it picks an answer
// and by a seek only while the worker is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/source_seeking.h"
#include "platform/dshow/source_stream.h"

// A class id of the tests' own, so the test source has one to report.
VX_GUID(CLSID_VxTestSourceFilter, 0x6A1F3C52, 0x7D2B, 0x4E0A, 0x9C, 0x61, 0x2B, 0x8E, 0x5D, 0x4F,
        0x7A, 0x10);

// One FillBuffer answer.
struct FillAnswer {
  HRESULT hr = S_OK;  // S_OK: deliver; S_FALSE: end of stream; else a failure
  std::vector<BYTE> payload;
  bool hasTime = true;
  REFERENCE_TIME start = 0;  // stream time; the sample carries it minus the segment start
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  std::optional<CMediaType> type;  // a new media type on the sample
};

// A sample answer with a payload and times (`hr` S_OK unless given).
FillAnswer SampleAnswer(REFERENCE_TIME start, REFERENCE_TIME stop, std::vector<BYTE> payload,
                        HRESULT hr = S_OK);

struct TestPinConfig {
  std::u16string name = u"Out";
  std::vector<CMediaType> types;    // GetMediaType(0, 1, ...)
  std::vector<CMediaType> accepts;  // CheckMediaType: S_OK for a type with a listed major type
                                    // and subtype (empty: the offered types), else E_FAIL
  LONG buffers = 1;                 // what DecideBufferSize asks for
  LONG bufferSize = 4096;
  std::vector<FillAnswer> script;
  // Once the script is used up: samples of `endlessPayload` bytes every
  // `endlessPeriod` for ever (starting where the script stopped), or S_FALSE.
  bool endless = false;
  REFERENCE_TIME endlessPeriod = 400000;
  size_t endlessPayload = 16;
  bool seekable = false;  // answers IMediaSeeking
  REFERENCE_TIME duration = kMaxReferenceTime;
  HRESULT changeStartResult = S_OK;  // ChangeStart's answer once it has moved
};

class TestSourceFilter;

class TestSourcePin final : public CSourceStream, public CSourceSeeking {
 public:
  TestSourcePin(TestSourceFilter* filter, TestPinConfig config, HRESULT* phr);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // m_rtStart plus the segment-relative start of the latest sample filled.
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;

  IPin* AsPin() { return static_cast<IPin*>(static_cast<CBaseOutputPin*>(this)); }

  // The worker restart a source pin performs around a change of position
  // or rate: DeliverBeginFlush, CMD_STOP, DeliverEndFlush, CMD_RUN (when a
  // worker exists). Each step's answer is kept for the test.
  struct RestartResults {
    bool workerExisted = false;
    HRESULT beginFlush = S_OK;
    HRESULT stop = S_OK;
    HRESULT endFlush = S_OK;
    HRESULT run = S_OK;
  };
  RestartResults RestartWorker();
  // One command to the worker, as CallWorker answers it.
  HRESULT SendCommand(Command command) { return static_cast<HRESULT>(CallWorker(command)); }
  BOOL WorkerExists() { return ThreadExists(); }

  // What the framework asked of the pin.
  struct DecideCall {
    IMemAllocator* allocator;      // identity only
    ALLOCATOR_PROPERTIES request;  // as it came in
    ALLOCATOR_PROPERTIES granted;  // what SetProperties answered
    HRESULT result;
  };
  std::vector<DecideCall> DecideCalls();
  std::vector<CMediaType> CheckedTypes();
  LONG FillCalls() const { return m_fillCalls; }
  LONG StartPlays() const { return m_startPlays; }
  LONG ThreadCreates() const { return m_threadCreates; }
  LONG ThreadDestroys() const { return m_threadDestroys; }
  // Samples FillBuffer got that were not empty (times, flags or length set).
  LONG DirtySamples() const { return m_dirtySamples; }
  LONG ChangeStarts() const { return m_changeStarts; }
  LONG ChangeStops() const { return m_changeStops; }
  LONG ChangeRates() const { return m_changeRates; }
  REFERENCE_TIME SegmentStart() const { return m_rtStart; }
  REFERENCE_TIME SegmentStop() const { return m_rtStop; }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

 private:
  FillAnswer NextAnswer();
  size_t CursorFor(REFERENCE_TIME start) const;

  const TestPinConfig m_config;
  CCritSec m_csSeeking;  // CSourceSeeking's lock: positions and rate

  CCritSec m_csScript;                                // guards m_cursor
  size_t m_cursor = 0;                                // next answer; m_csScript
  std::atomic<REFERENCE_TIME> m_rtLastSampleTime{0};  // atomic: worker writes, seekers read

  std::mutex m_recordMutex;  // guards the two records below
  std::vector<DecideCall> m_decideCalls;
  std::vector<CMediaType> m_checked;

  std::atomic<LONG> m_fillCalls{0};
  std::atomic<LONG> m_startPlays{0};
  std::atomic<LONG> m_threadCreates{0};
  std::atomic<LONG> m_threadDestroys{0};
  std::atomic<LONG> m_dirtySamples{0};
  std::atomic<LONG> m_changeStarts{0};
  std::atomic<LONG> m_changeStops{0};
  std::atomic<LONG> m_changeRates{0};
};

class TestSourceFilter final : public CSource {
 public:
  // A filter with one pin per config, held by `filter`; `source` reaches it.
  static HRESULT Create(std::vector<TestPinConfig> pins, ComPtr<IBaseFilter>* filter,
                        TestSourceFilter** source);

  TestSourcePin* Pin(int n);

  // Called with each state the filter is told to enter, on the calling
  // thread, before the change. Set before running.
  void SetStateObserver(std::function<void(FILTER_STATE)> observer);

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 private:
  explicit TestSourceFilter(HRESULT* phr);
  void Observe(FILTER_STATE state);

  std::vector<TestSourcePin*> m_pins;  // owned by CSource's list; written only in Create
  std::mutex m_observerMutex;          // guards m_observer
  std::function<void(FILTER_STATE)> m_observer;
};

// Media types for tests: a major type and subtype, optionally with a format
// type and block.
CMediaType TestMediaType(const GUID& major, const GUID& subtype, const GUID& format = GUID_NULL,
                         std::vector<BYTE> block = {});
