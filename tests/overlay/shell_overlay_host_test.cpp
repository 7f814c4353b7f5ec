// The overlay's window operations carried out through the shell's window calls.

#include "overlay/shell_overlay_host.h"

#include <gtest/gtest.h>

#include <map>

#include "overlay/layout.h"
#include "overlay/sheet_controls.h"
#include "shell/headless_shell.h"

namespace qm::overlay {
namespace {

// A shell whose windows are records: sizes apply at once, with a 2-pixel frame.
class RecordingShell : public shell::HeadlessShell {
 public:
  struct Win {
    shell::Size inner;
    shell::Position pos;
    std::optional<shell::Size> min;
    bool resizable = true;
  };
  std::map<std::string, Win> windows;
  std::vector<std::string> log;
  std::optional<shell::Monitor> primary;

  bool has_window(const std::string& label) const override { return windows.count(label) != 0; }
  Status set_inner_size(const std::string& label, shell::Size size) override {
    log.push_back(label + " size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    windows[label].inner = size;
    return ok();
  }
  Status set_min_inner_size(const std::string& label, std::optional<shell::Size> size) override {
    log.push_back(label + " min " + (size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none"));
    windows[label].min = size;
    return ok();
  }
  Status set_outer_position(const std::string& label, shell::Position p) override {
    log.push_back(label + " pos " + std::to_string(p.x) + "," + std::to_string(p.y));
    windows[label].pos = p;
    return ok();
  }
  Status set_resizable(const std::string& label, bool on) override {
    log.push_back(label + " resizable " + (on ? "on" : "off"));
    windows[label].resizable = on;
    return ok();
  }
  Result<shell::Size> inner_size(const std::string& label) const override {
    return windows.at(label).inner;
  }
  Result<shell::Size> outer_size(const std::string& label) const override {
    const auto s = windows.at(label).inner;
    return shell::Size{s.width + 2, s.height + 2};
  }
  Result<shell::Size> frame_size(const std::string&) const override { return shell::Size{2, 2}; }
  Result<shell::Position> outer_position(const std::string& label) const override {
    return windows.at(label).pos;
  }
  Result<shell::Monitor> primary_monitor() const override {
    if (!primary) return shell::no_windows_error();
    return *primary;
  }
  Result<shell::Monitor> current_monitor(const std::string&) const override {
    return shell::no_windows_error();
  }
  Result<uint64_t> native_handle(const std::string&) const override { return uint64_t{42}; }
};

class TestHost : public ShellOverlayHost {
 public:
  using ShellOverlayHost::ShellOverlayHost;
  GameWindow game_window() override { return GameWindow{}; }
  void run_in_background(std::function<void()> work) override { work(); }
  bool set_shapes(platform::NativeWindow, const platform::WindowShape&,
                  const platform::WindowShape&) override {
    return true;
  }
  OverlayPrefsStore& prefs() override { return store; }
  SheetRegistry& sheets() override { return registry; }
  OverlayPrefsStore store;
  SheetRegistry registry;
};

TEST(ShellOverlayHost, LayoutAndCollapseThroughTheShell) {
  RecordingShell shell;
  shell.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  shell.windows["overlay-opponent"] = {{100, 100}, {0, 0}, std::nullopt, true};
  auto host = std::make_shared<TestHost>(shell);
  apply_overlay_layout(*host);
  // No game window: the fallback work area's height (1040) gives 569 x 192,
  // placed at the right edge by the outer width.
  EXPECT_EQ(shell.windows["overlay-opponent"].inner, (shell::Size{569, 192}));
  EXPECT_EQ(shell.windows["overlay-opponent"].pos, (shell::Position{1920 - 571, 0}));
  EXPECT_EQ(shell.windows["overlay-opponent"].min, (shell::Size{373, 126}));
  EXPECT_EQ(shell.emitted().back().first, "overlay-layout");
  EXPECT_EQ(shell.emitted().back().second, "null");

  auto sheet = host->window("overlay-opponent");
  ASSERT_TRUE(sheet);
  collapse_overlay(*host, *sheet, true, 1.0);
  // The minimum size is lifted so that the square can be smaller.
  EXPECT_FALSE(shell.windows["overlay-opponent"].min);
  EXPECT_EQ(shell.windows["overlay-opponent"].inner, (shell::Size{28, 28}));
  EXPECT_EQ(shell.windows["overlay-opponent"].pos, (shell::Position{1920 - 30, 0}));
  collapse_overlay(*host, *sheet, false, 1.0);
  EXPECT_EQ(shell.windows["overlay-opponent"].min, (shell::Size{373, 126}));
  EXPECT_EQ(shell.windows["overlay-opponent"].inner, (shell::Size{569, 192}));
  EXPECT_EQ(shell.windows["overlay-opponent"].pos, (shell::Position{1920 - 571, 0}));
  EXPECT_FALSE(host->window("overlay-local"));
  EXPECT_EQ(host->primary_monitor(), (MonitorArea{0, 0, 1920, 1040, 1.0}));
  EXPECT_FALSE(host->window_monitor("overlay-opponent"));
}

}  // namespace
}  // namespace qm::overlay
