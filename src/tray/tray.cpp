#include "tray/tray.h"

#include <memory>
#include <mutex>

#include "app_core/fatal.h"
#include "common/log.h"

namespace qm::tray {
namespace {

struct TrayRuntime {
  TrayServices services;
  std::unique_ptr<PluginRefresh> refresh;
};

std::mutex g_runtime_lock;
std::shared_ptr<TrayRuntime> g_runtime;

std::shared_ptr<TrayRuntime> runtime() {
  std::lock_guard<std::mutex> guard(g_runtime_lock);
  return g_runtime;
}

std::vector<shell::TrayMenuItem> to_shell_menu(const std::vector<MenuItem>& items) {
  std::vector<shell::TrayMenuItem> out;
  out.reserve(items.size());
  for (const MenuItem& item : items) {
    shell::TrayMenuItem entry;
    entry.id = item.id;
    entry.text = item.text;
    entry.checked = item.checked;
    switch (item.kind) {
      case ItemKind::plain:
        entry.kind = shell::TrayMenuItem::Kind::normal;
        break;
      case ItemKind::check:
        entry.kind = shell::TrayMenuItem::Kind::check;
        break;
      case ItemKind::separator:
        entry.kind = shell::TrayMenuItem::Kind::separator;
        break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<MenuItem> current_menu(const AppHandle& app) {
  const std::optional<bool> present = app.state().tray_plugin.get().present;
  return build_tray_menu(advanced_mode(), overlays_forced(), present);
}

TrayActions actions_for(const AppHandle& app, const std::shared_ptr<TrayRuntime>& rt) {
  TrayActions a;
  a.quit = [app] { app.exit(0); };
  a.open_main_window = [app, rt] { rt->services.open_main_window(app); };
  a.open_install_window = [app, rt] { rt->services.open_install_window(app); };
  a.setup_run = [app, rt] { return rt->services.setup_run(app); };
  a.open_settings_window = [app, rt] { rt->services.open_settings_window(app); };
  a.reset_overlay_layout = [app, rt] { rt->services.reset_overlay_layout(app); };
  a.toggle_overlays = [app] {
    toggle_overlays_forced();
    (void)app.post([app] { rebuild_tray_menu(app); });
  };
  return a;
}

}  // namespace

Status create_tray(const AppHandle& app, TrayServices services) {
  auto rt = std::make_shared<TrayRuntime>();
  rt->services = std::move(services);
  rt->refresh = std::make_unique<PluginRefresh>(app.state().tray_plugin);

  shell::TrayOptions options;
  options.icon_png = rt->services.icon_png;
  options.tooltip = tray_tooltip(app.version());
  options.menu = to_shell_menu(current_menu(app));
  options.on_menu = [app, rt](const std::string& id) {
    handle_tray_menu_event(id, actions_for(app, rt));
  };
  options.on_left_click = [app, rt] {
    handle_tray_icon_event({IconEvent::Kind::click, MouseButton::left, ButtonState::up},
                           actions_for(app, rt));
  };
  if (Status created = app.shell().create_tray(std::move(options)); !created) return created;
  {
    std::lock_guard<std::mutex> guard(g_runtime_lock);
    g_runtime = rt;
  }
  spawn_tray_refresh(app);
  return ok();
}

void spawn_tray_refresh(const AppHandle& app) {
  std::shared_ptr<TrayRuntime> rt = runtime();
  if (!rt) return;
  // The number is taken before the files are read, so a refresh that started
  // later always has the larger one.
  const uint64_t number = rt->refresh->begin();
  run_on_worker("qm-tray", [app, rt, number] {
    const bool present = rt->services.plugin_present();
    if (rt->refresh->store(number, present)) {
      (void)app.post([app] { rebuild_tray_menu(app); });
    }
  });
}

void rebuild_tray_menu(const AppHandle& app) {
  if (!runtime()) return;
  if (Status set = app.shell().set_tray_menu(to_shell_menu(current_menu(app))); !set) {
    log_line("tray", "could not rebuild the menu: " + set.message());
  }
}

}  // namespace qm::tray
