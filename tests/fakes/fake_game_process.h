#pragma once
// Runs the fake game (a copy of qm_fake_game under the game's executable name)
// and talks to it over its standard input and output. For display tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qm::test {

// Runs a command line through the shell and returns its standard output.
inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

class FakeGameProcess {
 public:
  // Copies `binary` into `folder` as `exe_name` and starts it.
  FakeGameProcess(const std::filesystem::path& binary, const std::filesystem::path& folder,
                  const std::string& exe_name, const std::string& geometry,
                  const std::string& window_class = "UnityWndClass") {
    m_exe = folder / exe_name;
    std::error_code ec;
    std::filesystem::copy_file(binary, m_exe, std::filesystem::copy_options::overwrite_existing, ec);
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string exe = m_exe.string();
    std::vector<std::string> args = {exe, "--geometry", geometry, "--class", window_class};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    if (auto line = wait_line("ready ", 10000)) m_window = std::stoull(line->substr(6));
  }

  ~FakeGameProcess() {
    if (m_in >= 0) close(m_in);  // the program ends when its input closes
    if (m_pid > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
          m_pid = 0;
          break;
        }
        usleep(20000);
      }
      if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
      }
    }
    if (m_out >= 0) close(m_out);
  }

  FakeGameProcess(const FakeGameProcess&) = delete;
  FakeGameProcess& operator=(const FakeGameProcess&) = delete;

  pid_t pid() const { return m_pid; }
  uint64_t window() const { return m_window; }
  bool ok() const { return m_pid > 0 && m_window != 0; }

  // Sends a command and waits until the program has carried it out.
  bool command(const std::string& cmd) {
    const std::string line = cmd + "\n";
    if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const std::string word = cmd.substr(0, cmd.find(' '));
    return wait_line("done " + word, 5000).has_value();
  }

  // The next output line starting with `prefix` within the time, skipping others.
  std::optional<std::string> wait_line(const std::string& prefix, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      size_t eol = 0;
      while ((eol = m_buffer.find('\n')) != std::string::npos) {
        std::string line = m_buffer.substr(0, eol);
        m_buffer.erase(0, eol + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[512];
      const ssize_t n = read(m_out, buf, sizeof buf);
      if (n > 0) {
        m_buffer.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return std::nullopt;
      }
    }
  }

 private:
  std::filesystem::path m_exe;
  pid_t m_pid = 0;
  int m_in = -1;
  int m_out = -1;
  uint64_t m_window = 0;
  std::string m_buffer;
};

// Skips a display test when there is no display, unless the display wrapper
// asked for one (then it fails).
#define QM_NEED_DISPLAY()                                                      \
  do {                                                                         \
    if (std::getenv("DISPLAY") == nullptr) {                                   \
      if (std::getenv("QM_REQUIRE_DISPLAY") != nullptr) FAIL() << "no DISPLAY"; \
      GTEST_SKIP() << "no display";                                            \
    }                                                                          \
  } while (0)

}  // namespace qm::test
