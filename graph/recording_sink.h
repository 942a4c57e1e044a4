// RecordingSink: a renderer whose input pin records every call it gets (new
// segment, begin / end flush, each sample's times, flags, media type and
// bytes, end-of-stream), the sink an SDK program connects to a pin to see
// what it delivers. Calls() copies the record; WaitForCalls waits for N
// samples (or N of any kind of call), so a program can take the first
// samples and stop:
//   ComPtr<IBaseFilter> filter;
//   RecordingSink* sink = nullptr;  // owned by `filter`: valid while it lives
//   CreateRecordingSink(&filter, &sink);
//   graph->AddFilter(filter.get(), u"sink");
//   graph->ConnectDirect(pin.get(), sink->InputPin(), nullptr);
//   graph->Run();
//   if (sink->WaitForCalls(RecordedCall::kSample, 10, std::chrono::seconds(5))) ...
// It can also be told to accept only some media types, to offer types of its
// own, to keep only sizes (RecordBytes(false), for long files), to block in
// Receive until released, flushed or stopped, or to fail Receive with a
// chosen code (the project's tests use these). Like a renderer it sends
// EC_COMPLETE (param2: its IBaseFilter) to the graph at end-of-stream while
// paused or running. NullRenderer (null_renderer.h) is the lean sibling that
// only checks and counts, for playing a file through at full speed.
//
// Threads: the streaming thread calls Receive / EndOfStream / NewSegment,
// the seeking thread BeginFlush / EndFlush, a test thread everything here;
// one lock of the sink's own guards the record and the blocking state, and
// it is never held while calling out of the sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"

struct RecordedCall {
  enum Kind { kNewSegment, kBeginFlush, kEndFlush, kSample, kEndOfStream };
  Kind kind;
  // kNewSegment
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double rate = 0;
  // kSample
  HRESULT timeResult = S_OK;  // what GetTime answered
  bool hasStart = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG actualLength = 0;
  std::vector<BYTE> bytes;
  bool typeChanged = false;
  CMediaType type;  // valid when typeChanged
};

class RecordingSink;

// Creates a sink with one input pin named "In". `accept` decides
// CheckMediaType (default: every type with a major type).
HRESULT CreateRecordingSink(ComPtr<IBaseFilter>* filter, RecordingSink** sink,
                            std::function<bool(const AM_MEDIA_TYPE&)> accept = {});

class RecordingSink {
 public:
  virtual ~RecordingSink() = default;
  virtual IPin* InputPin() = 0;
  // A copy of every call recorded so far, in arrival order.
  virtual std::vector<RecordedCall> Calls() = 0;
  virtual void ClearCalls() = 0;
  // Waits until the record holds `count` calls of `kind` (counted since
  // creation or the last ClearCalls).
  virtual bool WaitForCalls(RecordedCall::Kind kind, size_t count,
                            std::chrono::milliseconds timeout) = 0;
  // Every Receive from now on blocks until UnblockReceive; BeginFlush
  // releases the calls blocked at that moment (S_FALSE), Stop too
  // (VFW_E_WRONG_STATE). A released sample is not recorded.
  virtual void BlockReceive() = 0;
  virtual void UnblockReceive() = 0;
  // Blocks Receive (as BlockReceive) once `samples` samples are recorded, so
  // a test knows exactly which sample is held.
  virtual void BlockReceiveAfter(size_t samples) = 0;
  // Lets the blocked Receive go and blocks again once `samples` samples are
  // recorded, in one step, so that no sample passes unseen in between;
  // returns once the held call has left, so WaitUntilBlocked then waits for
  // the next block.
  virtual void ReblockReceiveAfter(size_t samples) = 0;
  // Waits until a Receive is blocked.
  virtual bool WaitUntilBlocked(std::chrono::milliseconds timeout) = 0;
  // Receive returns `hr` (S_OK: record as usual); a failed sample is not
  // recorded.
  virtual void FailReceive(HRESULT hr) = 0;
  // Samples that reached Receive and were not recorded: refused by the
  // framework's checks (stopped, flushing, a type not accepted), released
  // from a block by flush or stop, or failed with FailReceive.
  virtual size_t RefusedSamples() = 0;
  // Keep bytes of samples (default true); off keeps only sizes.
  virtual void RecordBytes(bool on) = 0;
  // The allocator this sink's pin offers (null: the pin's own memory
  // allocator), and the requirements it reports.
  virtual void OfferAllocator(IMemAllocator* allocator) = 0;
  virtual void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) = 0;
  // The allocator the upstream pin settled on (NotifyAllocator), or null.
  virtual ComPtr<IMemAllocator> NotifiedAllocator() = 0;
  // The types the input pin offers through EnumMediaTypes, in order
  // (default none). Set before connecting.
  virtual void OfferTypes(std::vector<CMediaType> types) = 0;
  // Report end-of-stream (EC_COMPLETE) only while running, as a Windows
  // renderer does: an end that arrives paused is reported at Run. Off by
  // default (reported while paused too). Windows' and Wine's graphs count
  // their renderers' completions from Run on and forget earlier ones.
  virtual void ReportEndOnlyWhenRunning(bool on) = 0;
  // Called with each state the filter is told to enter (Stop, Pause, Run),
  // on the calling thread, before the change. Set before running.
  virtual void SetStateObserver(std::function<void(FILTER_STATE)> observer) = 0;
};
