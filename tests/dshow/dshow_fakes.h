// Small fakes for the framework's own tests: a counted IUnknown, a graph that
// collects events, a source pin whose FillBuffer follows a script, and a sink
// filter whose input pin records what arrives. Each fake is the real
// interface, so the framework code under test cannot tell it from a peer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"
#include "platform/dshow/source_stream.h"

namespace vx_test {

inline constexpr auto kWait = std::chrono::seconds(10);

// {6A1F0C6E-3B58-4E0C-9D43-7C1E2B9A5F01}
VX_GUID(CLSID_TestSource, 0x6A1F0C6E, 0x3B58, 0x4E0C, 0x9D, 0x43, 0x7C, 0x1E, 0x2B, 0x9A, 0x5F,
        0x01);
// {6A1F0C6E-3B58-4E0C-9D43-7C1E2B9A5F02}
VX_GUID(CLSID_TestSink, 0x6A1F0C6E, 0x3B58, 0x4E0C, 0x9D, 0x43, 0x7C, 0x1E, 0x2B, 0x9A, 0x5F, 0x02);
inline constexpr GUID kSubtypeA = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'A'));
inline constexpr GUID kSubtypeB = MFSubtypeFromFourCC(VxFourCC('T', 'S', 'T', 'B'));

// An IUnknown that only counts, living on the stack of a test.
class CountingUnknown final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  std::atomic<LONG> refs{0};
};

// A filter graph that is only an event sink: enough for JoinFilterGraph and
// NotifyEvent. Lives on the stack; its counts are not checked.
class EventGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({code, p1, p2});
    changed.notify_all();
    return S_OK;
  }

  bool WaitForEvent(LONG code) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWait, [&] {
      for (const Event& e : events) {
        if (e.code == code) return true;
      }
      return false;
    });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  std::atomic<LONG> refs{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;  // guarded by mutex
};

// A source pin that offers one video type of subtype A and follows a script
// in FillBuffer: `samples` answers of S_OK (each writing its index into the
// sample), then `endAnswer` for ever. It counts the worker's requests for a
// buffer and their answers, and refuses the first `refuseBuffers` of them
// with E_OUTOFMEMORY, as an allocator short of memory would.
class ScriptedSourcePin : public CSourceStream {
 public:
  ScriptedSourcePin(HRESULT* phr, CSource* filter, LPCWSTR name)
      : CSourceStream("ScriptedSourcePin", phr, filter, name) {}

  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&kSubtypeA);
    pmt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  using CSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    const LONG index = filled++;
    if (index >= samples) return endAnswer;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    data[0] = static_cast<BYTE>(index);
    sample->SetActualDataLength(1);
    REFERENCE_TIME start = index * 1000;
    REFERENCE_TIME stop = start + 1000;
    sample->SetTime(&start, &stop);
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    ++creates;
    return createAnswer;
  }
  HRESULT OnThreadDestroy() override {
    ++destroys;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    ++startPlays;
    return DeliverNewSegment(0, 1000000, 1.0);
  }

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                            DWORD flags) override {
    const LONG request = Count(&bufferRequests);
    const HRESULT hr = request < refuseBuffers
                           ? (*sample = nullptr, E_OUTOFMEMORY)
                           : CSourceStream::GetDeliveryBuffer(sample, start, stop, flags);
    Count(&bufferAnswers);
    return hr;
  }
  // Waits until `done` holds of the counts, or kWait passes (or `timeout`).
  bool WaitForBuffers(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(countMutex);
    return countChanged.wait_for(lock, timeout, done);
  }

  using CSourceStream::Active;
  using CSourceStream::Inactive;

  // The script; a test may change it while the worker reads it.
  std::atomic<LONG> samples{3};
  std::atomic<HRESULT> endAnswer{S_FALSE};
  std::atomic<HRESULT> createAnswer{S_OK};
  std::atomic<LONG> filled{0};
  std::atomic<LONG> creates{0};
  std::atomic<LONG> destroys{0};
  std::atomic<LONG> startPlays{0};
  std::atomic<LONG> refuseBuffers{0};
  std::atomic<LONG> bufferRequests{0};  // GetDeliveryBuffer calls begun
  std::atomic<LONG> bufferAnswers{0};   // and returned

 private:
  LONG Count(std::atomic<LONG>* count) {
    std::lock_guard<std::mutex> lock(countMutex);
    const LONG before = (*count)++;
    countChanged.notify_all();
    return before;
  }
  std::mutex countMutex;
  std::condition_variable countChanged;  // a buffer count changed
};

class RecordingSink;

// The sink's input pin: takes video types, offers `offered` when set, and
// records samples (keeping them when told to), end-of-stream and segments.
class RecordingInputPin : public CBaseInputPin {
 public:
  RecordingInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin("RecordingInputPin", filter, lock, phr, u"In") {}
  ~RecordingInputPin() override { DropHeld(); }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Video) ? S_OK : E_FAIL;
  }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !offered.IsValid()) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered;
    return S_OK;
  }

  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> lock(mutex);
    firstBytes.push_back(sample->GetActualDataLength() > 0 ? data[0] : -1);
    if (holdSamples) {
      sample->AddRef();
      held.push_back(sample);
    }
    changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++endOfStreams;
    changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++newSegments;
    return CBaseInputPin::NewSegment(start, stop, rate);
  }

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWait, done);
  }
  size_t Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return firstBytes.size();
  }
  void DropHeld() {
    std::vector<IMediaSample*> drop;
    {
      std::lock_guard<std::mutex> lock(mutex);
      drop.swap(held);
    }
    for (IMediaSample* s : drop) s->Release();
  }

  CMediaType offered;  // set before connecting
  std::atomic<bool> holdSamples{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> firstBytes;      // guarded by mutex
  std::vector<IMediaSample*> held;  // guarded by mutex
  int endOfStreams = 0;             // guarded by mutex
  int newSegments = 0;              // guarded by mutex
};

class RecordingSink : public CBaseFilter {
 public:
  RecordingSink() : CBaseFilter("RecordingSink", nullptr, &m_lock, CLSID_TestSink) {
    HRESULT hr = S_OK;
    pin = new RecordingInputPin(this, &m_lock, &hr);
  }
  ~RecordingSink() override { delete pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

  RecordingInputPin* pin;

 private:
  CCritSec m_lock;
};

}  // namespace vx_test
