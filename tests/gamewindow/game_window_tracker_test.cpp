#include "gamewindow/game_window_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "gamewindow/fake_window_system.h"

namespace qm {
namespace {

using platform::NativeWindow;
using platform::ScreenRect;
using platform::WindowChanges;
using test::FakeSystem;
using test::game;

const std::vector<std::string> kNames{"CorvaneTCG.exe"};
const std::optional<std::string> kFilter = std::string("UnityWndClass");

// Hands out the changes a test reports, and notes the watched windows (a
// window newly watched is reported once, as a real watch does).
class FakeWatch : public platform::WindowWatch {
 public:
  explicit FakeWatch(FakeSystem& system) : m_system(system) {}
  WindowChanges next;
  std::vector<NativeWindow> watched;

  const platform::GameWindowSystem& system() const override { return m_system; }
  void watch_windows(const std::vector<NativeWindow>& windows) override {
    for (NativeWindow w : windows) {
      if (std::find(watched.begin(), watched.end(), w) == watched.end()) next.changed.push_back(w);
    }
    watched = windows;
  }
  bool wait(std::chrono::milliseconds) override { return next.any(); }
  WindowChanges take_changes() override { return std::exchange(next, WindowChanges{}); }

 private:
  FakeSystem& m_system;
};

struct TrackerFixture : ::testing::Test {
  FakeSystem sys;
  FakeWatch watch{sys};
  GameWindowTracker tracker{watch};

  void SetUp() override {
    sys.images = {{1, "/g/CorvaneTCG.exe"}, {2, "/g/CorvaneTCG.exe"}, {3, "/usr/bin/xterm"}};
    sys.add(10, game(1, {100, 100, 1280, 720}));
    sys.add(20, game(3, {0, 0, 800, 600}));
    auto viewer = game(3, {0, 0, 800, 600});
    viewer.info.class_name = "Quillmark";
    sys.add(30, viewer);
  }
  // A tick as the follow thread takes it.
  GameWindow tick() {
    tracker.refresh();
    return tracker.game_window(kNames, kFilter);
  }
  // Ticks until the watch has taken in what it was asked to watch.
  GameWindow settle() {
    GameWindow g = tick();
    while (watch.next.any()) g = tick();
    return g;
  }
};

TEST_F(TrackerFixture, AnswersAsTheSearchDoesAndReadsNothingWhenNothingChanged) {
  EXPECT_EQ(settle(), find_game_window(sys, kNames, kFilter));
  EXPECT_TRUE(settle().found);
  // Only the game's own windows are watched.
  EXPECT_EQ(watch.watched, (std::vector<NativeWindow>{10}));
  const int before = sys.readings;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tick().hwnd, 10u);
  EXPECT_EQ(sys.readings, before);
  // A change the window system did not report is not seen: what was read is kept.
  sys.windows[10].client = ScreenRect{5, 5, 1280, 720};
  EXPECT_EQ(tick().x, 100);
}

TEST_F(TrackerFixture, ReportedChangesGiveTheSearchsAnswer) {
  settle();
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"moved", [&] {
         sys.windows[10].client = ScreenRect{250, 180, 1280, 720};
         watch.next.changed = {10};
       }},
      {"minimised", [&] {
         sys.windows[10].info.minimised = true;
         watch.next.changed = {10};
       }},
      {"restored", [&] {
         sys.windows[10].info.minimised = false;
         watch.next.changed = {10};
       }},
      {"work area", [&] {
         sys.windows[10].work = ScreenRect{0, 30, 1920, 1010};
         watch.next.work_area = true;
       }},
      {"a larger game window", [&] {
         sys.order.insert(sys.order.begin(), 40);
         sys.windows[40] = game(2, {0, 0, 1920, 1080});
         watch.next.window_list = true;
       }},
      {"the larger one closed", [&] {
         sys.order.erase(sys.order.begin());
         sys.windows.erase(40);
         watch.next.gone = {40};
         watch.next.window_list = true;
       }},
      {"the game closed", [&] {
         sys.order.erase(sys.order.begin());
         sys.windows.erase(10);
         watch.next.gone = {10};
         watch.next.window_list = true;
       }},
      {"started again under the same window id, another process", [&] {
         sys.order.insert(sys.order.begin(), 10);
         sys.windows[10] = game(2, {0, 0, 1024, 768});
         watch.next.window_list = true;
       }},
      {"a window that names its process late", [&] {
         auto late = game(0, {0, 0, 1920, 1080});
         sys.order.push_back(50);
         sys.windows[50] = late;
         watch.next.window_list = true;
       }},
      {"its process named", [&] {
         sys.windows[50].info.pid = 1;
         sys.images[1] = "/g/CorvaneTCG.exe";
         watch.next.changed = {50};
       }},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(settle(), find_game_window(sys, kNames, kFilter)) << step.what;
  }
  EXPECT_EQ(settle().hwnd, 50u);
}

TEST_F(TrackerFixture, OtherNamesAndAWatchWithoutWordReadAfresh) {
  settle();
  // Another executable name (the override) makes another window the game.
  EXPECT_EQ(tracker.game_window({"xterm"}, std::nullopt).hwnd, 20u);
  EXPECT_EQ(tracker.game_window(kNames, kFilter).hwnd, 10u);
  // A watch that can tell nothing reports everything: every tick reads afresh.
  int before = sys.readings;
  watch.next.everything = true;
  tick();
  EXPECT_GT(sys.readings, before);
  before = sys.readings;
  watch.next.everything = true;
  tick();
  EXPECT_GT(sys.readings, before);
}

TEST_F(TrackerFixture, InFrontIsAskedAgainOnlyWhenTheActiveWindowChanged) {
  sys.front = 20;
  tracker.refresh();
  EXPECT_FALSE(tracker.game_in_front(kNames, kFilter));
  sys.front = 10;
  const int before = sys.readings;
  tracker.refresh();
  EXPECT_FALSE(tracker.game_in_front(kNames, kFilter));  // not reported yet
  EXPECT_EQ(sys.readings, before);
  watch.next.front = true;
  tracker.refresh();
  EXPECT_TRUE(tracker.game_in_front(kNames, kFilter));
  // Other names are asked afresh.
  EXPECT_FALSE(tracker.game_in_front({"xterm"}, std::nullopt));
}

}  // namespace
}  // namespace qm
