// FirstSampleSink: a sink for the seek benchmark that behaves like a paused
// renderer: it takes one sample, reads its bytes, and holds it (blocking the
// upstream worker) until a flush or Stop; or, made not to hold, like a
// running renderer without a clock, reading every sample's bytes and letting
// it go. It counts the samples that got through as they arrive, before it
// reads them, in all and since the last flush ended, so a waiting thread
// sees the first one after a seek.
//
// Threads: the upstream worker delivers, the seeking thread flushes, the
// benchmark's thread waits; the sink's own mutex guards its state.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

class FirstSampleSink {
 public:
  virtual ~FirstSampleSink() = default;
  virtual IPin* InputPin() = 0;
  // Samples received so far.
  virtual uint64_t Received() = 0;
  // Waits until more than `seen` samples were received; false on time out.
  virtual bool WaitForMoreThan(uint64_t seen, std::chrono::milliseconds timeout) = 0;
  // Waits until the sink holds a sample, its bytes read; false on time out.
  virtual bool WaitUntilHolding(std::chrono::milliseconds timeout) = 0;
  // Waits until a sample has come since the last flush ended; false on time
  // out.
  virtual bool WaitForOneSinceFlush(std::chrono::milliseconds timeout) = 0;
};

HRESULT CreateFirstSampleSink(ComPtr<IBaseFilter>* filter, FirstSampleSink** sink,
                              bool holds = true);
