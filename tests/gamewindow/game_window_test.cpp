#include "gamewindow/game_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "gamewindow/fake_window_system.h"
#include "gamewindow/game_exe.h"
#include "test_support/env.h"

namespace qm {
namespace {

using platform::NativeWindow;
using platform::ScreenRect;
using platform::TopLevelInfo;
using test::FakeSystem;
using test::FakeWindow;
using test::game;

TEST(GameExe, NameTest) {
  const std::vector<std::string> def{"CorvaneTCG.exe"};
  struct Case { const char* path; bool match; };
  const Case cases[] = {
      {"C:\\Games\\Corvane\\CorvaneTCG.exe", true},
      {"C:/G/CORVANETCG.EXE", true},
      {"/opt/corvane/corvanetcg.exe", true},
      {"CorvaneTCG.exe", true},
      {"C:\\G\\CorvaneTCG.exe.bak", false},
      {"C:\\G\\CorvaneTCG.exe\\", false},
      {"", false},
      {"C:\\G\\XCorvaneTCG.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_name_matches(c.path, def), c.match) << c.path;
  // Only ASCII letters are folded.
  EXPECT_TRUE(exe_name_matches("/g/\xC3\x89t\xC3\xA9.exe", {"\xC3\x89T\xC3\xA9.EXE"}));
  EXPECT_FALSE(exe_name_matches("/g/\xC3\xA9t\xC3\xA9.exe", {"\xC3\x89t\xC3\xA9.exe"}));
}

TEST(GameExe, ClassTest) {
  const std::optional<std::string> filter = std::string(kGameWindowClass);
  EXPECT_TRUE(class_matches("UnityWndClass", filter));
  EXPECT_TRUE(class_matches("unitywndclass", filter));
  EXPECT_FALSE(class_matches("UnityWndClassX", filter));
  EXPECT_FALSE(class_matches("", filter));
  EXPECT_TRUE(class_matches("Anything", std::nullopt));
}

TEST(GameExe, OverrideAndNames) {
  EXPECT_EQ(game_exe_override_from(std::nullopt), std::nullopt);
  EXPECT_EQ(game_exe_override_from(std::string("   ")), std::nullopt);
  EXPECT_EQ(game_exe_override_from(std::string("\xFF")), std::nullopt);
  EXPECT_EQ(game_exe_override_from(std::string("  Other.exe \t")), "Other.exe");
  EXPECT_EQ(game_exe_override_from(std::string("\xE3\x80\x80Other.exe\xE3\x80\x80")), "Other.exe");
  EXPECT_EQ(game_exe_names_for(std::string("Other.exe")), std::vector<std::string>{"Other.exe"});
  EXPECT_EQ(game_exe_names_for(std::nullopt), std::vector<std::string>{"CorvaneTCG.exe"});
  EXPECT_EQ(game_class_filter_for(std::string("Other.exe")), std::nullopt);
  EXPECT_EQ(game_class_filter_for(std::nullopt), std::string("UnityWndClass"));
  // With an override the default name no longer matches; a full path never does.
  EXPECT_FALSE(exe_name_matches("C:\\G\\CorvaneTCG.exe", game_exe_names_for(std::string("Other.exe"))));
  EXPECT_FALSE(exe_name_matches("C:\\G\\Other.exe", game_exe_names_for(std::string("C:\\G\\Other.exe"))));

  // Read afresh at every call.
  test::set_env("QUILLMARK_GAME_EXE", " Else.exe ");
  EXPECT_EQ(game_exe_names(), std::vector<std::string>{"Else.exe"});
  test::unset_env("QUILLMARK_GAME_EXE");
  EXPECT_EQ(game_exe_names(), std::vector<std::string>{"CorvaneTCG.exe"});
}

TEST(GameExe, ProcessInList) {
  std::vector<platform::ProcessInfo> list(3);
  list[0].pid = 10;
  list[0].exe_name = "bash";
  list[1].pid = 20;
  list[1].exe_name = "CORVANETCG.EXE";
  list[2].pid = 30;
  list[2].exe_name = "CorvaneTCG.exe";
  EXPECT_EQ(find_game_process_in(list, {"CorvaneTCG.exe"}), (GameProcess{true, 20}));
  EXPECT_EQ(find_game_process_in(list, {"Other.exe"}), (GameProcess{false, 0}));
}

// A process table that counts snapshots; each process can end or be
// replaced by another under the same id.
struct FakeProcesses {
  std::vector<platform::ProcessInfo> running;
  int snapshots = 0;
  uint64_t now = 5000;  // the clock the kept process reads, in ms

  KeptGameProcess kept() {
    return KeptGameProcess(
        [this](const std::vector<std::string>&) {
          ++snapshots;
          return running;
        },
        [this](uint32_t pid) -> std::optional<platform::ProcessInfo> {
          for (const auto& p : running) {
            if (p.pid == pid) return p;
          }
          return std::nullopt;
        },
        [this] { return now; });
  }
};

platform::ProcessInfo process(uint32_t pid, const char* name, std::optional<uint64_t> start) {
  platform::ProcessInfo p;
  p.pid = pid;
  p.exe_name = name;
  p.start_ms = start;
  return p;
}

TEST(KeptGameProcess, OneSnapshotWhileTheGameRunsAndAFreshOneWhenItEnds) {
  const std::vector<std::string> names{"CorvaneTCG.exe"};
  FakeProcesses table;
  table.running = {process(10, "bash", 5), process(20, "CorvaneTCG.exe", 1000)};
  KeptGameProcess kept = table.kept();

  for (int i = 0; i < 3; ++i) EXPECT_EQ(kept.start_ms(names), 1000u);
  EXPECT_EQ(table.snapshots, 1);

  // The names changed (the override was set): a new search.
  EXPECT_EQ(kept.start_ms({"Other.exe"}), std::nullopt);
  EXPECT_EQ(table.snapshots, 2);
  EXPECT_EQ(kept.start_ms(names), 1000u);
  EXPECT_EQ(table.snapshots, 3);

  struct Change {
    const char* what;
    std::vector<platform::ProcessInfo> running;
    std::optional<uint64_t> expected;
  };
  const Change changes[] = {
      {"the id reused by a later game", {process(20, "CorvaneTCG.exe", 2000)}, 2000},
      {"the id reused by another program", {process(20, "bash", 2000), process(30, "CorvaneTCG.exe", 3000)}, 3000},
      {"the game ended", {process(10, "bash", 5)}, std::nullopt},
      {"a game whose start time cannot be read", {process(40, "CorvaneTCG.exe", std::nullopt)}, std::nullopt},
  };
  for (const Change& c : changes) {
    table.running = c.running;
    table.now += KeptGameProcess::kAbsentRecheckMs;
    const int before = table.snapshots;
    EXPECT_EQ(kept.start_ms(names), c.expected) << c.what;
    EXPECT_EQ(table.snapshots, before + 1) << c.what;
  }
  // Nothing was kept for a game without a start time: it is searched for
  // again once a second has passed.
  EXPECT_EQ(kept.start_ms(names), std::nullopt);
  EXPECT_EQ(table.snapshots, 7);
  table.now += KeptGameProcess::kAbsentRecheckMs;
  EXPECT_EQ(kept.start_ms(names), std::nullopt);
  EXPECT_EQ(table.snapshots, 8);
}

// Without a game, the pages' polls share one search a second, and a game
// that starts is found at the next one.
TEST(KeptGameProcess, WithoutAGameTheListIsSearchedAtMostOnceASecond) {
  const std::vector<std::string> names{"CorvaneTCG.exe"};
  FakeProcesses table;
  table.running = {process(10, "bash", 5)};
  KeptGameProcess kept = table.kept();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kept.start_ms(names), std::nullopt);
  EXPECT_EQ(table.snapshots, 1);
  table.running.push_back(process(20, "CorvaneTCG.exe", 1000));
  table.now += KeptGameProcess::kAbsentRecheckMs - 1;
  EXPECT_EQ(kept.start_ms(names), std::nullopt);
  EXPECT_EQ(table.snapshots, 1);
  table.now += 1;
  EXPECT_EQ(kept.start_ms(names), 1000u);
  EXPECT_EQ(table.snapshots, 2);
  // Other names are searched for at once.
  EXPECT_EQ(kept.start_ms({"Other.exe"}), std::nullopt);
  EXPECT_EQ(table.snapshots, 3);
}

const std::vector<std::string> kNames{"CorvaneTCG.exe"};
const std::optional<std::string> kFilter = std::string("UnityWndClass");

TEST(GameWindowSearch, LargestWinsFirstOnTies) {
  FakeSystem sys;
  sys.images = {{1, "/g/CorvaneTCG.exe"}, {2, "/g/CorvaneTCG.exe"}, {3, "/usr/bin/other"}};
  sys.add(100, game(1, {0, 0, 1280, 720}));
  sys.add(101, game(2, {10, 20, 1920, 1080}));
  sys.add(102, game(3, {0, 0, 3840, 2160}));  // not the game's process
  GameWindow found = find_game_window(sys, kNames, kFilter);
  EXPECT_EQ(found, (GameWindow{true, 10, 20, 1920, 1080, 0, 0, 1920, 1040, 101}));

  FakeSystem ties;
  ties.images = {{1, "/g/CorvaneTCG.exe"}};
  ties.add(7, game(1, {0, 0, 800, 600}));
  ties.add(8, game(1, {5, 5, 600, 800}));
  EXPECT_EQ(find_game_window(ties, kNames, kFilter).hwnd, 7u);
}

TEST(GameWindowSearch, SkipsWhatIsNotTheGame) {
  FakeSystem sys;
  sys.images = {{1, "/g/CorvaneTCG.exe"}};
  auto hidden = game(1, {0, 0, 3000, 3000});
  hidden.info.visible = false;
  auto iconic = game(1, {0, 0, 3000, 3000});
  iconic.info.minimised = true;
  auto tool = game(1, {0, 0, 3000, 3000});
  tool.info.tool_window = true;
  auto other_class = game(1, {0, 0, 3000, 3000});
  other_class.info.class_name = "GtkWindow";
  auto no_pid = game(0, {0, 0, 3000, 3000});
  auto no_image = game(9, {0, 0, 3000, 3000});
  auto empty = game(1, {0, 0, 3000, 3000});
  empty.client.reset();
  for (NativeWindow id = 1; const auto& w : std::vector<FakeWindow>{hidden, iconic, tool, other_class, no_pid, no_image, empty}) {
    sys.add(id++, w);
  }
  EXPECT_FALSE(find_game_window(sys, kNames, kFilter).found);
  // Without a class filter (an override), another class counts.
  EXPECT_EQ(find_game_window(sys, kNames, std::nullopt).hwnd, 4u);
  // The minimised and hidden windows are still found as windows to close.
  EXPECT_EQ(find_game_hwnd(sys, kNames, kFilter), (GameWindowMatch{1, 1}));
}

TEST(GameWindowSearch, EmptyWorkAreaGivesNotFoundWithoutFallingBack) {
  FakeSystem sys;
  sys.images = {{1, "/g/CorvaneTCG.exe"}};
  auto big = game(1, {0, 0, 1920, 1080});
  big.work = ScreenRect{0, 0, 0, 1040};
  sys.add(1, big);
  sys.add(2, game(1, {0, 0, 640, 480}));
  EXPECT_FALSE(find_game_window(sys, kNames, kFilter).found);
}

TEST(GameWindowSearch, Foreground) {
  FakeSystem sys;
  sys.images = {{1, "/g/CorvaneTCG.exe"}, {2, "/usr/bin/xterm"}};
  sys.add(1, game(1, {0, 0, 100, 100}));
  auto dialog = game(1, {0, 0, 100, 100});
  dialog.info.class_name = "#32770";
  sys.add(2, dialog);
  sys.add(3, game(2, {0, 0, 100, 100}));
  sys.add(4, game(77, {0, 0, 100, 100}));  // image unreadable
  EXPECT_FALSE(game_is_foreground(sys, kNames, kFilter));  // no window in front
  sys.front = 1;
  EXPECT_TRUE(game_is_foreground(sys, kNames, kFilter));
  sys.front = 2;
  EXPECT_FALSE(game_is_foreground(sys, kNames, kFilter));
  EXPECT_TRUE(game_is_foreground(sys, kNames, std::nullopt));
  sys.front = 3;
  EXPECT_FALSE(game_is_foreground(sys, kNames, kFilter));
  sys.front = 4;
  EXPECT_FALSE(game_is_foreground(sys, kNames, kFilter));
}

}  // namespace
}  // namespace qm
