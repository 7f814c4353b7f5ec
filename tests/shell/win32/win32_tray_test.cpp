// The tray icon under Wine's notification area: added, changed and removed;
// its menu (a real popup menu, driven with keys as a person would) reaches
// the handler and keeps its check marks; a left click reaches its handler.

#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shell/win32/win32_shell_support.h"

namespace qm::shell::win32::test {
namespace {

// The icon's notification message and id, as the shell registers them.
constexpr UINT kTrayNotify = WM_APP + 3;
constexpr UINT kTrayId = 1;

bool icon_present(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kTrayId;
  data.uFlags = NIF_TIP;
  // Changing an icon that the notification area does not hold fails.
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::vector<TrayMenuItem> menu(bool overlay_checked) {
  return {
      {TrayMenuItem::Kind::check, "toggle-overlay", "Overlay", true, overlay_checked},
      {TrayMenuItem::Kind::normal, "settings-window", "Settings\u2026", true, false},
      {TrayMenuItem::Kind::normal, "setup-window", "Install plugin", false, false},
      {TrayMenuItem::Kind::separator, "", "", true, false},
      {TrayMenuItem::Kind::normal, "quit", "Quit", true, false},
  };
}

// Opens the icon's menu as a right click does, and presses the keys in it.
void choose_with_keys(HWND tray, const std::vector<WPARAM>& keys) {
  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_CONTEXTMENU, kTrayId));
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] {
    popup = FindWindowW(L"#32768", nullptr);
    return popup != nullptr && IsWindowVisible(popup);
  }));
  for (WPARAM key : keys) {
    PostMessageW(popup, WM_KEYDOWN, key, 0);
    PostMessageW(popup, WM_KEYUP, key, 0);
  }
}

TEST(Win32Tray, TheIconIsAddedChangedAndRemoved) {
  RunningShell run;
  TrayOptions options;
  options.tooltip = "Quillmark v0.2.78";
  options.menu = menu(false);
  ASSERT_TRUE(run.shell.create_tray(options));
  EXPECT_EQ(run.shell.create_tray(options).error().message, "The tray icon already exists.");
  const HWND tray = hwnd_of(run.shell.tray_window());
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(icon_present(tray));
  EXPECT_TRUE(run.shell.set_tray_tooltip("Quillmark v0.2.79"));
  EXPECT_TRUE(run.shell.set_tray_menu(menu(true)));
  EXPECT_TRUE(run.shell.shown_tray_menu()->front().checked);
  // The notification area starts again (it forgets its icons and says so to
  // every top-level window): the icon is added again.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray;
  data.uID = kTrayId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_present(tray));
  PostMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] { return icon_present(tray); }));
  run.stop();
  EXPECT_FALSE(icon_present(tray));
}

TEST(Win32Tray, MenuItemsReachTheHandlerAndCheckItemsKeepTheirState) {
  std::mutex lock;
  std::vector<std::string> chosen;
  std::atomic<int> left_clicks{0};
  RunningShell run;
  TrayOptions options;
  options.tooltip = "Quillmark v0.2.78";
  options.menu = menu(false);
  options.on_menu = [&](const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    chosen.push_back(id);
  };
  options.on_left_click = [&] { ++left_clicks; };
  ASSERT_TRUE(run.shell.create_tray(options));
  const HWND tray = hwnd_of(run.shell.tray_window());
  auto chose = [&](const std::string& id) {
    return eventually([&] {
      std::lock_guard<std::mutex> guard(lock);
      return !chosen.empty() && chosen.back() == id;
    });
  };

  // The first item: the check item, whose mark follows the click.
  choose_with_keys(tray, {VK_DOWN, VK_RETURN});
  EXPECT_TRUE(chose("toggle-overlay"));
  EXPECT_TRUE(run.shell.shown_tray_menu()->front().checked);
  // The menu the program sets again keeps its own marks.
  ASSERT_TRUE(run.shell.set_tray_menu(menu(false)));
  EXPECT_FALSE(run.shell.shown_tray_menu()->front().checked);

  // The last item, going up from none.
  choose_with_keys(tray, {VK_UP, VK_RETURN});
  EXPECT_TRUE(chose("quit"));

  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_LBUTTONDOWN, kTrayId));
  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_LBUTTONUP, kTrayId));
  EXPECT_TRUE(eventually([&] { return left_clicks.load() == 1; }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(chosen.size(), 2u);
}

// The menus of this process on screen.
int menus_shown() {
  struct Count {
    DWORD pid;
    int shown;
  } count{GetCurrentProcessId(), 0};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* c = reinterpret_cast<Count*>(context);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == c->pid && std::wstring(name) == L"#32768" && IsWindowVisible(window)) ++c->shown;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.shown;
}

// A right click on the icon is told to its window as the button's press, its
// release and then the menu gesture: one menu opens, not a second one over
// the first.
TEST(Win32Tray, ARightClickOpensOneMenu) {
  std::atomic<int> left_clicks{0};
  RunningShell run;
  TrayOptions options;
  options.tooltip = "Quillmark v0.2.78";
  options.menu = menu(false);
  options.on_left_click = [&] { ++left_clicks; };
  ASSERT_TRUE(run.shell.create_tray(options));
  const HWND tray = hwnd_of(run.shell.tray_window());
  ASSERT_NE(tray, nullptr);
  for (const UINT event : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}) {
    PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(event, kTrayId));
  }
  // A left click told after them reaches its handler (from inside the open
  // menu's loop) once the three have been handled.
  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_LBUTTONUP, kTrayId));
  ASSERT_TRUE(eventually([&] { return left_clicks.load() == 1; }));
  EXPECT_EQ(menus_shown(), 1);
  // Closed, so that the shell can stop.
  for (int i = 0; i < 4 && menus_shown() > 0; ++i) {
    const HWND popup = FindWindowW(L"#32768", nullptr);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
    eventually([&] { return menus_shown() == 0; });
  }
  EXPECT_EQ(menus_shown(), 0);
}

}  // namespace
}  // namespace qm::shell::win32::test
