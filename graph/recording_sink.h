// RecordingSink: a renderer whose input pin records every call it gets (new
// segment, begin / end flush, each sample's times, flags, media type and
// bytes, end-of-stream) for tests and traces. It can be told to accept only
// some media types, to block in Receive until released or flushed, or to
// fail Receive with a chosen code. NullRenderer (null_renderer.h) is the
// lean sibling that only checks and counts.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/interfaces.h"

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
  // Waits until `count` calls of `kind` have arrived in total.
  virtual bool WaitForCalls(RecordedCall::Kind kind, size_t count, std::chrono::milliseconds timeout) = 0;
  // Receive blocks until UnblockReceive, BeginFlush or stop.
  virtual void BlockReceive() = 0;
  virtual void UnblockReceive() = 0;
  // Receive returns `hr` (S_OK: record as usual).
  virtual void FailReceive(HRESULT hr) = 0;
  // Keep bytes of samples (default true); off keeps only sizes.
  virtual void RecordBytes(bool on) = 0;
  // The allocator this sink's pin offers (null: the pin's own memory
  // allocator), and the requirements it reports.
  virtual void OfferAllocator(IMemAllocator* allocator) = 0;
  virtual void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) = 0;
};
