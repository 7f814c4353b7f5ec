// The game-window search against real windows: Xvfb with openbox and copies
// of the fake game (run through tests/fakes/with_openbox.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "fakes/fake_game_process.h"
#include "gamewindow/game_exe.h"
#include "gamewindow/game_window.h"
#include "gamewindow/game_window_tracker.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

using test::FakeGameProcess;

bool eventually(const std::function<bool()>& check, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

struct XwininfoRect {
  int x = 0, y = 0, width = 0, height = 0;
};

XwininfoRect xwininfo(uint64_t window) {
  const std::string out = test::run_output("xwininfo -id " + std::to_string(window));
  XwininfoRect r;
  std::smatch m;
  auto field = [&](const char* label) {
    std::regex re(std::string(label) + R"(\s+(-?\d+))");
    return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
  };
  r.x = field("Absolute upper-left X:");
  r.y = field("Absolute upper-left Y:");
  r.width = field("Width:");
  r.height = field("Height:");
  return r;
}

class GameWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QUILLMARK_GAME_EXE"); }
  void TearDown() override { ::unsetenv("QUILLMARK_GAME_EXE"); }
  test::TempDir dir;
};

TEST_F(GameWindowX11, FindsTheLargestGameWindowWithItsClientRectangle) {
  QM_NEED_DISPLAY();
  FakeGameProcess small(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "640x360+700+500");
  std::filesystem::create_directory(dir.path() / "second");
  FakeGameProcess big(QM_FAKE_GAME, dir.path() / "second", "CorvaneTCG.exe", "1280x720+100+80");
  ASSERT_TRUE(small.ok() && big.ok());
  GameWindow found;
  ASSERT_TRUE(eventually([&] {
    found = find_game_window();
    return found.found && found.hwnd == big.window();
  }));
  const auto reported = xwininfo(big.window());
  EXPECT_EQ(found.x, reported.x);
  EXPECT_EQ(found.y, reported.y);
  EXPECT_EQ(found.width, 1280);
  EXPECT_EQ(found.height, 720);
  EXPECT_EQ(found.width, reported.width);
  EXPECT_EQ(found.height, reported.height);
  // The work area is the window manager's.
  const std::string area = test::run_output("xprop -root _NET_WORKAREA");
  EXPECT_NE(area.find(std::to_string(found.work_x) + ", " + std::to_string(found.work_y) + ", " +
                      std::to_string(found.work_width) + ", " + std::to_string(found.work_height)),
            std::string::npos)
      << area;
  EXPECT_GT(found.work_width, 0);

  EXPECT_TRUE(find_game_process().found);
}

TEST_F(GameWindowX11, MinimisedIsNotFoundButItsProcessAndWindowAre) {
  QM_NEED_DISPLAY();
  FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "800x600+50+50");
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(eventually([] { return find_game_window().found; }));
  ASSERT_TRUE(game.command("minimise"));
  EXPECT_TRUE(eventually([] { return !find_game_window().found; }));
  // The process list is the machine's: other game stand-ins may run beside
  // this one, so the test looks for its own among the matches.
  EXPECT_TRUE(find_game_process().found);
  bool own_found = false;
  for (const auto& p : platform::list_processes()) {
    if (p.pid == static_cast<uint32_t>(game.pid())) own_found = exe_name_matches(p.exe_name, game_exe_names());
  }
  EXPECT_TRUE(own_found);
  const auto hwnd = find_game_hwnd();
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(hwnd->window, game.window());
  EXPECT_EQ(hwnd->pid, static_cast<uint32_t>(game.pid()));
  ASSERT_TRUE(game.command("restore"));
  EXPECT_TRUE(eventually([] { return find_game_window().found; }));

  // A close request reaches the game as its close button would.
  EXPECT_TRUE(platform::game_window_system().request_close(hwnd->window));
  EXPECT_TRUE(game.wait_line("closed", 5000));
}

TEST_F(GameWindowX11, InFrontFollowsActivation) {
  QM_NEED_DISPLAY();
  FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "800x600+50+50");
  FakeGameProcess other(QM_FAKE_GAME, dir.path(), "Other.exe", "400x300+1000+100", "OtherClass");
  ASSERT_TRUE(game.ok() && other.ok());
  const auto activate = [](uint64_t w) {
    test::run_output("timeout 10 xdotool windowactivate --sync " + std::to_string(w) + " 2>&1");
  };
  activate(other.window());
  EXPECT_TRUE(eventually([] { return !game_is_foreground(); }));
  activate(game.window());
  EXPECT_TRUE(eventually([] { return game_is_foreground(); }));
  activate(other.window());
  EXPECT_TRUE(eventually([] { return !game_is_foreground(); }));
}

TEST_F(GameWindowX11, OverrideSelectsAnotherExecutable) {
  QM_NEED_DISPLAY();
  FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "1280x720+0+0");
  FakeGameProcess other(QM_FAKE_GAME, dir.path(), "Other.exe", "400x300+1000+100", "OtherClass");
  ASSERT_TRUE(game.ok() && other.ok());
  ASSERT_TRUE(eventually([&] { return find_game_window().hwnd == game.window(); }));
  ::setenv("QUILLMARK_GAME_EXE", "  other.EXE ", 1);
  // Any class counts now, and CorvaneTCG.exe no longer does.
  EXPECT_TRUE(eventually([&] { return find_game_window().hwnd == other.window(); }));
  EXPECT_TRUE(find_game_process().found);
  test::run_output("timeout 10 xdotool windowactivate --sync " + std::to_string(other.window()) + " 2>&1");
  EXPECT_TRUE(eventually([] { return game_is_foreground(); }));
  ::setenv("QUILLMARK_GAME_EXE", "/full/path/Other.exe", 1);
  EXPECT_FALSE(find_game_window().found);
}

// The tracker over a watch of its own: it follows the game by the window
// system's events, asks nothing while nothing changes, and finds a game that
// was closed and started again.
class TrackedGame : public GameWindowX11 {
 protected:
  std::unique_ptr<platform::WindowWatch> watch = platform::open_window_watch();
  GameWindowTracker tracker{*watch};

  GameWindow look() {
    tracker.refresh();
    return tracker.game_window();
  }
  // Waits for word of changes (at most `ms`) and looks until `check` holds.
  bool by_events(const std::function<bool(const GameWindow&)>& check, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (check(look())) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      watch->wait(left);
    }
  }
};

TEST_F(TrackedGame, FollowsMovesByEventsAndAsksNothingWhileNothingChanges) {
  QM_NEED_DISPLAY();
  FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "800x600+50+50");
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(by_events([&](const GameWindow& g) { return g.found && g.hwnd == game.window(); }));
  // Settled: once the watch has taken in the game window, looks cost nothing.
  while (watch->wait(std::chrono::milliseconds(300))) look();
  const uint64_t sent = watch->requests_sent();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(look().hwnd, game.window());
  EXPECT_EQ(watch->requests_sent(), sent);

  ASSERT_TRUE(game.command("move 300 200"));
  ASSERT_TRUE(by_events([&](const GameWindow& g) {
    const auto r = xwininfo(game.window());
    return g.found && g.x == r.x && g.y == r.y && r.x >= 300;
  })) << "the tracker did not follow the move";
  ASSERT_TRUE(game.command("resize 1024 640"));
  EXPECT_TRUE(by_events([](const GameWindow& g) { return g.width == 1024 && g.height == 640; }));
  ASSERT_TRUE(game.command("minimise"));
  EXPECT_TRUE(by_events([](const GameWindow& g) { return !g.found; }));
  ASSERT_TRUE(game.command("restore"));
  EXPECT_TRUE(by_events([&](const GameWindow& g) { return g.found && g.hwnd == game.window(); }));
}

TEST_F(TrackedGame, FindsTheGameAgainWhenItIsClosedAndStartedAgain) {
  QM_NEED_DISPLAY();
  uint64_t first = 0;
  {
    FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "800x600+50+50");
    ASSERT_TRUE(game.ok());
    first = game.window();
    ASSERT_TRUE(by_events([&](const GameWindow& g) { return g.hwnd == first; }));
  }
  EXPECT_TRUE(by_events([](const GameWindow& g) { return !g.found; })) << "the closed game is still found";
  FakeGameProcess again(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "640x480+200+100");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(by_events([&](const GameWindow& g) {
    return g.found && g.hwnd == again.window() && g.width == 640 && g.height == 480;
  })) << "the game started again is not found";
  // The override is read at every look.
  ::setenv("QUILLMARK_GAME_EXE", "Other.exe", 1);
  EXPECT_FALSE(look().found);
}

}  // namespace
}  // namespace qm
