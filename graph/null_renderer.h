// NullRenderer: a sink that reads every byte it receives (so no copy
// upstream can be skipped), checks sample order, and counts; what the tools
// and benchmarks connect to. Optionally presents samples against the graph
// clock by their times (real time).
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

struct NullRendererStats {
  uint64_t samples = 0;
  uint64_t bytes = 0;
  uint64_t syncPoints = 0;
  uint64_t discontinuities = 0;
  uint64_t prerolls = 0;
  uint64_t typeChanges = 0;
  uint64_t segments = 0;
  uint64_t flushes = 0;
  bool endOfStream = false;
  bool hasFirstStart = false;
  REFERENCE_TIME firstStart = 0;
  bool hasLastStart = false;
  REFERENCE_TIME lastStart = 0;
  uint32_t checksum = 0;  // folded over every byte, so the bytes are read
};

class NullRenderer {
 public:
  virtual ~NullRenderer() = default;
  virtual IPin* InputPin() = 0;
  virtual NullRendererStats Stats() = 0;
  // Called on the streaming thread for every call that reaches the pin, in
  // arrival order (for traces). Set before running.
  virtual void SetObserver(struct NullRendererObserver* observer) = 0;
  virtual void SetRealtime(bool on) = 0;
};

struct NullRendererObserver {
  virtual ~NullRendererObserver() = default;
  virtual void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  virtual void OnSample(IMediaSample* sample, bool typeChanged) = 0;
  virtual void OnBeginFlush() = 0;
  virtual void OnEndFlush() = 0;
  virtual void OnEndOfStream() = 0;
};

HRESULT CreateNullRenderer(ComPtr<IBaseFilter>* filter, NullRenderer** renderer);
