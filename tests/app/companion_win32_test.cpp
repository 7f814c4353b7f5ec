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

#include "app/companion_process_win32.h"
#include "common/path_text.h"
#include "test_support/temp_dir.h"

namespace {

using qm::test::CompanionFolders;
using qm::test::CompanionProcess;

bool name_held() { return qm::test::companion_name_held(); }
bool eventually(const std::function<bool()>& check) { return qm::test::eventually(check, 90000); }

constexpr const wchar_t* kNoRuntime =
    L"The Microsoft Edge WebView2 Runtime is not installed, so Quillmark cannot show its windows. "
    L"Install the WebView2 Runtime and start Quillmark again.";
// The tray icon's notification to its window, as the shell registers it.
constexpr UINT kTrayNotify = WM_APP + 3;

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

TEST(CompanionWin32, WithoutARuntimeTheTrayAndTheInstallWindowSaySoAndQuitEndsWithZero) {
  if (name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  CompanionFolders folders(dir.path());
  const std::string& root = folders.root;
  qm::test::ScopedEnv install("QUILLMARK_OPEN_INSTALL", "1");
  qm::test::ScopedEnv local("LOCALAPPDATA", root + "\\local");

  CompanionProcess companion;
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
