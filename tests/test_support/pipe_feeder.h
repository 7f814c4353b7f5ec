#pragma once
// A named pipe standing where a reader expects a file, for the tests of
// readers that must refuse it without waiting. Every process that opens the
// pipe for reading is handed `content` and then an end of file, so a reader
// that wrongly waits on the pipe goes on and shows in its result that it read
// from it, instead of hanging the test.

#ifndef _WIN32

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qm::test {

class PipeFeeder {
 public:
  PipeFeeder(std::filesystem::path path, std::string content)
      : m_path(std::move(path)), m_content(std::move(content)) {
    m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    if (m_made) m_thread = std::thread([this] { run(); });
  }
  ~PipeFeeder() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  bool ok() const { return m_made; }
  const std::filesystem::path& path() const { return m_path; }
  // How many readers were handed the content.
  int fed() const { return m_fed; }

 private:
  // A writer's open without blocking succeeds only while some process has
  // the pipe open for reading (or waits in its open).
  int open_writer() const { return ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

  void run() {
    // A reader that already left makes a write fail with EPIPE, not a signal.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool served = false;
    while (!m_stop) {
      const int fd = open_writer();
      if (fd < 0) {
        served = false;  // no reader left: the next one is fed again
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (!served) {
        size_t done = 0;
        while (done < m_content.size()) {
          const ssize_t n = ::write(fd, m_content.data() + done, m_content.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        served = true;
        ++m_fed;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::filesystem::path m_path;
  std::string m_content;
  bool m_made = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_fed{0};
  std::thread m_thread;
};

// For readers and writers that must refuse a named pipe without waiting:
// runs `work`, which opens `pipe` (a pipe that no other process has open), on
// a thread of its own and tells whether it ended by itself. One that wrongly
// waits in its open for the other end is let go after `limit` by opening the
// pipe at both ends (the writer's end is closed again at once, so a reader
// then reads an end of file), so the test fails instead of hanging.
inline bool ends_without_waiting_on_pipe(const std::filesystem::path& pipe,
                                         std::function<void()> work,
                                         std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool ended = done.wait_for(limit) == std::future_status::ready;
  int reader = -1;
  if (!ended) {
    reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  if (reader >= 0) ::close(reader);
  return ended;
}

}  // namespace qm::test

#endif  // _WIN32
