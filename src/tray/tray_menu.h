#pragma once
// The tray icon's menu as a model of its own, its click handlers, and the
// refresh that follows the plugin's presence. The icon itself is the shell's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app_state.h"
#include "common/result.h"

namespace qm::tray {

enum class ItemKind { plain, check, separator };

struct MenuItem {
  std::string id;  // empty for the separator
  std::string text;
  ItemKind kind = ItemKind::plain;
  bool checked = false;

  bool operator==(const MenuItem&) const = default;
};

inline constexpr const char* kTrayId = "main";

// The menu in its fixed order: Main and Overlay with --advanced, Settings…,
// Install plugin while the plugin is known to be absent, Reset overlay size,
// a separator, Quit.
std::vector<MenuItem> build_tray_menu(bool advanced, bool overlays_forced,
                                      std::optional<bool> plugin_present);

// "Quillmark v0.2.78".
std::string tray_tooltip(const std::string& version);

// What the menu's items do; each is filled by the program.
struct TrayActions {
  std::function<void()> quit;
  std::function<void()> open_main_window;
  std::function<void()> open_install_window;
  std::function<Status()> setup_run;
  std::function<void()> open_settings_window;
  std::function<void()> reset_overlay_layout;
  std::function<void()> toggle_overlays;  // flips the switch and rebuilds the menu
};

void handle_tray_menu_event(const std::string& id, const TrayActions& actions);

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };
struct IconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

// A release of the left button opens the settings window; nothing else acts.
void handle_tray_icon_event(const IconEvent& event, const TrayActions& actions);

// The plugin-state refresh. `begin` numbers a refresh when it starts reading
// files; `store` keeps its answer unless a later-started refresh has already
// stored one, and tells whether the menu must be rebuilt (the answer was not
// known yet, or changed).
class PluginRefresh {
 public:
  explicit PluginRefresh(Guarded<TrayPlugin>& part) : m_part(part) {}

  uint64_t begin() { return ++m_next; }
  bool store(uint64_t refresh, bool present);

 private:
  Guarded<TrayPlugin>& m_part;
  std::atomic<uint64_t> m_next{0};
};

}  // namespace qm::tray
