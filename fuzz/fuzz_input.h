// What both fuzz targets do with an input: the whole input is the media
// file, written to a temporary file of this process, and the choices of the
// run (which calls, which positions) are drawn from the input's last bytes.
// The choices overlap the file on purpose: the seeds stay valid files, and a
// mutation of the tail varies both the file and the calls made on it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace vxfuzz {

// Writes `size` bytes to this process's input file and returns its path.
inline const std::string& WriteInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vx_fuzz_input_" + std::to_string(getpid()) +
           ".media";
  }();
  // The file goes when the run ends (libFuzzer ends a run with exit()).
  static const bool removedAtExit = std::atexit([] { unlink(path.c_str()); }) == 0;
  (void)removedAtExit;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

// The choices of a run, from the last bytes of the input; once they are used
// up every draw is zero, so a run always ends.
class Choices {
 public:
  static constexpr size_t kTail = 64;
  Choices(const uint8_t* data, size_t size)
      : m_data(size > kTail ? data + size - kTail : data), m_left(size > kTail ? kTail : size) {}

  uint8_t Byte() {
    if (!m_left) return 0;
    --m_left;
    return *m_data++;
  }
  uint64_t U64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }
  bool Empty() const { return m_left == 0; }

 private:
  const uint8_t* m_data;
  size_t m_left;
};

// A position drawn from `raw` in [0, duration + margin), for any positive
// duration the reader or the filter can report, up to INT64_MAX: the span
// is held in unsigned arithmetic and stops at INT64_MAX, so neither the sum
// nor the result overflows.
inline int64_t PositionWithin(uint64_t raw, int64_t duration, int64_t margin) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t span = static_cast<uint64_t>(duration) + static_cast<uint64_t>(margin);
  return static_cast<int64_t>(raw % (span < kMax ? span : kMax));
}

// A finding that no sanitizer would see by itself (a broken contract, a
// leak of counted objects): print it and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "vx fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vxfuzz
