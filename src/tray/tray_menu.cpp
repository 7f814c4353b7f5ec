#include "tray/tray_menu.h"

namespace qm::tray {

std::vector<MenuItem> build_tray_menu(bool advanced, bool overlays_forced,
                                      std::optional<bool> plugin_present) {
  std::vector<MenuItem> items;
  if (advanced) {
    items.push_back({"main-window", "Main", ItemKind::plain, false});
    items.push_back({"toggle-overlay", "Overlay", ItemKind::check, overlays_forced});
  }
  items.push_back({"settings-window", "Settings\u2026", ItemKind::plain, false});
  if (plugin_present.has_value() && !*plugin_present) {
    items.push_back({"setup-window", "Install plugin", ItemKind::plain, false});
  }
  items.push_back({"reset-overlay-size", "Reset overlay size", ItemKind::plain, false});
  items.push_back({"", "", ItemKind::separator, false});
  items.push_back({"quit", "Quit", ItemKind::plain, false});
  return items;
}

std::string tray_tooltip(const std::string& version) { return "Quillmark v" + version; }

void handle_tray_menu_event(const std::string& id, const TrayActions& actions) {
  if (id == "quit") {
    actions.quit();
  } else if (id == "main-window") {
    actions.open_main_window();
  } else if (id == "setup-window") {
    actions.open_install_window();
    (void)actions.setup_run();  // a run already going is simply shown
  } else if (id == "toggle-overlay") {
    actions.toggle_overlays();
  } else if (id == "settings-window") {
    actions.open_settings_window();
  } else if (id == "reset-overlay-size") {
    actions.reset_overlay_layout();
  }
}

void handle_tray_icon_event(const IconEvent& event, const TrayActions& actions) {
  if (event.kind == IconEvent::Kind::click && event.button == MouseButton::left &&
      event.state == ButtonState::up) {
    actions.open_settings_window();
  }
}

bool PluginRefresh::store(uint64_t refresh, bool present) {
  return m_part.with([&](TrayPlugin& part) {
    if (refresh < part.refresh) return false;  // a later refresh has answered already
    const std::optional<bool> old = part.present;
    part.present = present;
    part.refresh = refresh;
    return !old.has_value() || *old != present;
  });
}

}  // namespace qm::tray
