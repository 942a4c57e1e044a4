// OpenWatch: tells whether one file was opened or read since the watch was
// set, through inotify: the kernel queues the event when the open happens,
// so no waiting is needed. For the tests that prove a file naming another
// file never gets the other one opened.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace vxtest {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    m_fd = inotify_init1(IN_NONBLOCK);
    if (m_fd >= 0) m_watch = inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Ready() const { return m_fd >= 0 && m_watch >= 0; }
  bool SawOpen() {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(m_fd, buffer, sizeof(buffer));
    return n > 0;
  }

 private:
  int m_fd = -1;
  int m_watch = -1;
};

}  // namespace vxtest
