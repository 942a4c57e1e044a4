// vxplay's --trace: one JSON object per line for every call that reaches a
// renderer, in arrival order per pin. PinTracer is a null renderer's
// observer and runs on that pin's streaming thread; both pins write through
// one TraceOutput, which keeps each line whole.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "graph/null_renderer.h"

class TraceOutput {
 public:
  // `option` and `noun` name the output in messages: "--trace", "trace".
  explicit TraceOutput(std::string option = "--trace", std::string noun = "trace")
      : m_option(std::move(option)), m_noun(std::move(noun)) {}
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;
  ~TraceOutput();

  // "-" is standard output; any other path is created or truncated, unless
  // it is `input` itself (the same file by device and inode, so also through
  // a symbolic or hard link): that is refused and left untouched.
  bool Open(const std::string& path, std::string* error, const std::string& input = {});
  bool IsOpen();
  // Appends `line` and a newline; any thread.
  void WriteLine(const std::string& line);
  // Flushes and closes; false with the reason when any write failed, so a
  // full disk is reported rather than leaving a silently short trace.
  bool Close(std::string* error);

 private:
  const std::string m_option;
  const std::string m_noun;
  std::mutex m_lock;
  // guarded by m_lock
  FILE* m_file = nullptr;
  bool m_ownsFile = false;
  int m_writeError = 0;  // first errno of a failed write
  std::string m_path;
};

class PinTracer final : public NullRendererObserver {
 public:
  PinTracer(TraceOutput* output, std::string pinName)
      : m_output(output), m_pinName(std::move(pinName)) {}

  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  void OnSample(IMediaSample* sample, bool typeChanged) override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  void OnEndOfStream() override;

 private:
  void WriteEvent(const char* event);
  TraceOutput* m_output;
  const std::string m_pinName;
};

// The lines themselves, exposed for the graph-level events vxplay writes.
std::string TraceSampleLine(const std::string& pin, IMediaSample* sample, bool typeChanged);
std::string TraceErrorLine(HRESULT hr);
std::string TraceCompleteLine();

// zlib's crc32 of `size` bytes as eight lower-case hex digits.
std::string Crc32Hex(const BYTE* data, size_t size);
