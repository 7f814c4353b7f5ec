#pragma once
// Shared by the Win32 platform tests: the test program run as the game.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace qm::platform::test_win32 {

inline std::filesystem::path this_program() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length));
}

// A game executable name of this process's own ("CorvaneTCG-<pid>-<n>.exe"),
// for a test that finds its game through QUILLMARK_GAME_EXE while other tests
// run their own games on the same desktop.
inline std::wstring unique_game_name() {
  static int counter = 0;
  return L"CorvaneTCG-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) +
         L".exe";
}

// The test window program copied under `name` into `folder` and started with
// a window of `window_class` and the given client size, its frame's top-left
// corner at `at` (120, 90 without it). Ends it at the end.
class GameProcess {
 public:
  GameProcess(const std::filesystem::path& folder, const std::wstring& name,
              const std::wstring& window_class, int width, int height,
              std::optional<POINT> at = std::nullopt) {
    m_image = folder / name;
    std::filesystem::copy_file(this_program().parent_path() / QM_TEST_WINDOW, m_image,
                               std::filesystem::copy_options::overwrite_existing);
    std::wstring command = L"\"" + m_image.native() + L"\" " + window_class + L" " +
                           std::to_wstring(width) + L" " + std::to_wstring(height);
    if (at) command += L" " + std::to_wstring(at->x) + L" " + std::to_wstring(at->y);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(m_image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &m_info)) {
      CloseHandle(m_info.hThread);
      m_started = true;
    }
  }
  ~GameProcess() {
    if (!m_started) return;
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, 5000);
    CloseHandle(m_info.hProcess);
  }
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  bool started() const { return m_started; }
  DWORD pid() const { return m_info.dwProcessId; }
  HANDLE handle() const { return m_info.hProcess; }
  const std::filesystem::path& image() const { return m_image; }

  // The process's first visible top-level window, waited for up to 10 s.
  HWND wait_for_window() const {
    for (int i = 0; i < 200; ++i) {
      struct Search {
        DWORD pid;
        HWND found;
      } search{m_info.dwProcessId, nullptr};
      EnumWindows(
          [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->pid || !IsWindowVisible(window)) return TRUE;
            s->found = window;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  bool wait_for_exit(DWORD ms) const { return WaitForSingleObject(m_info.hProcess, ms) == WAIT_OBJECT_0; }

 private:
  std::filesystem::path m_image;
  PROCESS_INFORMATION m_info{};
  bool m_started = false;
};

}  // namespace qm::platform::test_win32
