// The overlay's sheet controls and z-order keeper against real Win32 windows
// (under Wine on its X display): a copy of the test window program stands in
// for the game, windows of this test's own, each run by a thread of its own
// as the shell's main thread runs the sheets, stand in for the sheets. Clicks
// are real mouse input.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay/follow_loop.h"
#include "overlay/real_window_host.h"
#include "overlay/sheet_controls.h"
#include "platform/win32/plain_window.h"
#include "platform/win32/test_window_support.h"
#include "platform/win32/window_handles.h"
#include "test_support/temp_dir.h"

namespace qm::overlay {
namespace {

using platform::win32::native;
using platform::test_win32::GameProcess;
using platform::test_win32::WindowOnItsThread;

bool eventually(const std::function<bool()>& check, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

// Left clicks the sheets took.
std::atomic<int> g_sheet_clicks{0};

LRESULT CALLBACK sheet_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) {
    ++g_sheet_clicks;
    return 0;
  }
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;  // as a sheet, never taking the focus
  return DefWindowProcW(window, message, wparam, lparam);
}

// A sheet window: an undecorated popup that never becomes active, sized and
// moved through the operations the overlay asks of the shell.
class Win32SheetWindow : public SheetWindow {
 public:
  Win32SheetWindow(std::string label, RECT outer)
      : m_label(std::move(label)),
        m_window(L"QuillmarkTestOverlaySheet", WS_POPUP, WS_EX_NOACTIVATE, outer, &sheet_proc) {}

  HWND hwnd() const { return m_window.get(); }
  void show() {
    ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  std::string label() const override { return m_label; }
  std::optional<platform::NativeWindow> native_handle() override {
    if (hwnd() == nullptr) return std::nullopt;
    return native(hwnd());
  }
  void set_resizable(bool resizable) override { m_resizable = resizable; }
  void set_min_inner_size(WindowSize size) override { m_min = size; }
  void set_inner_size(WindowSize size) override {
    if (m_resizable) {
      size.width = std::max(size.width, m_min.width);
      size.height = std::max(size.height, m_min.height);
    }
    const auto frame = frame_size().value_or(WindowSize{});
    SetWindowPos(hwnd(), nullptr, 0, 0, static_cast<int>(size.width + frame.width),
                 static_cast<int>(size.height + frame.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void set_outer_position(WindowPoint point) override {
    SetWindowPos(hwnd(), nullptr, point.x, point.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  std::optional<WindowSize> inner_size() override {
    RECT r{};
    if (!GetClientRect(hwnd(), &r)) return std::nullopt;
    return WindowSize{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)};
  }
  std::optional<WindowSize> outer_size() override {
    RECT r{};
    if (!GetWindowRect(hwnd(), &r)) return std::nullopt;
    return WindowSize{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)};
  }
  std::optional<WindowPoint> outer_position() override {
    RECT r{};
    if (!GetWindowRect(hwnd(), &r)) return std::nullopt;
    return WindowPoint{r.left, r.top};
  }
  std::optional<WindowSize> frame_size() override {
    const auto outer = outer_size();
    const auto inner = inner_size();
    if (!outer || !inner) return std::nullopt;
    return WindowSize{outer->width - inner->width, outer->height - inner->height};
  }

 private:
  std::string m_label;
  WindowOnItsThread m_window;
  bool m_resizable = true;
  WindowSize m_min;
};

using Win32Host = test::RealWindowHost;

// Whether a client point of the window lies in its region; a window without
// one is drawn whole.
bool drawn_at(HWND window, int x, int y) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetWindowRgn(window, region);
  const bool inside = kind == ERROR || PtInRegion(region, x, y) != FALSE;
  DeleteObject(region);
  return inside;
}

bool has_region(HWND window) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const bool has = GetWindowRgn(window, region) != ERROR;
  DeleteObject(region);
  return has;
}

std::wstring title_of(HWND window) {
  wchar_t buffer[256] = {};
  GetWindowTextW(window, buffer, 256);
  return buffer;
}

// A real left click where the pointer is.
void click_at() {
  INPUT input[2]{};
  input[0].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].type = INPUT_MOUSE;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

// Moves the pointer to a screen point, waits until the window meant to take
// a click there is the one under the pointer (a sheet that lets the mouse
// through its gap may do so only once it has seen the pointer there), then
// clicks and tells whether the game took the click at that point (its title
// then names it) or the sheet did.
enum class Taker { game, sheet, nobody };
Taker click_goes_to(HWND game, HWND sheet, POINT p, Taker meant) {
  SetWindowTextW(game, L"Corvane TCG");
  SetCursorPos(p.x, p.y);
  const HWND meant_window = meant == Taker::game ? game : sheet;
  eventually([&] { return GetAncestor(WindowFromPoint(p), GA_ROOT) == meant_window; });
  const int sheet_before = g_sheet_clicks.load();
  const std::wstring expected = L"click " + std::to_wstring(p.x) + L" " + std::to_wstring(p.y);
  click_at();
  Taker taker = Taker::nobody;
  eventually([&] {
    if (title_of(game) == expected) taker = Taker::game;
    if (g_sheet_clicks.load() != sheet_before) taker = Taker::sheet;
    return taker != Taker::nobody;
  });
  return taker;
}

const char* name_of(Taker t) {
  return t == Taker::game ? "the game" : t == Taker::sheet ? "the sheet" : "nobody";
}

POINT client_to_screen(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return p;
}

class OverlayWin32 : public ::testing::Test {
 protected:
  // A game window of a name of this test's own, kept above the windows other
  // tests show on the same desktop meanwhile, with its client area's
  // top-left corner on the screen.
  HWND start_game(int width, int height, POINT at) {
    game = std::make_unique<GameProcess>(dir.path(), platform::test_win32::unique_game_name(),
                                         L"UnityWndClass", width, height, at);
    if (!game->started()) return nullptr;
    const HWND window = game->wait_for_window();
    if (window != nullptr) {
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return window;
  }
  test::TempDir dir;
  std::unique_ptr<GameProcess> game;
};

TEST_F(OverlayWin32, HoleLetsRealClicksThroughToTheGameAndTheRestStaysWithTheSheet) {
  const HWND game_window = start_game(400, 300, POINT{600, 400});
  ASSERT_NE(game_window, nullptr);
  const POINT game_origin = client_to_screen(game_window, 0, 0);
  Win32Host host;
  auto sheet = std::make_shared<Win32SheetWindow>(
      "overlay-local", RECT{game_origin.x + 20, game_origin.y + 20, game_origin.x + 320, game_origin.y + 220});
  ASSERT_NE(sheet->hwnd(), nullptr);
  host.add(sheet);
  sheet->show();

  const POINT in_hole = client_to_screen(sheet->hwnd(), 150, 90);
  const POINT on_sheet = client_to_screen(sheet->hwnd(), 20, 20);
  ASSERT_EQ(click_goes_to(game_window, sheet->hwnd(), in_hole, Taker::sheet), Taker::sheet)
      << "the sheet stands over the game";

  struct Case {
    const char* what;
    double x, y, width, height;
    bool suspend;
    bool drawn_in_hole;
    Taker in_hole;
    Taker beside;
  };
  const Case cases[] = {
      {"the gap cut out", 50, 40, 200, 100, false, false, Taker::game, Taker::sheet},
      {"drawn whole while clicks still pass through the gap", 50, 40, 200, 100, true, true, Taker::game,
       Taker::sheet},
      {"no gap: whole again", 0, 0, 0, 0, false, true, Taker::sheet, Taker::sheet},
      // Larger than the sheet: no region is left, and every click goes through.
      {"the gap covers the whole sheet", -10, -10, 400, 300, false, true, Taker::game, Taker::game},
      {"the gap back to its place", 50, 40, 200, 100, false, false, Taker::game, Taker::sheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_overlay_hole(host, *sheet, c.x, c.y, c.width, c.height, 1.0, c.suspend);
    EXPECT_EQ(drawn_at(sheet->hwnd(), 150, 90), c.drawn_in_hole);
    EXPECT_TRUE(drawn_at(sheet->hwnd(), 20, 20));
    EXPECT_EQ(has_region(sheet->hwnd()), !c.drawn_in_hole);
    const Taker hole_taker = click_goes_to(game_window, sheet->hwnd(), in_hole, c.in_hole);
    EXPECT_EQ(hole_taker, c.in_hole) << "a click in the gap went to " << name_of(hole_taker);
    const Taker beside_taker = click_goes_to(game_window, sheet->hwnd(), on_sheet, c.beside);
    EXPECT_EQ(beside_taker, c.beside) << "a click beside the gap went to " << name_of(beside_taker);
  }
}

// A child window run by a thread of its own covering a sheet's whole client
// area, as the web view's window covers its host's: it answers the hit tests
// there itself, and takes the clicks that reach it for the sheet.
class CoveringChild {
 public:
  explicit CoveringChild(HWND parent) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready, parent] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = &sheet_proc;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"QuillmarkTestCoveringView";
      RegisterClassW(&window_class);
      RECT client{};
      GetClientRect(parent, &client);
      m_window = CreateWindowExW(0, L"QuillmarkTestCoveringView", L"view", WS_CHILD | WS_VISIBLE, 0,
                                 0, client.right, client.bottom, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
      m_thread_id = GetCurrentThreadId();
      SetEvent(ready);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      if (m_window != nullptr) DestroyWindow(m_window);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~CoveringChild() {
    PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND get() const { return m_window; }

 private:
  std::thread m_thread;
  HWND m_window = nullptr;
  DWORD m_thread_id = 0;
};

TEST_F(OverlayWin32, GapLetsClicksThroughAViewThatCoversTheSheet) {
  const HWND game_window = start_game(400, 300, POINT{600, 400});
  ASSERT_NE(game_window, nullptr);
  const POINT game_origin = client_to_screen(game_window, 0, 0);
  Win32Host host;
  auto sheet = std::make_shared<Win32SheetWindow>(
      "overlay-opponent", RECT{game_origin.x + 20, game_origin.y + 20, game_origin.x + 320, game_origin.y + 220});
  ASSERT_NE(sheet->hwnd(), nullptr);
  CoveringChild view(sheet->hwnd());
  ASSERT_NE(view.get(), nullptr);
  host.add(sheet);
  sheet->show();
  const POINT in_hole = client_to_screen(sheet->hwnd(), 150, 90);
  const POINT on_sheet = client_to_screen(sheet->hwnd(), 20, 20);
  // Drawn whole while a hover card stands over the gap: only the hit test
  // lets the clicks through there, and the view answers it.
  set_overlay_hole(host, *sheet, 50, 40, 200, 100, 1.0, true);
  ASSERT_FALSE(has_region(sheet->hwnd()));
  EXPECT_EQ(click_goes_to(game_window, sheet->hwnd(), in_hole, Taker::game), Taker::game);
  EXPECT_EQ(click_goes_to(game_window, sheet->hwnd(), on_sheet, Taker::sheet), Taker::sheet);
  EXPECT_EQ(click_goes_to(game_window, sheet->hwnd(), in_hole, Taker::game), Taker::game);
}

TEST_F(OverlayWin32, CollapseToTheSquareAndBackToThePixel) {
  Win32Host host;
  Win32SheetWindow sheet("overlay-opponent", RECT{600, 200, 600 + 590, 200 + 199});
  ASSERT_NE(sheet.hwnd(), nullptr);
  sheet.set_min_inner_size({373, 126});  // as the layout leaves it
  sheet.show();
  collapse_overlay(host, sheet, true, 1.0);
  EXPECT_EQ(sheet.inner_size(), (WindowSize{28, 28}));
  EXPECT_EQ(sheet.outer_position(), (WindowPoint{600 + 590 - 28, 200})) << "the right edge stays";
  collapse_overlay(host, sheet, false, 1.0);
  EXPECT_EQ(sheet.inner_size(), (WindowSize{590, 199}));
  EXPECT_EQ(sheet.outer_position(), (WindowPoint{600, 200}));
}

TEST_F(OverlayWin32, BadgeOutlineCutsTheBottomRightCorner) {
  Win32Host host;
  Win32SheetWindow badge("overlay-minimal", RECT{40, 40, 40 + 283, 40 + 58});
  ASSERT_NE(badge.hwnd(), nullptr);
  shape_minimal_overlay(host, badge, 283, 58);
  EXPECT_TRUE(drawn_at(badge.hwnd(), 0, 0));
  EXPECT_TRUE(drawn_at(badge.hwnd(), 281, 30));
  EXPECT_TRUE(drawn_at(badge.hwnd(), 250, 56));
  EXPECT_FALSE(drawn_at(badge.hwnd(), 281, 56));
  EXPECT_FALSE(drawn_at(badge.hwnd(), 283, 10)) << "nothing beyond the badge";
}

// Where a top-level window stands from the top (0), or -1.
int stacking_index(HWND window) {
  struct Search {
    HWND wanted;
    int index;
    int found;
  } search{window, 0, -1};
  EnumWindows(
      [](HWND w, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (w == s->wanted) {
          s->found = s->index;
          return FALSE;
        }
        ++s->index;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The game stays a window of its own program: no sheet is ever owned by it
// (an owner in another program joins the two programs' input queues).
TEST_F(OverlayWin32, KeeperPutsTheSheetsInTheTopmostBandWhileTheGameIsInFrontAndJustAboveItOtherwise) {
  const HWND game_window = start_game(640, 360, POINT{300, 300});
  ASSERT_NE(game_window, nullptr);
  // An ordinary window, as the game is.
  SetWindowPos(game_window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Win32Host host;
  auto local = std::make_shared<Win32SheetWindow>("overlay-local", RECT{320, 340, 520, 540});
  auto opponent = std::make_shared<Win32SheetWindow>("overlay-opponent", RECT{700, 340, 900, 540});
  host.add(local);
  host.add(opponent);
  const uint64_t game = native(game_window);
  ShowWindow(local->hwnd(), SW_SHOWNOACTIVATE);

  // The game in front: both sheets topmost, the hidden one too, so that it
  // stands there when shown; the hidden one stays hidden.
  KeeperState state;
  keep_overlays_topmost_tick(host, state, true, game);
  EXPECT_TRUE(topmost(local->hwnd()));
  EXPECT_TRUE(topmost(opponent->hwnd()));
  EXPECT_FALSE(IsWindowVisible(opponent->hwnd()));
  EXPECT_EQ(GetWindow(local->hwnd(), GW_OWNER), nullptr);

  // Another program comes in front of the game: the sheets leave the band
  // and stand directly above the game, under that program (looked at once
  // more on the next tick, as windows of other programs come and go).
  WindowOnItsThread other(L"QuillmarkTestOtherProgram", WS_POPUP, 0, RECT{280, 280, 1000, 700});
  ShowWindow(other.get(), SW_SHOWNOACTIVATE);
  SetWindowPos(other.get(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  keep_overlays_topmost_tick(host, state, false, game);
  EXPECT_TRUE(state.restack_due[0]);
  keep_overlays_topmost_tick(host, state, false, game);
  EXPECT_FALSE(state.restack_due[0]) << "looked at once more, not on every tick";
  EXPECT_FALSE(topmost(local->hwnd()));
  EXPECT_FALSE(topmost(opponent->hwnd()));
  const int game_at = stacking_index(game_window);
  const int other_at = stacking_index(other.get());
  EXPECT_LT(stacking_index(local->hwnd()), game_at);
  EXPECT_GT(stacking_index(local->hwnd()), other_at) << "the sheet covers the program in front";
  EXPECT_EQ(GetWindow(local->hwnd(), GW_OWNER), nullptr);

  // A sheet shown now, while the other program is in front, goes directly
  // above the game as well.
  ShowWindow(opponent->hwnd(), SW_SHOWNOACTIVATE);
  SetWindowPos(opponent->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  keep_overlays_topmost_tick(host, state, false, game);
  keep_overlays_topmost_tick(host, state, false, game);
  EXPECT_GT(stacking_index(opponent->hwnd()), stacking_index(other.get()));
  EXPECT_LT(stacking_index(opponent->hwnd()), stacking_index(game_window));
  EXPECT_EQ(GetWindow(opponent->hwnd(), GW_OWNER), nullptr);

  // The game back in front: topmost again, over the other program.
  keep_overlays_topmost_tick(host, state, true, game);
  EXPECT_TRUE(topmost(local->hwnd()));
  EXPECT_TRUE(topmost(opponent->hwnd()));
  EXPECT_LT(stacking_index(local->hwnd()), stacking_index(other.get()));
}

}  // namespace
}  // namespace qm::overlay
