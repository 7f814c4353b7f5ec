#pragma once
// The Windows shell running its loop on a thread of its own, as the program
// runs it on its main thread, with the test double of the web-view runtime.
// The test's thread makes the shell's requests and looks at the real windows.

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "shell/win32/win32_shell.h"
#include "shell/win32/fake_view_environment.h"

namespace qm::shell::win32::test {

// Waits for a state the test can see, with a generous limit.
inline bool eventually(const std::function<bool()>& check, int limit_ms = 30000) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

inline HWND hwnd_of(uint64_t handle) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }

class RunningShell {
 public:
  // `outcome`: how the runtime starts (none: when `finish_start` is called).
  explicit RunningShell(std::optional<Status> outcome = ok(),
                        std::function<void(Win32Shell&)> before_run = {})
      : shell({}, [this, outcome](ViewEnvironmentConfig config) {
          return std::make_unique<FakeViewEnvironment>(views, outcome, std::move(config), &m_finish);
        }) {
    if (before_run) before_run(shell);
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    m_loop = std::thread([this, &ready] {
      Result<int> code = shell.run([&ready] {
        ready.set_value();
        return ok();
      });
      m_code = code ? *code : -1;
    });
    started.wait();
  }
  ~RunningShell() { stop(); }
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;

  int stop() {
    if (m_loop.joinable()) {
      shell.exit(0);
      m_loop.join();
    }
    return m_code;
  }
  // Ends a start that waits (outcome none) with a failure, on the main thread.
  void fail_start() {
    (void)shell.post([this] {
      if (m_finish) m_finish();
    });
  }
  HWND window(const std::string& label) {
    auto handle = shell.native_handle(label);
    return handle ? hwnd_of(*handle) : nullptr;
  }

  ViewBook views;
  Win32Shell shell;

 private:
  std::function<void()> m_finish;
  std::thread m_loop;
  int m_code = -1;
};

}  // namespace qm::shell::win32::test
