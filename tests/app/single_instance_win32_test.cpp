// The real program on Windows: while one instance runs and holds the name
// Local\CorvaneDeckTrackerCompanion, a second start ends at once with code 0;
// once the first has ended, a new start holds the name again. The program
// runs without a WebView2 runtime here, with every folder it reads or writes
// named through its environment overrides to a temporary folder of the
// test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kName = L"Local\\CorvaneDeckTrackerCompanion";

fs::path program() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length)).parent_path() / QM_COMPANION_EXE;
}

bool name_held() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kName);
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

bool eventually(const std::function<bool()>& check, int timeout_ms = 60000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

// One start of the program, ended at the end if it still runs.
class Companion {
 public:
  Companion() {
    const fs::path exe = program();
    std::wstring command = L"\"" + exe.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &m_info)) {
      CloseHandle(m_info.hThread);
      m_started = true;
    }
  }
  ~Companion() {
    if (!m_started) return;
    end();
    CloseHandle(m_info.hProcess);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  bool started() const { return m_started; }
  bool running() const { return WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or nothing when it still runs after `ms`.
  std::optional<DWORD> wait_exit(DWORD ms) const {
    if (WaitForSingleObject(m_info.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_info.hProcess, &code);
    return code;
  }
  void end() const {
    if (running()) TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, 10000);
  }

 private:
  PROCESS_INFORMATION m_info{};
  bool m_started = false;
};

TEST(SingleInstanceWin32, SecondStartEndsAtOnceWithZeroWhileTheFirstHoldsTheName) {
  if (name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  const std::string root = qm::path_raw_text(dir.path());
  qm::test::ScopedEnv no_setup("QUILLMARK_AUTO_SETUP", "off");
  qm::test::ScopedEnv no_update("QUILLMARK_UPDATE", "off");
  qm::test::ScopedEnv sessions("QUILLMARK_SESSIONS_ROOT", root + "\\sessions");
  qm::test::ScopedEnv overlay("QUILLMARK_OVERLAY_PREFS", root + "\\overlay.json");
  qm::test::ScopedEnv tracking("QUILLMARK_TRACKER_PREFS", root + "\\tracking.json");
  qm::test::ScopedEnv account("QUILLMARK_API_PREFS", root + "\\sync.json");
  qm::test::ScopedEnv game("CORVANE_GAME_DIR", root + "\\game");

  Companion first;
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return name_held() || !first.running(); }));
  ASSERT_TRUE(first.running()) << "the first start ended with " << first.wait_exit(0).value_or(0);

  Companion second;
  ASSERT_TRUE(second.started());
  const auto code = second.wait_exit(60000);
  ASSERT_TRUE(code.has_value()) << "the second start kept running";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(first.running()) << "the first instance ended";
  EXPECT_TRUE(name_held());

  first.end();
  EXPECT_TRUE(eventually([] { return !name_held(); })) << "the name outlived the first instance";
  Companion third;
  ASSERT_TRUE(third.started());
  EXPECT_TRUE(eventually([&] { return name_held() || !third.running(); }));
  EXPECT_TRUE(third.running()) << "a start after the first ended did not keep running";
}

}  // namespace
