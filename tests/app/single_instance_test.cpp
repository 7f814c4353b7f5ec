// Starts the real executable: under a display, the second start ends at once
// with code 0 while the first keeps running; without a display a start says
// why on the standard error stream, ends with 101 and leaves the name free,
// so that a later start (the user's, once the desktop is up) is not turned
// away. Run under Xvfb (see CMakeLists.txt).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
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

// The companion's one-instance lock in the runtime folder.
std::string lock_file(const std::string& runtime_dir) {
  return runtime_dir + "/CorvaneDeckTrackerCompanion.lock";
}

// Whether process `pid` holds the lock on `path`, as the kernel lists it in
// /proc/locks ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"),
// without taking the lock, so the look disturbs no start.
bool holds_lock(pid_t pid, const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    long holder = 0;
    if (!(in >> number >> kind >> mode >> access >> holder >> device)) continue;
    if (number == "->" || kind != "FLOCK" || holder != pid) continue;
    const size_t colon = device.rfind(':');
    if (colon != std::string::npos && device.substr(colon + 1) == std::to_string(st.st_ino)) {
      return true;
    }
  }
  return false;
}

// Waits until `pid` holds the lock (true), or ends or is still without it
// after `limit` (false).
bool wait_for_lock(pid_t pid, const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds_lock(pid, path)) return true;
    if (kill(pid, 0) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds_lock(pid, path);
}

TEST(SingleInstance, SecondStartEndsAtOnceWithZero) {
  const std::string display = test_display();
  ASSERT_FALSE(display.empty()) << "run under a display (xvfb-run)";
  qm::test::TempDir runtime;
  qm::test::TempDir home;
  const pid_t first = start_companion(runtime.path().string(), home.path().string(), display);
  ASSERT_GT(first, 0);
  const std::string lock = lock_file(runtime.path().string());
  // The second start comes once the first holds the name.
  ASSERT_TRUE(wait_for_lock(first, lock, std::chrono::seconds(60)))
      << "the first instance never held the name";

  const pid_t second = start_companion(runtime.path().string(), home.path().string(), display);
  const auto second_code = wait_exit(second, std::chrono::seconds(60));
  ASSERT_TRUE(second_code.has_value()) << "the second instance kept running";
  EXPECT_EQ(*second_code, 0);

  EXPECT_TRUE(holds_lock(first, lock)) << "the first instance let the name go";
  kill(first, SIGTERM);
  ASSERT_TRUE(wait_exit(first, std::chrono::seconds(60)).has_value()) << "SIGTERM did not end it";

  // With the first gone, a new start holds the name again.
  const pid_t third = start_companion(runtime.path().string(), home.path().string(), display);
  EXPECT_TRUE(wait_for_lock(third, lock, std::chrono::seconds(60)))
      << "a start after the first ended did not hold the name";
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
  EXPECT_TRUE(wait_for_lock(later, lock_file(runtime.path().string()), std::chrono::seconds(60)))
      << "a start with a display did not hold the name";
  kill(later, SIGTERM);
  wait_exit(later, std::chrono::seconds(5));
}

}  // namespace
