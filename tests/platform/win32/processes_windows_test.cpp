// Processes, windows, window shapes and the mutex against the real system
// calls: a copy of the test window program stands in for the game.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/file_time.h"
#include "common/path_text.h"
#include "gamewindow/game_exe.h"
#include "gamewindow/game_window.h"
#include "platform/game_window.h"
#include "platform/overlay_zorder.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "platform/window_region.h"
#include "platform/win32/plain_window.h"
#include "platform/win32/test_window_support.h"
#include "platform/win32/window_handles.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

using test_win32::GameProcess;

using win32::native;

TEST(NamedMutexWin32, SecondCreateSeesTheNameTakenUntilClosed) {
  NamedMutex first = NamedMutex::create("Local\\QuillmarkTestMutex");
  ASSERT_EQ(first.outcome(), MutexOutcome::created);
  EXPECT_EQ(NamedMutex::create("Local\\QuillmarkTestMutex").outcome(), MutexOutcome::already_exists);
  // A moved mutex keeps holding the name; the moved-from one releases nothing.
  NamedMutex moved = std::move(first);
  first.close();
  EXPECT_EQ(NamedMutex::create("Local\\QuillmarkTestMutex").outcome(), MutexOutcome::already_exists);
  moved.close();
  EXPECT_EQ(NamedMutex::create("Local\\QuillmarkTestMutex").outcome(), MutexOutcome::created);
  // A name with a backslash in the wrong place is no mutex name at all.
  EXPECT_EQ(NamedMutex::create("NoSuchNamespace\\x").outcome(), MutexOutcome::unavailable);
}

TEST(ProcessesWin32, ListFindsTheGameByImageNameWithItsStartTime) {
  test::TempDir dir;
  const uint64_t before = now_unix_ms();
  // A name of this test's own, so that no other test's game is found.
  const std::wstring name = test_win32::unique_game_name();
  test::ScopedEnv own_game("QUILLMARK_GAME_EXE", path_raw_text(std::filesystem::path(name)));
  GameProcess game(dir.path(), name, L"UnityWndClass", 320, 200);
  ASSERT_TRUE(game.started());
  ASSERT_NE(game.wait_for_window(), nullptr);

  bool found = false;
  for (const ProcessInfo& p : list_processes()) {
    if (p.pid != game.pid()) continue;
    found = true;
    EXPECT_EQ(p.exe_name, path_raw_text(std::filesystem::path(name)));
    EXPECT_EQ(p.image_path.filename(), std::filesystem::path(name));
    ASSERT_TRUE(p.start_ms.has_value());
    EXPECT_GE(*p.start_ms + 2000, before);
    EXPECT_LE(*p.start_ms, now_unix_ms() + 1000);
    EXPECT_EQ(process_start_ms(p.pid), p.start_ms);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(find_game_process().found);

  // Ended but still held by a handle: no longer a running process.
  TerminateProcess(game.handle(), 0);
  ASSERT_TRUE(game.wait_for_exit(5000));
  EXPECT_FALSE(process_start_ms(game.pid()).has_value());
  for (const ProcessInfo& p : list_processes()) EXPECT_NE(p.pid, game.pid());
  EXPECT_FALSE(find_game_process().found);
}

// A window of this test's own thread, for the shape and order calls.
class OwnWindow {
 public:
  explicit OwnWindow(DWORD style = WS_POPUP)
      : m_window(test_win32::make_plain_window(L"QuillmarkTestSheet", style, 0, RECT{10, 10, 210, 110})) {}
  ~OwnWindow() {
    if (m_window != nullptr) DestroyWindow(m_window);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND get() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

// The window's region as its bounding box, or nothing when it has none.
std::optional<RECT> region_box(HWND window) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetWindowRgn(window, region);
  std::optional<RECT> out;
  if (kind != ERROR) {
    RECT box{};
    GetRgnBox(region, &box);
    out = box;
  }
  DeleteObject(region);
  return out;
}

bool region_contains(HWND window, int x, int y) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  const bool inside = GetWindowRgn(window, region) != ERROR && PtInRegion(region, x, y);
  DeleteObject(region);
  return inside;
}

// The sheet's answer to a hit test at a client point.
LRESULT hit_at(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
}

// A frame of 20 pixels around a hole of a 200 x 100 window.
const std::vector<RegionRect> kFrame{{0, 0, 200, 20}, {0, 80, 200, 20}, {0, 20, 20, 60}, {180, 20, 20, 60}};

TEST(WindowShapesWin32, TheDrawnShapeIsTheRegionAndTheInputShapeTheHitTest) {
  OwnWindow sheet;
  ASSERT_NE(sheet.get(), nullptr);
  const NativeWindow w = native(sheet.get());
  struct Case {
    WindowShape bounding;
    WindowShape input;
    bool drawn_in_hole;
    LRESULT hole_hit;
    const char* what;
  };
  const Case cases[] = {
      {std::nullopt, kFrame, true, HTTRANSPARENT, "drawn whole while clicks pass through the gap"},
      {kFrame, kFrame, false, HTTRANSPARENT, "the gap cut out of both"},
      {kFrame, std::nullopt, false, HTCLIENT, "cut out, the rest takes the mouse"},
      {std::nullopt, std::nullopt, true, HTCLIENT, "the whole window again"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_window_shapes(w, c.bounding, c.input)) << c.what;
    const auto box = region_box(sheet.get());
    EXPECT_EQ(box.has_value(), c.bounding.has_value()) << c.what;
    if (c.bounding) {
      EXPECT_TRUE(region_contains(sheet.get(), 5, 5)) << c.what;
      EXPECT_EQ(region_contains(sheet.get(), 100, 50), c.drawn_in_hole) << c.what;
      EXPECT_EQ(box->right, 200);
      EXPECT_EQ(box->bottom, 100);
    }
    EXPECT_EQ(hit_at(sheet.get(), 5, 5), HTCLIENT) << c.what;
    if (c.drawn_in_hole) {
      EXPECT_EQ(hit_at(sheet.get(), 100, 50), c.hole_hit) << c.what;
    }
  }

  ASSERT_TRUE(set_window_polygon(w, {{0, 0}, {100, 0}, {0, 100}}));
  EXPECT_TRUE(region_contains(sheet.get(), 10, 10));
  EXPECT_FALSE(region_contains(sheet.get(), 90, 90));
  EXPECT_FALSE(set_window_polygon(w, {{0, 0}, {1, 1}}));
  EXPECT_FALSE(set_window_shapes(0, std::nullopt, std::nullopt));
}

TEST(WindowShapesWin32, SizingBordersKeepTheirAnswerOverAnEmptyInputShape) {
  OwnWindow sheet(WS_POPUP | WS_THICKFRAME);
  ASSERT_NE(sheet.get(), nullptr);
  ASSERT_TRUE(set_window_shapes(native(sheet.get()), std::nullopt, std::vector<RegionRect>{}));
  RECT outer{};
  GetWindowRect(sheet.get(), &outer);
  const LRESULT border = SendMessageW(sheet.get(), WM_NCHITTEST, 0, MAKELPARAM(outer.left + 1, outer.top + 40));
  EXPECT_EQ(border, HTLEFT) << "the left border stays a border";
  EXPECT_EQ(hit_at(sheet.get(), 50, 30), HTTRANSPARENT) << "the client area lets every click through";
}

TEST(WindowShapesWin32, TheHitTestIsInstalledFromAnotherThread) {
  test_win32::WindowOnItsThread sheet(L"QuillmarkTestThreadSheet", WS_POPUP, 0, RECT{10, 10, 210, 110});
  ASSERT_NE(sheet.get(), nullptr);
  ASSERT_TRUE(set_window_shapes(native(sheet.get()), std::nullopt, kFrame));
  EXPECT_EQ(hit_at(sheet.get(), 100, 50), HTTRANSPARENT);
  EXPECT_NE(hit_at(sheet.get(), 5, 5), HTTRANSPARENT);
  // Set again: the one subclass answers with the new shape.
  ASSERT_TRUE(set_window_shapes(native(sheet.get()), std::nullopt, std::vector<RegionRect>{{0, 0, 200, 100}}));
  EXPECT_NE(hit_at(sheet.get(), 100, 50), HTTRANSPARENT);
}

bool eventually(const std::function<bool()>& check, int limit_ms = 10000) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

// The timer messages each watched window's thread took from its queue.
struct TimerCount {
  HWND window = nullptr;
  std::atomic<int> ticks{0};
};
TimerCount g_timer_counts[2];

LRESULT CALLBACK count_timers(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    for (TimerCount& c : g_timer_counts) {
      if (message->message == WM_TIMER && message->hwnd == c.window) ++c.ticks;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A sheet covered by its view's window watches the pointer only while it is
// shown: a hidden one (most of the time, for the sheets) costs no timer.
TEST(WindowShapesWin32, ThePointerIsWatchedOnlyWhileTheSheetIsShown) {
  test_win32::WindowOnItsThread shown(L"QuillmarkTestWatchedSheet", WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE,
                                      RECT{300, 300, 500, 400});
  test_win32::WindowOnItsThread hidden(L"QuillmarkTestWatchedSheet", WS_POPUP, WS_EX_NOACTIVATE,
                                       RECT{600, 300, 800, 400});
  ASSERT_NE(shown.get(), nullptr);
  ASSERT_NE(hidden.get(), nullptr);
  test_win32::CoveringChild shown_view(shown.get());
  test_win32::CoveringChild hidden_view(hidden.get());
  g_timer_counts[0].window = shown.get();
  g_timer_counts[1].window = hidden.get();
  HHOOK hooks[2] = {
      SetWindowsHookExW(WH_GETMESSAGE, &count_timers, nullptr, GetWindowThreadProcessId(shown.get(), nullptr)),
      SetWindowsHookExW(WH_GETMESSAGE, &count_timers, nullptr, GetWindowThreadProcessId(hidden.get(), nullptr))};
  ASSERT_NE(hooks[0], nullptr);
  ASSERT_NE(hooks[1], nullptr);

  ASSERT_TRUE(set_window_shapes(native(shown.get()), std::nullopt, kFrame));
  ASSERT_TRUE(set_window_shapes(native(hidden.get()), std::nullopt, kFrame));
  // While the shown sheet's watch ticks, the hidden one's does not.
  EXPECT_TRUE(eventually([] { return g_timer_counts[0].ticks.load() >= 5; }));
  EXPECT_EQ(g_timer_counts[1].ticks.load(), 0);

  // Shown, it watches; hidden again, it stops.
  ShowWindow(hidden.get(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(eventually([] { return g_timer_counts[1].ticks.load() >= 3; }));
  ShowWindow(hidden.get(), SW_HIDE);
  const int at_hide = g_timer_counts[1].ticks.load();
  const int shown_at_hide = g_timer_counts[0].ticks.load();
  EXPECT_TRUE(eventually([&] { return g_timer_counts[0].ticks.load() >= shown_at_hide + 5; }));
  EXPECT_LE(g_timer_counts[1].ticks.load(), at_hide + 1) << "one tick may have been on its way";

  for (HHOOK hook : hooks) UnhookWindowsHookEx(hook);
  for (TimerCount& c : g_timer_counts) c.window = nullptr;
}

TEST(OverlayOrderWin32, TheSheetIsOwnedByTheGameUntilReleased) {
  OwnWindow sheet;
  OwnWindow game;
  ASSERT_NE(sheet.get(), nullptr);
  ASSERT_NE(game.get(), nullptr);
  set_window_owner(native(sheet.get()), native(game.get()));
  EXPECT_EQ(GetWindow(sheet.get(), GW_OWNER), game.get());
  set_window_owner(native(sheet.get()), 0);
  EXPECT_EQ(GetWindow(sheet.get(), GW_OWNER), nullptr);
  set_window_owner(0, native(game.get()));  // no window: nothing happens
}

TEST(OverlayOrderWin32, KeepAboveAndRestackOverTheGame) {
  OwnWindow sheet;
  OwnWindow game;
  ASSERT_NE(sheet.get(), nullptr);
  ASSERT_NE(game.get(), nullptr);
  EXPECT_FALSE(window_shown(native(sheet.get())));
  ShowWindow(sheet.get(), SW_SHOWNOACTIVATE);
  ShowWindow(game.get(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(window_shown(native(sheet.get())));

  set_window_kept_above(native(sheet.get()), true);
  EXPECT_TRUE(window_kept_above(native(sheet.get())));
  set_window_kept_above(native(sheet.get()), false);
  EXPECT_FALSE(window_kept_above(native(sheet.get())));

  SetWindowPos(game.get(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  restack_just_above(native(sheet.get()), native(game.get()));
  EXPECT_EQ(GetWindow(game.get(), GW_HWNDPREV), sheet.get()) << "the sheet stands just above the game";
  // Nothing was moved or sized.
  RECT rect{};
  GetWindowRect(sheet.get(), &rect);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right - rect.left, 200);
}

TEST(ThreadsWin32, LargeStackThreadRunsAndIsJoined) {
  size_t used = 0;
  ASSERT_TRUE(run_on_thread_and_wait("quillmark-config", 8 * 1024 * 1024, [&] {
    volatile char big[4 * 1024 * 1024];  // more than the default 1 MiB stack holds
    big[0] = 1;
    big[sizeof(big) - 1] = 2;
    used = sizeof(big);
  }));
  EXPECT_EQ(used, 4u * 1024 * 1024);
}

}  // namespace
}  // namespace qm::platform
