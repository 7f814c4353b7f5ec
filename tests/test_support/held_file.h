#pragma once
// A regular file whose opening waits until the test lets it go: a real form
// of a slow folder (a network share, a waking disk) for the tests of code that
// must never wait for a file on the main thread or leave a job half done.
//
// The test asks the system to hold every open of the file for its approval
// (a fanotify permission mark): an open, blocking or not, waits in the system
// until the test answers, and `wait_until_opened` sees that one waits. The
// mark needs the administrator's right (CAP_SYS_ADMIN); without it `ok()` is
// false and the test says that it is skipped. Linux only.

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace qm::test {

class HeldFile {
 public:
  // `path` names an existing regular file.
  explicit HeldFile(const std::filesystem::path& path) {
    m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0 &&
        ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool ok() const { return m_fd >= 0; }

  // Whether an open of the file waits, waiting up to `limit` for one.
  bool wait_until_opened(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_fd >= 0) {
      take_events();
      if (!m_waiting.empty()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
    }
    return false;
  }

  // Lets every waiting and later open go ahead.
  void release() {
    if (m_fd < 0) return;
    take_events();
    for (const int event : m_waiting) {
      const fanotify_response allow{event, FAN_ALLOW};
      (void)::write(m_fd, &allow, sizeof allow);
      ::close(event);
    }
    m_waiting.clear();
    // Closing the group lets any open that came meanwhile go ahead too.
    ::close(m_fd);
    m_fd = -1;
  }

 private:
  void take_events() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      ssize_t left = n;
      while (FAN_EVENT_OK(event, left)) {
        if (event->fd >= 0) m_waiting.push_back(event->fd);
        event = FAN_EVENT_NEXT(event, left);
      }
    }
  }

  int m_fd = -1;
  std::vector<int> m_waiting;  // the events' descriptors, one per waiting open
};

}  // namespace qm::test

#endif
