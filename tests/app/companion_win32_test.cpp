// The real program on Windows over its web-view shell, under Wine, where no
// WebView2 runtime can be had: started as a player starts it, it comes up in
// the notification area, says in one message box and in its install window
// that the runtime is missing, and ends with code 0 from its tray menu's
// Quit. Every folder it reads or writes is named through its environment
// overrides to a temporary folder of the test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kName = L"Local\\CorvaneDeckTrackerCompanion";
constexpr const wchar_t* kNoRuntime =
    L"The Microsoft Edge WebView2 Runtime is not installed, so Quillmark cannot show its windows. "
    L"Install the WebView2 Runtime and start Quillmark again.";
// The tray icon's notification to its window, as the shell registers it.
constexpr UINT kTrayNotify = WM_APP + 3;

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

bool eventually(const std::function<bool()>& check, int timeout_ms = 90000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

std::wstring text_of(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// The process's top-level window of a class (and title, when given).
HWND window_of(DWORD pid, const std::wstring& window_class, const std::wstring* title = nullptr) {
  struct Search {
    DWORD pid;
    const std::wstring& window_class;
    const std::wstring* title;
    HWND found;
  } search{pid, window_class, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->pid || class_of(window) != s->window_class) return TRUE;
        if (s->title && text_of(window) != *s->title) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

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
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_info.hProcess, 1);
    WaitForSingleObject(m_info.hProcess, 10000);
    CloseHandle(m_info.hProcess);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  bool started() const { return m_started; }
  DWORD pid() const { return m_info.dwProcessId; }
  std::optional<DWORD> wait_exit(DWORD ms) const {
    if (WaitForSingleObject(m_info.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_info.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION m_info{};
  bool m_started = false;
};

TEST(CompanionWin32, WithoutARuntimeTheTrayAndTheInstallWindowSaySoAndQuitEndsWithZero) {
  if (name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  const std::string root = qm::path_raw_text(dir.path());
  qm::test::ScopedEnv no_setup("QUILLMARK_AUTO_SETUP", "off");
  qm::test::ScopedEnv no_update("QUILLMARK_UPDATE", "off");
  qm::test::ScopedEnv install("QUILLMARK_OPEN_INSTALL", "1");
  qm::test::ScopedEnv sessions("QUILLMARK_SESSIONS_ROOT", root + "\\sessions");
  qm::test::ScopedEnv overlay("QUILLMARK_OVERLAY_PREFS", root + "\\overlay.json");
  qm::test::ScopedEnv tracking("QUILLMARK_TRACKER_PREFS", root + "\\tracking.json");
  qm::test::ScopedEnv account("QUILLMARK_API_PREFS", root + "\\sync.json");
  qm::test::ScopedEnv game("CORVANE_GAME_DIR", root + "\\game");
  qm::test::ScopedEnv local("LOCALAPPDATA", root + "\\local");

  Companion companion;
  ASSERT_TRUE(companion.started());

  // The tray comes up.
  HWND tray = nullptr;
  ASSERT_TRUE(eventually([&] {
    tray = window_of(companion.pid(), L"QuillmarkTray");
    return tray != nullptr || companion.wait_exit(0).has_value();
  }));
  ASSERT_NE(tray, nullptr) << "the program ended with " << companion.wait_exit(0).value_or(0);

  // One message box, owned by no window, says why no page can be shown.
  HWND box = nullptr;
  const std::wstring box_title = L"Quillmark";
  ASSERT_TRUE(eventually([&] {
    box = window_of(companion.pid(), L"#32770", &box_title);
    return box != nullptr;
  }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), kNoRuntime);

  // The install window stands with the sentence where its page would.
  HWND window = nullptr;
  const std::wstring title = L"Quillmark Plugin Installation";
  ASSERT_TRUE(eventually([&] {
    window = window_of(companion.pid(), L"QuillmarkWindow", &title);
    return window != nullptr;
  }));
  HWND sentence = nullptr;
  ASSERT_TRUE(eventually([&] {
    sentence = FindWindowExW(window, nullptr, L"STATIC", nullptr);
    return sentence != nullptr && text_of(sentence) == kNoRuntime;
  })) << "the window shows: " << (sentence ? text_of(sentence).size() : 0) << " characters";
  EXPECT_TRUE(IsWindowVisible(window));

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));

  // Quit, the menu's last item, from the menu a right click opens.
  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu = window_of(companion.pid(), L"#32768");
    return menu != nullptr && IsWindowVisible(menu);
  }));
  PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  const auto code = companion.wait_exit(60000);
  ASSERT_TRUE(code.has_value()) << "Quit did not end the program";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(eventually([] { return !name_held(); }));
}

}  // namespace
