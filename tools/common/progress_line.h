// The progress line vxplay keeps on stderr while a terminal watches:
// position / duration, a bar, samples/s and MB/s, redrawn in place with a
// carriage return. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/types.h"

struct ProgressSnapshot {
  REFERENCE_TIME position = 0;  // 100 ns
  REFERENCE_TIME duration = 0;  // 0: unknown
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

 private:
  bool m_enabled;
  bool m_drawn = false;
};

// True when stderr is a terminal.
bool StderrIsTerminal();
