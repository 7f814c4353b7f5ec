#pragma once
// A regular file whose opening waits until the test lets it go: a real form
// of a slow folder (a network share, a waking disk) for the tests of code that
// must never wait for a file on the main thread or leave a job half done.
//
// The test holds a write lease on the file: the system then holds up any
// other open of it until the lease is given back (or, at the latest, until
// the system's lease-break time has passed, 45 s unless set otherwise), and
// tells the holder that someone is waiting, which `wait_until_opened` sees.
// Linux only.

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::test {

class HeldFile {
 public:
  // `path` names an existing regular file of this user, open nowhere else.
  explicit HeldFile(const std::filesystem::path& path) {
    // The system tells a lease holder with SIGIO, which would end the test.
    ::signal(SIGIO, SIG_IGN);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool ok() const { return m_fd >= 0; }

  // Whether someone waits in an open of the file, waiting up to `limit` for
  // one to come.
  bool wait_until_opened(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (m_fd < 0) return false;
      // While an open waits, the lease reads as what it must become.
      if (::fcntl(m_fd, F_GETLEASE) != F_WRLCK) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Lets every waiting and later open go ahead.
  void release() {
    if (m_fd < 0) return;
    (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

}  // namespace qm::test

#endif
