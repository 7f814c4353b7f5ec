#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::tray {
namespace {

std::string ids(const std::vector<MenuItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += item.kind == ItemKind::separator ? "-" : item.id;
    if (item.kind == ItemKind::check) out += item.checked ? "[x]" : "[ ]";
  }
  return out;
}

TEST(TrayMenu, ItemsOverAdvancedPluginAndOverlaySwitch) {
  struct Row {
    bool advanced;
    bool forced;
    std::optional<bool> plugin;
    const char* expected;
  };
  const Row rows[] = {
      {false, false, std::nullopt, "settings-window,reset-overlay-size,-,quit"},
      {false, false, true, "settings-window,reset-overlay-size,-,quit"},
      {false, false, false, "settings-window,setup-window,reset-overlay-size,-,quit"},
      {true, false, std::nullopt,
       "main-window,toggle-overlay[ ],settings-window,reset-overlay-size,-,quit"},
      {true, true, false,
       "main-window,toggle-overlay[x],settings-window,setup-window,reset-overlay-size,-,quit"},
      {true, true, true, "main-window,toggle-overlay[x],settings-window,reset-overlay-size,-,quit"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ids(build_tray_menu(r.advanced, r.forced, r.plugin)), r.expected);
  }
  const auto items = build_tray_menu(true, false, false);
  EXPECT_EQ(items[2].text, "Settings\u2026");
  EXPECT_EQ(items[3].text, "Install plugin");
  EXPECT_EQ(items[4].text, "Reset overlay size");
  EXPECT_EQ(items[0].text, "Main");
  EXPECT_EQ(items[1].text, "Overlay");
  EXPECT_EQ(tray_tooltip("0.2.78"), "Quillmark v0.2.78");
}

TEST(TrayMenu, ClicksReachTheirActions) {
  std::vector<std::string> seen;
  TrayActions actions;
  actions.quit = [&] { seen.push_back("quit"); };
  actions.open_main_window = [&] { seen.push_back("main"); };
  actions.open_install_window = [&] { seen.push_back("install"); };
  actions.setup_run = [&]() -> Status {
    seen.push_back("setup_run");
    return make_error("Setup is already running.");
  };
  actions.open_settings_window = [&] { seen.push_back("settings"); };
  actions.reset_overlay_layout = [&] { seen.push_back("reset"); };
  actions.toggle_overlays = [&] { seen.push_back("toggle"); };

  for (const char* id : {"setup-window", "main-window", "toggle-overlay", "settings-window",
                         "reset-overlay-size", "nope", "quit"}) {
    handle_tray_menu_event(id, actions);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"install", "setup_run", "main", "toggle", "settings",
                                            "reset", "quit"}));

  seen.clear();
  using K = IconEvent::Kind;
  handle_tray_icon_event({K::click, MouseButton::left, ButtonState::down}, actions);
  handle_tray_icon_event({K::click, MouseButton::right, ButtonState::up}, actions);
  handle_tray_icon_event({K::double_click, MouseButton::left, ButtonState::up}, actions);
  handle_tray_icon_event({K::enter, MouseButton::left, ButtonState::up}, actions);
  handle_tray_icon_event({K::click, MouseButton::left, ButtonState::up}, actions);
  EXPECT_EQ(seen, std::vector<std::string>{"settings"});
}

TEST(TrayMenu, RefreshRebuildsOnlyOnChangeAndALateAnswerNeverWins) {
  Guarded<TrayPlugin> part;
  PluginRefresh refresh(part);
  const uint64_t first = refresh.begin();
  EXPECT_TRUE(refresh.store(first, true));  // first known: rebuild
  const uint64_t same = refresh.begin();
  EXPECT_FALSE(refresh.store(same, true));  // unchanged: no rebuild

  // Two refreshes overlap: the later-started one stores first, the earlier
  // one's stale answer must not overwrite it.
  const uint64_t early = refresh.begin();
  const uint64_t late = refresh.begin();
  EXPECT_TRUE(refresh.store(late, false));
  EXPECT_FALSE(refresh.store(early, true));
  EXPECT_EQ(part.get().present, std::optional<bool>(false));
}

}  // namespace
}  // namespace qm::tray
