// A match sheet as the program makes it (its own window options), under
// Wine: no frame at all, its gap cut exactly where the page draws it, sized
// from a strip along its edges also where the web view's window covers it,
// and the collapsed square standing at the sheet's right edge.

#include <gtest/gtest.h>

#include <windows.h>

#include "overlay/overlay_windows.h"
#include "overlay/sheet_controls.h"
#include "overlay/shell_overlay_host.h"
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

POINT on_screen(HWND window, LONG x, LONG y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return p;
}

// Whether the window's region holds a screen point; a window without a
// region is drawn whole.
bool drawn_at(HWND window, POINT screen) {
  RECT outer{};
  GetWindowRect(window, &outer);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetWindowRgn(window, region);
  const bool inside = kind == ERROR || PtInRegion(region, screen.x - outer.left, screen.y - outer.top);
  DeleteObject(region);
  return inside;
}

class Win32SheetFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.shell.create_window(
        "overlay-opponent", overlay::sheet_options("0.0.0", overlay::Side::opponent, 400, 200)));
    ASSERT_TRUE(run.shell.set_outer_position("overlay-opponent", Position{300, 200}));
    ASSERT_TRUE(run.shell.show("overlay-opponent"));
    sheet = run.window("overlay-opponent");
    ASSERT_NE(sheet, nullptr);
    SetWindowPos(sheet, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    window = host.window("overlay-opponent");
    ASSERT_NE(window, nullptr);
    const Size inner = *run.shell.inner_size("overlay-opponent");
    w = static_cast<LONG>(inner.width);
    h = static_cast<LONG>(inner.height);
  }

  RunningShell run;
  TestHost host{run.shell};
  HWND sheet = nullptr;
  std::shared_ptr<overlay::SheetWindow> window;
  LONG w = 0;
  LONG h = 0;
};

TEST_F(Win32SheetFrame, TheSheetIsAllInnerAreaAndItsGapIsCutWhereThePageDrawsIt) {
  RECT outer{};
  ASSERT_TRUE(GetWindowRect(sheet, &outer));
  EXPECT_EQ(outer.right - outer.left, w) << "no sizing frame around the sheet";
  EXPECT_EQ(outer.bottom - outer.top, h);
  EXPECT_EQ(*run.shell.frame_size("overlay-opponent"), (Size{0, 0}));
  const POINT origin = on_screen(sheet, 0, 0);
  EXPECT_EQ(origin.x, outer.left);
  EXPECT_EQ(origin.y, outer.top);

  overlay::set_overlay_hole(host, *window, 50, 40, 200, 100, 1.0, false);
  struct Case {
    const char* what;
    LONG x, y;  // inner pixels of the page
    bool drawn;
  };
  const Case cases[] = {
      {"the gap's top-left corner", 50, 40, false},
      {"the gap's bottom-right corner", 249, 139, false},
      {"just right of the gap", 250, 90, true},
      {"just below the gap", 150, 140, true},
      {"the sheet's top-left corner", 0, 0, true},
      {"the right edge", w - 1, h / 2, true},
      {"the bottom edge", w / 2, h - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT p = on_screen(sheet, c.x, c.y);
    EXPECT_EQ(drawn_at(sheet, p), c.drawn);
    EXPECT_EQ(GetAncestor(WindowFromPoint(p), GA_ROOT) == sheet, c.drawn);
  }
}

TEST_F(Win32SheetFrame, TheEdgesSizeTheSheetAlsoOverTheViewsWindow) {
  platform::test_win32::CoveringChild view(sheet);
  ASSERT_NE(view.get(), nullptr);
  // The view's window comes after the sheet's own children, as the web
  // view's does, and still stays under the strip.
  struct Case {
    const char* what;
    LONG x, y;
    LRESULT code;
  };
  const Case cases[] = {
      {"left", 1, h / 2, HTLEFT},
      {"right", w - 2, h / 2, HTRIGHT},
      {"top", w / 2, 0, HTTOP},
      {"bottom", w / 2, h - 1, HTBOTTOM},
      {"top left", 2, 2, HTTOPLEFT},
      {"top right", w - 1, 0, HTTOPRIGHT},
      {"bottom left", 0, h - 1, HTBOTTOMLEFT},
      {"bottom right", w - 3, h - 3, HTBOTTOMRIGHT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT p = on_screen(sheet, c.x, c.y);
    const HWND under = WindowFromPoint(p);
    EXPECT_EQ(GetAncestor(under, GA_ROOT), sheet);
    EXPECT_NE(under, view.get()) << "the view's window took the edge";
    EXPECT_EQ(SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), c.code);
  }
  // Inside the strip the page takes the mouse.
  EXPECT_EQ(WindowFromPoint(on_screen(sheet, 20, 20)), view.get());
  EXPECT_EQ(WindowFromPoint(on_screen(sheet, w - 10, h / 2)), view.get());

  // Not resizable (the collapsed square): no strip.
  ASSERT_TRUE(run.shell.set_resizable("overlay-opponent", false));
  ASSERT_TRUE(eventually([&] { return WindowFromPoint(on_screen(sheet, w - 2, h / 2)) == view.get(); }));
}

TEST_F(Win32SheetFrame, TheCollapsedSquareKeepsTheSheetsRightEdge) {
  RECT before{};
  ASSERT_TRUE(GetWindowRect(sheet, &before));
  overlay::collapse_overlay(host, *window, true, 1.0);
  ASSERT_TRUE(eventually([&] { return *run.shell.inner_size("overlay-opponent") == Size{28, 28}; }));
  RECT square{};
  ASSERT_TRUE(GetWindowRect(sheet, &square));
  EXPECT_EQ(square.right, before.right) << "the square keeps the sheet's right edge";
  EXPECT_EQ(square.top, before.top);
  EXPECT_EQ(square.right - square.left, 28) << "the square is all inner area";

  overlay::collapse_overlay(host, *window, false, 1.0);
  ASSERT_TRUE(eventually([&] {
    return *run.shell.inner_size("overlay-opponent") ==
           Size{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  }));
  RECT after{};
  ASSERT_TRUE(GetWindowRect(sheet, &after));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right, before.right);
}

}  // namespace
}  // namespace qm::shell::win32::test
