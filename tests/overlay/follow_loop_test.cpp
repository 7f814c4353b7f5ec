#include "overlay/follow_loop.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qm::overlay {
namespace {

GameWindow game_at(int32_t x, int32_t y, uint64_t hwnd = 7) {
  GameWindow g;
  g.found = true;
  g.x = x;
  g.y = y;
  g.width = 1280;
  g.height = 720;
  g.work_width = 1600;
  g.work_height = 1000;
  g.hwnd = hwnd;
  return g;
}

TEST(OverlayWants, Table) {
  struct Case {
    bool found, forced, live;
    uint8_t screen;
    bool sheets, badge;
  };
  const std::vector<Case> cases = {
      {false, false, false, 0, false, false},  // no game, nothing
      {false, false, true, 3, false, false},   // live needs a game window
      {false, true, false, 0, true, false},    // forced without a game: sheets only
      {true, true, false, 1, true, false},     // forced hides the badge
      {true, false, true, 3, true, false},     // live match
      {true, false, true, 1, true, false},
      {true, false, false, 0, false, true},    // no reading yet: badge
      {true, false, false, 1, false, true},    // home
      {true, false, false, 2, false, false},   // other screen
      {true, false, false, 3, false, false},   // battle without a live match
  };
  for (const Case& c : cases) {
    const OverlayWants w = overlay_wants(c.found, c.forced, LiveReading{c.live, c.screen});
    EXPECT_EQ(w, (OverlayWants{c.sheets, c.badge}))
        << c.found << c.forced << c.live << int(c.screen);
  }
}

TEST(GeometryChanged, CountsFirstSightMovesAndForgetsWhenNotWanted) {
  GameWindow last;
  EXPECT_TRUE(geometry_changed(last, game_at(10, 10), true));
  EXPECT_FALSE(geometry_changed(last, game_at(10, 10), true));
  EXPECT_TRUE(geometry_changed(last, game_at(11, 10), true));
  GameWindow other = game_at(11, 10);
  other.work_height = 900;
  EXPECT_TRUE(geometry_changed(last, other, true));
  EXPECT_TRUE(geometry_changed(last, game_at(11, 10, 9), true));  // another window
  // Not wanted, or no window: no change, and the next sight counts again.
  EXPECT_FALSE(geometry_changed(last, game_at(11, 10, 9), false));
  EXPECT_TRUE(geometry_changed(last, game_at(11, 10, 9), true));
  EXPECT_FALSE(geometry_changed(last, GameWindow{}, true));
  EXPECT_TRUE(geometry_changed(last, game_at(11, 10, 9), true));
}

// Records the loop's window operations; creation of a label can be made to fail.
class RecordingOps : public OverlayWindowOps {
 public:
  std::set<std::string> existing;
  std::set<std::string> failing;
  std::set<std::string> visible;
  std::vector<std::string> log;

  bool exists(std::string_view label) override { return existing.count(std::string(label)) > 0; }
  void show(std::string_view label) override {
    log.push_back("show " + std::string(label));
    visible.insert(std::string(label));
  }
  void hide(std::string_view label) override {
    log.push_back("hide " + std::string(label));
    visible.erase(std::string(label));
  }
  void create_sheets(const GameWindow&) override {
    for (auto l : {kLocalLabel, kOpponentLabel}) make(std::string(l));
  }
  void create_badge(const GameWindow&) override { make(std::string(kBadgeLabel)); }
  void layout_sheets(const GameWindow& g) override {
    log.push_back("layout " + std::to_string(g.x));
  }
  // Whether the sheets are found in place, for the looks after a layout.
  bool in_place = true;
  int place_checks = 0;
  bool sheets_in_place(const GameWindow&) override {
    ++place_checks;
    return in_place;
  }
  void place_badge(const GameWindow& g, std::optional<SheetSize>& last, bool show_it) override {
    last = badge_size(g);
    log.push_back(std::string("place") + (show_it ? "+show" : ""));
    if (show_it) visible.insert(std::string(kBadgeLabel));
  }

 private:
  void make(const std::string& label) {
    if (existing.count(label) > 0) return;
    log.push_back("create " + label);
    if (failing.count(label) == 0) existing.insert(label);
  }
};

const std::string kLocal(kLocalLabel);
const std::string kOpponent(kOpponentLabel);
const std::string kBadge(kBadgeLabel);

TEST(FollowTick, LiveMatchShowsSheetsFollowsMovesAndHidesWhenGone) {
  RecordingOps ops;
  FollowState state;
  const LiveReading live{true, 3};
  follow_tick(state, ops, game_at(100, 50), live, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"create " + kLocal, "create " + kOpponent,
                                               "layout 100", "show " + kLocal,
                                               "show " + kOpponent, "layout 100"}));
  EXPECT_TRUE(state.sheets_shown());
  ops.log.clear();
  follow_tick(state, ops, game_at(100, 50), live, false);
  EXPECT_TRUE(ops.log.empty());  // unchanged: no layout
  follow_tick(state, ops, game_at(300, 50), live, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"layout 300"}));
  ops.log.clear();
  follow_tick(state, ops, GameWindow{}, live, false);  // minimised
  EXPECT_EQ(ops.log, (std::vector<std::string>{"hide " + kLocal, "hide " + kOpponent}));
  EXPECT_FALSE(state.sheets_shown());
  ops.log.clear();
  follow_tick(state, ops, game_at(300, 50), live, false);  // back, laid out afresh
  EXPECT_EQ(ops.log, (std::vector<std::string>{"layout 300", "show " + kLocal,
                                               "show " + kOpponent, "layout 300"}));
}

TEST(FollowTick, BadgeOnHomeScreenFollowsAndHidesWhenMatchGoesLive) {
  RecordingOps ops;
  FollowState state;
  follow_tick(state, ops, game_at(0, 0), LiveReading{false, 1}, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"create " + kBadge, "place+show"}));
  ops.log.clear();
  follow_tick(state, ops, game_at(5, 0), LiveReading{false, 0}, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"place"}));
  ops.log.clear();
  follow_tick(state, ops, game_at(5, 0), LiveReading{true, 3}, false);
  EXPECT_FALSE(state.badge_shown);
  EXPECT_EQ(ops.visible, (std::set<std::string>{kLocal, kOpponent}));
}

TEST(FollowTick, WindowThatCouldNotBeCreatedIsCreatedAgainWhileWanted) {
  RecordingOps ops;
  ops.failing = {kOpponent, kBadge};
  FollowState state;
  follow_tick(state, ops, game_at(0, 0), LiveReading{false, 1}, false);
  EXPECT_FALSE(state.badge_shown);  // no window: not counted as shown
  follow_tick(state, ops, game_at(0, 0), LiveReading{true, 3}, false);
  EXPECT_FALSE(state.sheets_shown());
  EXPECT_EQ(ops.visible, (std::set<std::string>{kLocal}));

  ops.failing.clear();
  ops.log.clear();
  follow_tick(state, ops, game_at(0, 0), LiveReading{true, 3}, false);
  EXPECT_TRUE(state.sheets_shown());
  EXPECT_EQ(ops.log[0], "create " + kOpponent);
  EXPECT_EQ(ops.visible, (std::set<std::string>{kLocal, kOpponent}));

  follow_tick(state, ops, game_at(0, 0), LiveReading{false, 1}, false);
  EXPECT_TRUE(state.badge_shown);
  EXPECT_EQ(ops.visible, (std::set<std::string>{kBadge}));
}

// One sheet shown while the other's window cannot be built: it is not laid
// out again on every tick, and it hides when the match ends.
TEST(FollowTick, HalfShownSheetsHideWhenTheMatchEnds) {
  RecordingOps ops;
  ops.failing = {kOpponent};
  FollowState state;
  follow_tick(state, ops, game_at(0, 0), LiveReading{true, 3}, false);
  EXPECT_EQ(ops.visible, (std::set<std::string>{kLocal}));
  ops.log.clear();
  follow_tick(state, ops, game_at(0, 0), LiveReading{true, 3}, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"create " + kOpponent}));
  follow_tick(state, ops, game_at(0, 0), LiveReading{false, 2}, false);
  EXPECT_TRUE(ops.visible.empty());
  EXPECT_FALSE(state.sheet_shown[0]);
}

TEST(FollowTick, ForcedShowsSheetsWithoutGameAndLaysThemOutWhenGameAppears) {
  RecordingOps ops;
  FollowState state;
  follow_tick(state, ops, GameWindow{}, LiveReading{}, true);
  EXPECT_TRUE(state.sheets_shown());
  EXPECT_FALSE(state.badge_shown);
  ops.log.clear();
  follow_tick(state, ops, GameWindow{}, LiveReading{}, true);
  EXPECT_TRUE(ops.log.empty());
  follow_tick(state, ops, game_at(40, 0), LiveReading{}, true);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"layout 40"}));
}

TEST(FollowTick, SheetFoundOutOfPlaceAfterALayoutIsLaidOutAgainUntilInPlace) {
  RecordingOps ops;
  FollowState state;
  const LiveReading live{true, 3};
  follow_tick(state, ops, game_at(10, 0), live, false);  // shown and laid out
  follow_tick(state, ops, game_at(30, 0), live, false);  // the game moved
  // The window system took the requests in out of order: twice the sheets
  // are found elsewhere and laid out again, then they stand in place and are
  // only looked at, until the ticks after the layout are over.
  ops.log.clear();
  ops.in_place = false;
  follow_tick(state, ops, game_at(30, 0), live, false);
  follow_tick(state, ops, game_at(30, 0), live, false);
  ops.in_place = true;
  for (int i = 0; i < 2 * kSettleTicks; ++i) follow_tick(state, ops, game_at(30, 0), live, false);
  EXPECT_EQ(ops.log, (std::vector<std::string>{"layout 30", "layout 30"}));
  EXPECT_EQ(ops.place_checks, kSettleTicks);
  // A sheet that never comes into place is laid out again a bounded number
  // of times after each layout.
  follow_tick(state, ops, game_at(50, 0), live, false);
  ops.in_place = false;
  ops.log.clear();
  for (int i = 0; i < 3 * kSettleTicks; ++i) follow_tick(state, ops, game_at(50, 0), live, false);
  EXPECT_EQ(ops.log.size(), static_cast<size_t>(kSettleTicks));
}

// A sheet that another program moves away some time after a layout, once it
// was found in place, is put back on the next tick, whenever in the ticks
// after the layout that happens; once they are over, nothing is looked at.
TEST(FollowTick, SheetMovedAwayAfterALayoutIsPutBackOnTheNextTick) {
  const LiveReading live{true, 3};
  for (int moved_at = 1; moved_at < kSettleTicks; ++moved_at) {
    SCOPED_TRACE(moved_at);
    RecordingOps ops;
    FollowState state;
    follow_tick(state, ops, game_at(10, 0), live, false);  // shown and laid out
    ops.log.clear();
    for (int tick = 1; tick <= kSettleTicks + 3; ++tick) {
      // Away from the tick it is moved until a layout puts it back.
      if (tick == moved_at) ops.in_place = false;
      const size_t layouts = ops.log.size();
      follow_tick(state, ops, game_at(10, 0), live, false);
      if (ops.log.size() > layouts) ops.in_place = true;
    }
    EXPECT_EQ(ops.log, std::vector<std::string>{"layout 10"});
    EXPECT_EQ(ops.place_checks, kSettleTicks);
  }
}

TEST(KeeperTickDue, OnlyWhenSomethingChangedOrIsStillToDo) {
  KeeperState state;
  const platform::WindowChanges none;
  EXPECT_TRUE(keeper_tick_due(state, none, false, 0));  // the first tick
  state.checked = true;
  state.game = 7;
  for (auto& h : state.handle) h = 100;
  EXPECT_FALSE(keeper_tick_due(state, none, false, 7));
  EXPECT_TRUE(keeper_tick_due(state, none, true, 7));   // the game came to the front
  EXPECT_TRUE(keeper_tick_due(state, none, false, 9));  // another game window
  platform::WindowChanges stacking;
  stacking.window_list = true;
  EXPECT_TRUE(keeper_tick_due(state, stacking, false, 7));
  platform::WindowChanges shown;
  shown.changed = {100};
  EXPECT_TRUE(keeper_tick_due(state, shown, false, 7));
  state.restack_due[1] = true;
  EXPECT_TRUE(keeper_tick_due(state, none, false, 7));
  state.restack_due[1] = false;
  state.handle[2] = 0;  // the badge not known yet: looked for when the window list moves
  EXPECT_FALSE(keeper_tick_due(state, none, false, 7));
  EXPECT_TRUE(keeper_tick_due(state, stacking, false, 7));
  // Without a game the window in front does not matter.
  platform::WindowChanges front;
  front.front = true;
  EXPECT_TRUE(keeper_tick_due(state, front, false, 7));
  state.game = 0;
  EXPECT_FALSE(keeper_tick_due(state, front, false, 0));
  EXPECT_TRUE(keeper_tick_due(state, stacking, false, 0));
}

TEST(KeeperIdleWait, OnlyWithoutAGameAndWithNothingLeftToDo) {
  using std::chrono::milliseconds;
  KeeperState state;
  const platform::WindowChanges none;
  EXPECT_EQ(keeper_idle_wait(state, none, 0), milliseconds{0});  // before the first tick
  state.checked = true;
  EXPECT_EQ(keeper_idle_wait(state, none, 0), kKeeperIdleWait);
  EXPECT_EQ(keeper_idle_wait(state, none, 7), milliseconds{0});  // a game to keep above
  platform::WindowChanges blind;
  blind.everything = true;  // no word of changes comes: the rhythm alone
  EXPECT_EQ(keeper_idle_wait(state, blind, 0), milliseconds{0});
  state.restack_due[2] = true;
  EXPECT_EQ(keeper_idle_wait(state, none, 0), milliseconds{0});
}

}  // namespace
}  // namespace qm::overlay
