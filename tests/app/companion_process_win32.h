#pragma once
// The real program started by a Windows test as a player starts it (the
// test binary's target names it with QM_COMPANION_EXE, beside the test), the
// single-instance name it holds, and a wait for what a test can see.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "test_support/env.h"

namespace qm::test {

inline bool companion_name_held() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\CorvaneDeckTrackerCompanion");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

inline bool eventually(const std::function<bool()>& check, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

// Every folder the program reads or writes, named through its environment
// overrides below `root` (a temporary folder of the test's own), with the
// automatic plugin install and the update checks off.
struct CompanionFolders {
  explicit CompanionFolders(const std::filesystem::path& folder)
      : root(path_raw_text(folder)),
        no_setup("QUILLMARK_AUTO_SETUP", "off"),
        no_update("QUILLMARK_UPDATE", "off"),
        sessions("QUILLMARK_SESSIONS_ROOT", root + "\\sessions"),
        overlay("QUILLMARK_OVERLAY_PREFS", root + "\\overlay.json"),
        tracking("QUILLMARK_TRACKER_PREFS", root + "\\tracking.json"),
        account("QUILLMARK_API_PREFS", root + "\\sync.json"),
        game("CORVANE_GAME_DIR", root + "\\game") {}
  std::string root;
  ScopedEnv no_setup, no_update, sessions, overlay, tracking, account, game;
};

// One start of the program, ended at the end if it still runs.
class CompanionProcess {
 public:
  CompanionProcess() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    const std::filesystem::path exe =
        std::filesystem::path(std::wstring(buffer, length)).parent_path() / QM_COMPANION_EXE;
    std::wstring command = L"\"" + exe.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &m_info)) {
      CloseHandle(m_info.hThread);
      m_started = true;
    }
  }
  ~CompanionProcess() {
    if (!m_started) return;
    end();
    CloseHandle(m_info.hProcess);
  }
  CompanionProcess(const CompanionProcess&) = delete;
  CompanionProcess& operator=(const CompanionProcess&) = delete;

  bool started() const { return m_started; }
  DWORD pid() const { return m_info.dwProcessId; }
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

}  // namespace qm::test
