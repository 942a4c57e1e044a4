// The progress line vxplay keeps on stderr while a terminal watches:
// position / duration, a bar, samples/s and MB/s, redrawn in place with a
// carriage return. Drawn and cleared by the main thread; other lines for
// stderr (the -v log's, from any thread) go through WriteAbove, which
// clears the line, writes them and draws it again below them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/com/types.h"

struct ProgressSnapshot {
  REFERENCE_TIME position = 0;  // 100 ns
  REFERENCE_TIME duration = 0;  // 0: unknown
  bool hasRates = true;         // false: too early in the run for rates to mean anything
  double samplesPerSecond = 0;
  double bytesPerSecond = 0;
};

// The line without control characters, at most `width` - 1 columns so that
// it never wraps.
std::string FormatProgressLine(const ProgressSnapshot& snapshot, int width);

// 100 ns units as "12.345 s", never "-0.000 s"; shared with the summary
// and vxprobe.
std::string FormatSeconds(REFERENCE_TIME time);

class ProgressLine {
 public:
  // Draws only when `enabled` (stderr is a terminal and not --quiet).
  explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
  void Draw(const ProgressSnapshot& snapshot);
  // Erases the line so that what follows starts on a clean line.
  void Clear();
  // Writes `text` (whole lines) on stderr above the line; any thread.
  void WriteAbove(const std::string& text);

 private:
  const bool m_enabled;
  std::mutex m_lock;     // one writer on stderr at a time
  bool m_drawn = false;  // guarded by m_lock
  std::string m_line;    // guarded by m_lock: what is drawn
};

// True when stderr is a terminal.
bool StderrIsTerminal();
