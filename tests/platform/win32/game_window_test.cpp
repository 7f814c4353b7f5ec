// The game window under its default name and class, against a copy of the
// test window program. These tests take the desktop's game name in turn
// (CTest's lock "game-window"), so no other test's game is found instead.

#include <gtest/gtest.h>

#include <windows.h>

#include "common/path_text.h"
#include "gamewindow/game_exe.h"
#include "gamewindow/game_window.h"
#include "platform/game_window.h"
#include "platform/win32/test_window_support.h"
#include "platform/win32/window_handles.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

using test_win32::GameProcess;

using win32::native;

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

TEST(GameWindowWin32, TheLargestShownWindowWinsAndAMinimisedOneIsNotFoundButItsProcessIs) {
  test::TempDir dir;
  const std::wstring name = test_win32::unique_game_name();
  test::ScopedEnv own_game("QUILLMARK_GAME_EXE", path_raw_text(std::filesystem::path(name)));
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  GameProcess small(dir.path() / "a", name, L"UnityWndClass", 320, 200);
  GameProcess large(dir.path() / "b", name, L"UnityWndClass", 640, 360, POINT{500, 300});
  ASSERT_TRUE(small.started() && large.started());
  const HWND small_window = small.wait_for_window();
  const HWND large_window = large.wait_for_window();
  ASSERT_TRUE(small_window != nullptr && large_window != nullptr);

  GameWindow found = find_game_window();
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.hwnd, native(large_window));
  EXPECT_EQ(found.width, 640);

  ShowWindow(large_window, SW_MINIMIZE);
  found = find_game_window();
  ASSERT_TRUE(found.found) << "the shown one is found instead";
  EXPECT_EQ(found.hwnd, native(small_window));
  ShowWindow(small_window, SW_MINIMIZE);
  EXPECT_FALSE(find_game_window().found);
  EXPECT_TRUE(find_game_process().found);
  EXPECT_TRUE(find_game_hwnd().has_value());
}

}  // namespace
}  // namespace qm::platform
