// Processes, windows, window shapes and the mutex against the real system
// calls: a copy of the test window program stands in for the game.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "common/file_time.h"
#include "gamewindow/game_exe.h"
#include "gamewindow/game_window.h"
#include "platform/game_window.h"
#include "platform/overlay_zorder.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "platform/window_region.h"
#include "platform/win32/test_window_support.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

using test_win32::GameProcess;

NativeWindow native(HWND window) { return static_cast<NativeWindow>(reinterpret_cast<uintptr_t>(window)); }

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
  GameProcess game(dir.path(), L"CorvaneTCG.exe", L"UnityWndClass", 320, 200);
  ASSERT_TRUE(game.started());
  ASSERT_NE(game.wait_for_window(), nullptr);

  bool found = false;
  for (const ProcessInfo& p : list_processes()) {
    if (p.pid != game.pid()) continue;
    found = true;
    EXPECT_EQ(p.exe_name, "CorvaneTCG.exe");
    EXPECT_EQ(p.image_path.filename(), std::filesystem::path(L"CorvaneTCG.exe"));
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
}

TEST(GameWindowWin32, FoundByClassWithItsClientRectAndClosedOnRequest) {
  test::TempDir dir;
  test::ScopedEnv no_override("QUILLMARK_GAME_EXE");
  GameProcess game(dir.path(), L"CorvaneTCG.exe", L"UnityWndClass", 640, 360);
  GameProcess other(dir.path(), L"Other.exe", L"UnityWndClass", 800, 600);  // wrong image name
  ASSERT_TRUE(game.started() && other.started());
  const HWND window = game.wait_for_window();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(other.wait_for_window(), nullptr);

  const GameWindowSystem& system = game_window_system();
  const auto info = system.window_info(native(window));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_name, "UnityWndClass");
  EXPECT_EQ(info->pid, game.pid());
  EXPECT_TRUE(info->visible);
  EXPECT_FALSE(info->minimised);
  EXPECT_FALSE(info->tool_window);
  const auto image = system.process_image_path(game.pid());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->filename(), std::filesystem::path(L"CorvaneTCG.exe"));

  const GameWindow found = find_game_window();
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.hwnd, native(window));
  EXPECT_EQ(found.width, 640);
  EXPECT_EQ(found.height, 360);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(found.x, origin.x);
  EXPECT_EQ(found.y, origin.y);
  EXPECT_GT(found.work_width, 0);
  EXPECT_GT(found.work_height, 0);

  // Another class is not the game; with an override the class no longer counts.
  {
    test::ScopedEnv other_name("QUILLMARK_GAME_EXE", "Other.exe");
    const GameWindow overridden = find_game_window();
    ASSERT_TRUE(overridden.found);
    EXPECT_EQ(overridden.width, 800);
  }

  const auto match = find_game_hwnd();
  ASSERT_TRUE(match);
  EXPECT_EQ(match->pid, game.pid());
  EXPECT_TRUE(system.request_close(native(window)));
  EXPECT_TRUE(game.wait_for_exit(5000)) << "WM_CLOSE did not end the window's program";
  EXPECT_FALSE(find_game_window().found);
}

// A window of this test's own thread, for the shape and order calls.
class OwnWindow {
 public:
  OwnWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillmarkTestSheet";
    RegisterClassW(&window_class);
    m_window = CreateWindowExW(0, L"QuillmarkTestSheet", L"sheet", WS_POPUP, 10, 10, 200, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnWindow() {
    if (m_window != nullptr) DestroyWindow(m_window);
  }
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

TEST(WindowShapesWin32, RectanglesHoleAndPolygonBecomeTheWindowRegion) {
  OwnWindow sheet;
  ASSERT_NE(sheet.get(), nullptr);
  const NativeWindow w = native(sheet.get());
  // A frame around a hole: the input shape decides the one Windows region.
  const std::vector<RegionRect> frame{{0, 0, 200, 20}, {0, 80, 200, 20}, {0, 20, 20, 60}, {180, 20, 20, 60}};
  ASSERT_TRUE(set_window_shapes(w, std::nullopt, frame));
  EXPECT_TRUE(region_contains(sheet.get(), 5, 5));
  EXPECT_FALSE(region_contains(sheet.get(), 100, 50)) << "the hole takes the mouse";
  const auto box = region_box(sheet.get());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->right, 200);
  EXPECT_EQ(box->bottom, 100);

  // No shape: the whole window again.
  ASSERT_TRUE(set_window_shapes(w, std::nullopt, std::nullopt));
  EXPECT_FALSE(region_box(sheet.get()).has_value());

  ASSERT_TRUE(set_window_polygon(w, {{0, 0}, {100, 0}, {0, 100}}));
  EXPECT_TRUE(region_contains(sheet.get(), 10, 10));
  EXPECT_FALSE(region_contains(sheet.get(), 90, 90));
  EXPECT_FALSE(set_window_polygon(w, {{0, 0}, {1, 1}}));
  EXPECT_FALSE(set_window_shapes(0, std::nullopt, std::nullopt));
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
