// NullRenderer: a sink that reads every byte it receives (so no copy
// upstream can be skipped), checks sample order, and counts; what the tools
// and benchmarks connect to. Optionally presents samples against the graph
// clock by their times (real time): a sample waits until its start time
// divided by the rate of its segment (the latest NewSegment's) in stream
// time, so a segment at rate 2 plays in half the time, and a flush or Stop
// cuts the wait short. Like a renderer it
// sends EC_COMPLETE (param2: its IBaseFilter) at end-of-stream while paused
// or running.
//
// Threads: the streaming thread delivers, the seeking thread flushes, any
// thread reads Stats; a lock of the renderer's own guards the counts.
#pragma once

#include <cstddef>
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
  uint64_t segmentSamples = 0;  // since the latest NewSegment or flush
  bool endOfStream = false;
  bool hasFirstStart = false;
  REFERENCE_TIME firstStart = 0;
  bool hasLastStart = false;
  REFERENCE_TIME lastStart = 0;
  uint64_t outOfOrder = 0;  // samples starting before the one before them in the same segment
  uint32_t checksum = 0;    // NullRendererChecksum over every byte, while SetChecksum is on
};

// The checksum fold: Adler-32 over `size` bytes, continuing from `checksum`,
// so folding the bytes in pieces gives what folding them at once does.
uint32_t NullRendererChecksum(uint32_t checksum, const BYTE* data, size_t size);

class NullRenderer {
 public:
  virtual ~NullRenderer() = default;
  virtual IPin* InputPin() = 0;
  virtual NullRendererStats Stats() = 0;
  // Called for every call that reaches the pin, in arrival order, on the
  // thread that made it (streaming thread, or the seeking thread for the
  // flushes), for traces. Set before running.
  virtual void SetObserver(struct NullRendererObserver* observer) = 0;
  virtual void SetRealtime(bool on) = 0;
  // Whether every byte received is read into the checksum (on by default,
  // so a source cannot look fast by handing out buffers it never filled).
  // A player that only counts what arrives turns it off.
  virtual void SetChecksum(bool on) = 0;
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
