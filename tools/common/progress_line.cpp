/*
 * Formats a playback status line and keeps it in place at the bottom of stderr. Draw builds the
 * text from a snapshot and the current terminal width, then writes and remembers it under the
 * lock. WriteAbove uses that remembered text to repaint the line beneath other output without
 * needing a snapshot. The drawn flag ties the methods together: Draw sets it, Clear resets it, and
 * WriteAbove erases and repaints only while it is set.
 */
#include "tools/common/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Asked again at each Draw, so a resized window takes effect on the next one. A failed call or a
// width under 20 columns counts as 80.
int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

std::string Rate(double perSecond, int decimals, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, perSecond, unit);
  return text;
}

}  // namespace

std::string FormatSeconds(REFERENCE_TIME time) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(time) / 1e7);
  // A time a little before zero rounds to zero, and is shown as zero: a
  // "-0.000" would claim an earlier start than the digits can show.
  if (std::string_view(text) == "-0.000 s") return "0.000 s";
  return text;
}

std::string FormatProgressLine(const ProgressSnapshot& s, int width) {
  char head[96];
  const double position = static_cast<double>(s.position) / 1e7;
  if (s.duration > 0) {
    std::snprintf(head, sizeof head, "%.1f s / %.1f s", position,
                  static_cast<double>(s.duration) / 1e7);
  } else {
    std::snprintf(head, sizeof head, "%.1f s", position);
  }
  const std::string tail = s.hasRates ? "  " + Rate(s.samplesPerSecond, 0, "samples/s") + "  " +
                                            Rate(s.bytesPerSecond / 1e6, 2, "MB/s")
                                      : std::string("  - samples/s  - MB/s");
  std::string percent;
  double fraction = 0;
  if (s.duration > 0) {
    // The clamp covers a position before zero or past the duration, which also keeps the
    // percentage within 0 to 100 and its text within the buffer.
    fraction =
        std::clamp(static_cast<double>(s.position) / static_cast<double>(s.duration), 0.0, 1.0);
    char text[8];
    // The cast truncates, so 59.9 s of 60 s shows 99% and 100% waits for the end.
    std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(fraction * 100));
    percent = text;
  }
  // The 3 stands for the bar's " [" and "]".
  const int fixed = static_cast<int>(std::string(head).size() + 3 + percent.size() + tail.size());
  // At width 80, "15.0 s / 60.0 s" (15), the brackets (3), " 25%" padded to 5 and the tail without
  // rates (21) make 44, which leaves a bar of 35 cells, 8 of them filled.
  const int barWidth = std::clamp(width - 1 - fixed, 0, 40);
  std::string line = head;
  // With fewer than five cells the bar and its brackets are left out.
  if (barWidth >= 5) {
    line += " [";
    const int filled = s.duration > 0 ? static_cast<int>(fraction * barWidth) : 0;
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(barWidth - filled), s.duration > 0 ? '.' : '?');
    line += ']';
  }
  line += percent + tail;
  // On a narrow terminal the text can be too long even without a bar; the inner max keeps a width
  // of zero from becoming a huge size.
  if (static_cast<int>(line.size()) > width - 1)
    line.resize(static_cast<size_t>(std::max(width - 1, 0)));
  return line;
}

void ProgressLine::Draw(const ProgressSnapshot& snapshot) {
  if (!m_enabled) return;
  const std::string line = FormatProgressLine(snapshot, TerminalWidth());
  std::lock_guard<std::mutex> hold(m_lock);
  // \033[K clears what a longer earlier line left to the right.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  m_line = line;
  m_drawn = true;
}

// Only the flag is reset. m_line keeps its old text, which WriteAbove ignores until the next Draw.
void ProgressLine::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_enabled || !m_drawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_drawn = false;
}

// The text should end with a newline, or the repainted line would start right behind it. When
// drawing is disabled m_drawn stays false and the text is written alone.
void ProgressLine::WriteAbove(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_drawn) std::fputs("\r\033[K", stderr);
  std::fputs(text.c_str(), stderr);
  if (m_drawn) std::fprintf(stderr, "%s", m_line.c_str());
  std::fflush(stderr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
