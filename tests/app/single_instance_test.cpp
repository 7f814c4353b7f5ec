// Starts the real executable twice: the second ends at once with code 0 while
// the first keeps running.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_support/temp_dir.h"

namespace {

pid_t start_companion(const std::string& runtime_dir, const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QUILLMARK_AUTO_SETUP", "off", 1);
    setenv("QUILLMARK_UPDATE", "off", 1);
    execl(QM_COMPANION_EXE, QM_COMPANION_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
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
  qm::test::TempDir runtime;
  qm::test::TempDir home;
  const pid_t first = start_companion(runtime.path().string(), home.path().string());
  ASSERT_GT(first, 0);
  // The first instance holds the name once it is up; give it a moment.
  EXPECT_FALSE(wait_exit(first, std::chrono::milliseconds(700)).has_value());

  const pid_t second = start_companion(runtime.path().string(), home.path().string());
  const auto second_code = wait_exit(second, std::chrono::seconds(5));
  ASSERT_TRUE(second_code.has_value()) << "the second instance kept running";
  EXPECT_EQ(*second_code, 0);

  EXPECT_FALSE(wait_exit(first, std::chrono::milliseconds(100)).has_value())
      << "the first instance ended";
  kill(first, SIGTERM);
  wait_exit(first, std::chrono::seconds(5));

  // With the first gone, a new start holds the name again.
  const pid_t third = start_companion(runtime.path().string(), home.path().string());
  EXPECT_FALSE(wait_exit(third, std::chrono::milliseconds(500)).has_value());
  kill(third, SIGTERM);
  wait_exit(third, std::chrono::seconds(5));
}

}  // namespace
