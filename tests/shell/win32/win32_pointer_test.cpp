// A sheet sizes itself through the Windows shell's pointer feed: a real press
// on the strip along its edge and a real drag under Wine reach the overlay's own
// drag, which keeps the sheet's aspect and stores the width once, at the
// release.

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>

#include "shell/bridge.h"

#include "overlay/shell_overlay_host.h"
#include "overlay/sheet_drag.h"
#include "platform/win32/plain_window.h"
#include "shell/win32/win32_shell_support.h"

namespace qm::shell::win32::test {
namespace {

class TestHost : public overlay::ShellOverlayHost {
 public:
  using ShellOverlayHost::ShellOverlayHost;
  OverlayPrefsStore& prefs() override { return store; }
  overlay::SheetRegistry& sheets() override { return registry; }
  OverlayPrefsStore store;
  overlay::SheetRegistry registry;
};

void mouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof input);
}

TEST(Win32Pointer, ADragOnTheSizingBorderResizesTheSheetWithItsAspectAndStoresTheWidthOnce) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  WindowOptions o;
  o.title = "sheet";
  o.inner_size = {400, 135};
  o.visible = true;
  o.decorations = false;
  o.skip_taskbar = true;
  o.focusable = false;
  ASSERT_TRUE(shell.create_window("overlay-local", o));
  ASSERT_TRUE(shell.set_outer_position("overlay-local", Position{100, 100}));
  const HWND sheet = run.window("overlay-local");
  SetWindowPos(sheet, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TestHost host(shell);
  auto window = host.window("overlay-local");
  ASSERT_NE(window, nullptr);
  overlay::install_overlay_subclass(host, *window, overlay::Side::local);

  // The page's window covers the whole sheet, as the web view's does; the
  // strip along the sheet's edges stays above it.
  platform::test_win32::CoveringChild view(sheet);
  ASSERT_NE(view.get(), nullptr);
  RECT outer{};
  GetWindowRect(sheet, &outer);
  const int scale = static_cast<int>(GetDpiForWindow(sheet) / 96);
  const POINT on_border{outer.right - 3, (outer.top + outer.bottom) / 2};
  SetCursorPos(on_border.x, on_border.y);
  ASSERT_TRUE(eventually([&] { return GetAncestor(WindowFromPoint(on_border), GA_ROOT) == sheet; }));
  ASSERT_NE(WindowFromPoint(on_border), view.get());
  mouse(MOUSEEVENTF_LEFTDOWN);
  // The press on the border starts the drag under the sheet's capture.
  const DWORD thread = GetWindowThreadProcessId(sheet, nullptr);
  ASSERT_TRUE(eventually([&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && info.hwndCapture == sheet;
  }));
  // The pointer goes right in steps, as a hand moves it; each step is
  // announced to the sheet, which reads where the pointer is.
  for (int dx = 10; dx <= 60; dx += 10) {
    SetCursorPos(on_border.x + dx * std::max(1, scale), on_border.y);
    PostMessageW(sheet, WM_MOUSEMOVE, MK_LBUTTON, 0);
  }
  const uint32_t wanted = 400 + 60;
  ASSERT_TRUE(eventually([&] { return shell.inner_size("overlay-local")->width == wanted; }))
      << "the sheet is " << shell.inner_size("overlay-local")->width << " wide";
  EXPECT_FALSE(host.store.size_pref("local", SheetMode::horizontal)) << "stored before the release";
  mouse(MOUSEEVENTF_LEFTUP);
  // Horizontal sheets are 780 : 263.
  EXPECT_EQ(shell.inner_size("overlay-local")->height,
            static_cast<uint32_t>(std::lround(wanted * 263.0 / 780.0)));
  EXPECT_EQ(shell.outer_position("overlay-local")->x, 100) << "the left edge stays";
  ASSERT_TRUE(eventually([&] { return host.store.size_pref("local", SheetMode::horizontal).has_value(); }));
  EXPECT_EQ(host.store.size_pref("local", SheetMode::horizontal)->width, wanted);
}

void mouse_to(POINT p) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = static_cast<LONG>(p.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
  input.mi.dy = static_cast<LONG>(p.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof input);
}

bool in_move_loop(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) &&
         (info.flags & GUI_INMOVESIZE) != 0;
}

// The page asks to move its window while the button is held since a press
// on it: the system's move loop moves the sheet, and its end stores the
// sheet's place once.
TEST(Win32Pointer, WindowDraggingMovesTheSheetAndStoresItsPlaceOnceAtTheEnd) {
  RunningShell run(ok(), [](Win32Shell& shell) {
    PermissionSet permissions;
    permissions.labels = {"overlay-local"};
    permissions.functions = {"window.start_dragging"};
    shell.set_permissions(permissions);
  });
  Win32Shell& shell = run.shell;
  WindowOptions o;
  o.title = "sheet";
  o.inner_size = {400, 135};
  o.decorations = false;
  o.skip_taskbar = true;
  o.focusable = false;
  ASSERT_TRUE(shell.create_window("overlay-local", o));
  ASSERT_TRUE(shell.set_outer_position("overlay-local", Position{100, 100}));
  const HWND sheet = run.window("overlay-local");
  SetWindowPos(sheet, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TestHost host(shell);
  auto window = host.window("overlay-local");
  ASSERT_NE(window, nullptr);
  overlay::install_overlay_subclass(host, *window, overlay::Side::local);
  ASSERT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord&) { return true; }));

  RECT outer{};
  GetWindowRect(sheet, &outer);
  const POINT grab{(outer.left + outer.right) / 2, (outer.top + outer.bottom) / 2};
  mouse_to(grab);
  ASSERT_TRUE(eventually([&] { return WindowFromPoint(grab) == sheet; }));
  mouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(eventually([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
  auto view = run.views.view("overlay-local");
  ASSERT_TRUE(shell.post([view] {
    view->callbacks.message(R"({"id":4,"cmd":"shell:window.start_dragging","args":{}})", true);
  }));
  ASSERT_TRUE(eventually([&] { return in_move_loop(sheet); }));
  for (int step = 1; step <= 5; ++step) mouse_to(POINT{grab.x + 10 * step, grab.y + 6 * step});
  ASSERT_TRUE(eventually([&] { return shell.outer_position("overlay-local")->x == outer.left + 50; }))
      << "the sheet stands at " << shell.outer_position("overlay-local")->x;
  EXPECT_FALSE(host.store.position_pref("local", SheetMode::horizontal)) << "stored before the end";
  mouse(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(eventually([&] { return host.store.position_pref("local", SheetMode::horizontal).has_value(); }));
  const auto stored = *host.store.position_pref("local", SheetMode::horizontal);
  EXPECT_EQ(stored.x, outer.left + 50);
  EXPECT_EQ(stored.y, outer.top + 30);
  EXPECT_EQ(*shell.outer_position("overlay-local"), (Position{outer.left + 50, outer.top + 30}));
}

TEST(Win32Pointer, WindowDraggingNeedsTheButtonHeld) {
  RunningShell run(ok(), [](Win32Shell& shell) {
    PermissionSet permissions;
    permissions.labels = {"install"};
    permissions.functions = {"window.start_dragging"};
    shell.set_permissions(permissions);
  });
  ASSERT_TRUE(run.shell.create_window("install", WindowOptions{}));
  ASSERT_TRUE(run.views.wait_for("install", [](const ViewRecord&) { return true; }));
  auto view = run.views.view("install");
  ASSERT_TRUE(run.shell.post([view] {
    view->callbacks.message(R"({"id":3,"cmd":"shell:window.start_dragging","args":{}})", true);
  }));
  EXPECT_TRUE(run.views.wait_for("install", [](const ViewRecord& v) {
    return !v.delivered.empty() &&
           v.delivered.back() ==
               R"({"kind":"reply","id":3,"ok":false,"error":"The window cannot be moved now."})";
  }));
}

}  // namespace
}  // namespace qm::shell::win32::test
