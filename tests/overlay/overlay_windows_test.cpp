// Building the sheets and the badge through the shell's window calls.

#include "overlay/overlay_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "shell/headless_shell.h"

namespace qm::overlay {
namespace {

class BuildingShell : public shell::HeadlessShell {
 public:
  std::map<std::string, shell::WindowOptions> built;
  std::set<std::string> failing;
  std::vector<std::string> log;
  std::optional<shell::Monitor> primary;

  Status create_window(const std::string& label, const shell::WindowOptions& options) override {
    log.push_back("create " + label);
    if (failing.count(label) != 0) return make_error("The window could not be built.");
    built[label] = options;
    return ok();
  }
  bool has_window(const std::string& label) const override { return built.count(label) != 0; }
  Status show(const std::string& label) override { return record("show " + label); }
  Status set_inner_size(const std::string& label, shell::Size s) override {
    return record(label + " size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  Status set_outer_position(const std::string& label, shell::Position p) override {
    return record(label + " pos " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  Status set_decorations(const std::string& label, bool on) override {
    return record(label + " decorations " + (on ? "on" : "off"));
  }
  Status set_skip_taskbar(const std::string& label, bool on) override {
    return record(label + " skip-taskbar " + (on ? "on" : "off"));
  }
  Result<shell::Monitor> primary_monitor() const override {
    if (!primary) return shell::no_windows_error();
    return *primary;
  }
  Result<shell::Monitor> current_monitor(const std::string&) const override {
    return shell::no_windows_error();
  }
  Result<uint64_t> native_handle(const std::string&) const override { return uint64_t{42}; }

 private:
  Status record(std::string line) {
    log.push_back(std::move(line));
    return ok();
  }
};

class TestHost : public ShellOverlayHost {
 public:
  using ShellOverlayHost::ShellOverlayHost;
  bool set_polygon(platform::NativeWindow, const std::vector<platform::RegionPoint>&) override {
    ++polygons;
    return true;
  }
  OverlayPrefsStore& prefs() override { return store; }
  SheetRegistry& sheets() override { return registry; }
  OverlayPrefsStore store;
  SheetRegistry registry;
  int polygons = 0;
};

GameWindow game(int32_t x, int32_t y, int32_t height) {
  GameWindow g;
  g.found = true;
  g.x = x;
  g.y = y;
  g.width = height * 16 / 9;
  g.height = height;
  g.hwnd = 5;
  return g;
}

TEST(OverlayWindows, SheetsAndBadgeAreBuiltHiddenUnfocusableAtTheirSizes) {
  BuildingShell shell;
  shell.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.5};
  TestHost host(shell);
  create_match_overlays(host, "0.2.78", GameWindow{});
  create_minimal_overlay(host, "0.2.78", GameWindow{});
  ASSERT_EQ(shell.built.size(), 3u);
  // No game window: base height 1040 gives the 569 x 192 strip, asked in
  // logical pixels of the 1.5 monitor.
  const shell::WindowOptions& local = shell.built.at("overlay-local");
  EXPECT_EQ(local.title, "Quillmark v0.2.78 \xE2\x80\x94 You");
  EXPECT_EQ(shell.built.at("overlay-opponent").title, "Quillmark v0.2.78 \xE2\x80\x94 Opponent");
  EXPECT_EQ(local.page, "index.html");
  EXPECT_DOUBLE_EQ(local.inner_size.width, 569 / 1.5);
  EXPECT_DOUBLE_EQ(local.inner_size.height, 192 / 1.5);
  ASSERT_TRUE(local.min_inner_size);
  EXPECT_DOUBLE_EQ(local.min_inner_size->width, 100);
  for (const auto& [label, o] : shell.built) {
    EXPECT_FALSE(o.visible) << label;
    EXPECT_FALSE(o.focusable) << label;
    EXPECT_FALSE(o.decorations) << label;
    EXPECT_FALSE(o.shadow) << label;
    EXPECT_TRUE(o.transparent) << label;
    EXPECT_TRUE(o.skip_taskbar) << label;
    ASSERT_TRUE(o.background) << label;
    EXPECT_EQ(o.background->alpha, 0) << label;
  }
  const shell::WindowOptions& badge = shell.built.at("overlay-minimal");
  EXPECT_EQ(badge.title, "Quillmark v0.2.78 - Home");
  EXPECT_EQ(badge.page, "minimal.html");
  EXPECT_FALSE(badge.resizable);
  EXPECT_TRUE(local.resizable);
  // The badge: 283 x 58 at 0, 0, shaped, never shown here.
  EXPECT_NE(std::find(shell.log.begin(), shell.log.end(), "overlay-minimal size 283x58"), shell.log.end());
  EXPECT_NE(std::find(shell.log.begin(), shell.log.end(), "overlay-minimal pos 0,0"), shell.log.end());
  EXPECT_EQ(std::count_if(shell.log.begin(), shell.log.end(),
                          [](const std::string& l) { return l.rfind("show", 0) == 0; }),
            0);
  EXPECT_EQ(host.polygons, 1);

  // Everything present: nothing is built, sized or moved again.
  shell.log.clear();
  create_match_overlays(host, "0.2.78", game(0, 0, 1080));
  create_minimal_overlay(host, "0.2.78", game(0, 0, 1080));
  EXPECT_TRUE(shell.log.empty());
}

TEST(OverlayWindows, FailedBuildLeavesTheWindowMissingAndIsBuiltOnTheNextCall) {
  BuildingShell shell;
  TestHost host(shell);
  shell.failing = {"overlay-opponent"};
  create_match_overlays(host, "0.2.78", game(0, 0, 1080));
  EXPECT_TRUE(shell.has_window("overlay-local"));
  EXPECT_FALSE(shell.has_window("overlay-opponent"));
  // Game client height 1080: the 590 x 199 strip.
  EXPECT_DOUBLE_EQ(shell.built.at("overlay-local").inner_size.width, 590);
  EXPECT_DOUBLE_EQ(shell.built.at("overlay-local").inner_size.height, 199);
  shell.failing.clear();
  shell.log.clear();
  create_match_overlays(host, "0.2.78", game(0, 0, 1080));
  EXPECT_EQ(shell.log.front(), "create overlay-opponent");
  EXPECT_TRUE(shell.has_window("overlay-opponent"));
}

// The follow loop asks for a missing window twice a second: a window that
// cannot be made is reported once, not on every tick, until it was made.
TEST(OverlayWindows, AWindowThatCannotBeMadeIsReportedOnce) {
  BuildingShell shell;
  TestHost host(shell);
  shell.failing = {"overlay-opponent", "overlay-minimal"};
  testing::internal::CaptureStderr();
  for (int tick = 0; tick < 3; ++tick) {
    create_match_overlays(host, "0.2.78", game(0, 0, 1080));
    create_minimal_overlay(host, "0.2.78", game(0, 0, 1080));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay] could not create overlay-opponent: The window could not be built.\n"
            "[overlay] could not create overlay-minimal: The window could not be built.\n");
  // Made once, then missing and failing again: a new failure.
  shell.failing = {"overlay-minimal"};
  create_match_overlays(host, "0.2.78", game(0, 0, 1080));
  shell.built.erase("overlay-opponent");
  shell.failing = {"overlay-opponent", "overlay-minimal"};
  testing::internal::CaptureStderr();
  create_match_overlays(host, "0.2.78", game(0, 0, 1080));
  create_minimal_overlay(host, "0.2.78", game(0, 0, 1080));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay] could not create overlay-opponent: The window could not be built.\n");
}

TEST(OverlayWindows, BadgeIsSizedOnceAndPlacedEveryTime) {
  BuildingShell shell;
  TestHost host(shell);
  std::optional<SheetSize> last;
  place_minimal_overlay(host, game(10, 20, 540), last, true);  // no badge yet
  EXPECT_FALSE(last);
  create_minimal_overlay(host, "0.2.78", game(10, 20, 540));
  shell.log.clear();
  host.polygons = 0;
  place_minimal_overlay(host, game(10, 20, 540), last, true);
  place_minimal_overlay(host, game(10, 20, 540), last, false);
  EXPECT_EQ(shell.log, (std::vector<std::string>{"overlay-minimal size 142x29",
                                                 "overlay-minimal pos 10,56", "show overlay-minimal",
                                                 "overlay-minimal pos 10,56"}));
  EXPECT_EQ(host.polygons, 1);
  EXPECT_EQ(last, (SheetSize{142, 29}));
  // No game window: neither moved nor shown.
  shell.log.clear();
  place_minimal_overlay(host, GameWindow{}, last, true);
  EXPECT_TRUE(shell.log.empty());
}

}  // namespace
}  // namespace qm::overlay
