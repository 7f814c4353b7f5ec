// Starts the real executable: under a display, the second start ends at once
// with code 0 while the first keeps running; without a display a start says
// why on the standard error stream, ends with 101 and leaves the name free,
// so that a later start (the user's, once the desktop is up) is not turned
// away. Run under Xvfb (see CMakeLists.txt).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace {

// `display` empty: no display at all.
pid_t start_companion(const std::string& runtime_dir, const std::string& home,
                      const std::string& display, const std::string& stderr_file = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("WAYLAND_DISPLAY");
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
    setenv("QUILLMARK_AUTO_SETUP", "off", 1);
    setenv("QUILLMARK_UPDATE", "off", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    execl(QM_COMPANION_EXE, QM_COMPANION_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

std::string test_display() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

// Waits for the process to end; nothing when it still runs after `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(SingleInstance, SecondStartEndsAtOnceWithZero) {
  const std::string display = test_display();
  ASSERT_FALSE(display.empty()) << "run under a display (xvfb-run)";
  qm::test::TempDir runtime;
  qm::test::TempDir home;
  const pid_t first = start_companion(runtime.path().string(), home.path().string(), display);
  ASSERT_GT(first, 0);
  // The first instance holds the name once it is up; give it a moment.
  EXPECT_FALSE(wait_exit(first, std::chrono::milliseconds(700)).has_value());

  const pid_t second = start_companion(runtime.path().string(), home.path().string(), display);
  const auto second_code = wait_exit(second, std::chrono::seconds(5));
  ASSERT_TRUE(second_code.has_value()) << "the second instance kept running";
  EXPECT_EQ(*second_code, 0);

  EXPECT_FALSE(wait_exit(first, std::chrono::milliseconds(100)).has_value())
      << "the first instance ended";
  kill(first, SIGTERM);
  wait_exit(first, std::chrono::seconds(5));

  // With the first gone, a new start holds the name again.
  const pid_t third = start_companion(runtime.path().string(), home.path().string(), display);
  EXPECT_FALSE(wait_exit(third, std::chrono::milliseconds(500)).has_value());
  kill(third, SIGTERM);
  wait_exit(third, std::chrono::seconds(5));
}

TEST(SingleInstance, WithoutADisplayTheStartEndsWith101AndSaysWhy) {
  qm::test::TempDir runtime;
  qm::test::TempDir home;
  struct Case {
    const char* name;
    std::string display;
    const char* why;
  } cases[] = {
      {"no display named", "", "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"a display that cannot be opened", ":97531", "the display :97531 could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice in a row: the first start must not keep the name for itself.
    for (int start = 0; start < 2; ++start) {
      const std::string err = (home.path() / "stderr.txt").string();
      const pid_t pid = start_companion(runtime.path().string(), home.path().string(), c.display, err);
      const auto code = wait_exit(pid, std::chrono::seconds(10));
      if (!code) {
        kill(pid, SIGKILL);
        wait_exit(pid, std::chrono::seconds(5));
      }
      ASSERT_TRUE(code.has_value()) << "the companion kept running without a display";
      EXPECT_EQ(*code, 101);
      const std::string text = qm::test::read_file(err);
      EXPECT_NE(text.find(std::string("error while running Quillmark: There is no display (") +
                          c.why + "): the companion needs a desktop session"),
                std::string::npos)
          << text;
    }
  }
  // Once the desktop is up, a start runs.
  const pid_t later = start_companion(runtime.path().string(), home.path().string(), test_display());
  EXPECT_FALSE(wait_exit(later, std::chrono::milliseconds(700)).has_value());
  kill(later, SIGTERM);
  wait_exit(later, std::chrono::seconds(5));
}

}  // namespace
