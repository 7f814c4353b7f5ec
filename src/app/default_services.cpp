#include <thread>

#include "app/app_config.h"
#include "app_core/fatal.h"
#include "app/startup_services.h"
#include "app/window_lifecycle.h"
#include "common/env.h"
#include "platform/known_folders.h"
#include "app_core/setup_run.h"
#include "autostart/autostart_commands.h"
#include "sessions/sessions_root.h"
#include "sessions/tracking_prefs.h"
#include "setup/game_dir.h"
#include "setup/auto_setup.h"
#include "setup/probes.h"
#include "setup/setup_cli.h"
#include "setup/setup_workers.h"
#include "shell/page_store.h"
#include "tray/tray.h"
#include "app/basic_commands.h"
#include "live/match_commands.h"
#include "overlay/follow_loop.h"
#include "overlay/layout.h"
#include "overlay/overlay_commands.h"
#include "overlay/shell_overlay_host.h"
#include "overlay_prefs/overlay_prefs.h"
#include "shell/command_table.h"
#include "account/account_commands.h"
#include "account/api_prefs.h"
#include "upload/upload_worker.h"
#include "update/update_commands.h"

namespace qm {

namespace {

// The overlay subsystem's view of the shell, shared by the overlay commands,
// the tray's reset item and the overlay threads.
std::shared_ptr<overlay::OverlayHost>& overlay_host() {
  static std::shared_ptr<overlay::OverlayHost> host;
  return host;
}

// The setup's machine and hooks, shared by its commands, the tray and the
// automatic install.
// The program's own: the machine, the tray refresh, the install window.
std::shared_ptr<const SetupAppServices> default_setup_app_services() {
  auto s = std::make_shared<SetupAppServices>();
  s->platform = default_setup_platform();
  s->refresh_tray = [](AppHandle app) { tray::spawn_tray_refresh(app); };
  s->open_install_window = [](AppHandle app) { open_install_window(app); };
  s->append_log = [](const std::string& line) { append_setup_log(line); };
  return s;
}

const std::shared_ptr<const SetupAppServices>& setup_services() {
  static const std::shared_ptr<const SetupAppServices> services = default_setup_app_services();
  return services;
}

// The plugin counts as present when a game folder is found and its installed
// plugin names a version.
bool plugin_present() {
  const GameDirResolution game = resolve_game_dir();
  return game.dir && installed_plugin_version(*game.dir).has_value();
}

std::string app_icon_png() {
  const shell::PageStore store(shell::embedded_pages());
  return store.lookup("/assets/app-icon-rokO7uuC.png").value_or("");
}

tray::TrayServices tray_services() {
  tray::TrayServices t;
  t.icon_png = app_icon_png();
  t.plugin_present = plugin_present;
  t.setup_run = [](AppHandle app) { return start_setup_run(app, setup_services()); };
  t.open_main_window = [](AppHandle app) { open_main_window(app); };
  t.open_settings_window = [](AppHandle app) { open_settings_window(app); };
  t.open_install_window = [](AppHandle app) { open_install_window(app); };
  t.reset_overlay_layout = [](AppHandle) {
    if (overlay_host()) overlay::reset_overlay_layout(overlay_host());
  };
  return t;
}

}  // namespace

StartupServices default_startup_services() {
  StartupServices s;
  s.run_update_cli = [](const Args& args) { return update::run_update_cli(args); };
  s.run_setup_cli = [](const Args& args) {
    return run_setup_cli(args, default_setup_cli_services());
  };

  s.resolve_sessions_root = [] { return resolve_sessions_root(); };
  s.sessions_root_override = [] { return sessions_root_override(); };
  s.data_folder = [] { return platform::data_folder(); };
  s.load_overlay_prefs = [](const OptionalPath& data) { load_overlay_prefs(data); };
  s.init_tracking_prefs_path = [](const OptionalPath& data) { init_tracking_prefs_path(data); };
  s.init_api_prefs_path = [](const OptionalPath& data) { account::init_api_prefs_path(data); };

  s.token_check_worker = [] { account::token_check_worker(); };
  s.upload_worker = [](AppHandle app) { upload::upload_worker(app); };
  s.allow_card_art_dir = [](AppHandle app, const std::filesystem::path& root) {
    allow_card_art_dir(app, root);
  };
  s.ensure_sessions_watch = [](AppHandle app, AppState& state, const OptionalPath& root) {
    ensure_sessions_watch(app, state, root);
  };
  s.create_tray = [](AppHandle app) -> Status { return tray::create_tray(app, tray_services()); };
  s.auto_setup_enabled = [] { return auto_setup_enabled(); };
  s.auto_setup_worker = [](AppHandle app) { auto_setup_worker(app, *setup_services()); };
  s.start_update_worker = [](AppHandle app) { update::start_update_worker(app); };

  s.open_settings_window = [](AppHandle app) { open_settings_window(app); };
  s.open_install_window = [](AppHandle app) { open_install_window(app); };
  s.start_overlay_threads = [](AppHandle app) {
    auto host = std::dynamic_pointer_cast<overlay::ShellOverlayHost>(overlay_host());
    if (!host) return;
    overlay::FollowInputs inputs;
    inputs.version = app.version();
    inputs.live = [app]() -> overlay::LiveReading {
      if (!app.has_state()) return {};
      const StoredLiveFlags flags = app.state().live_flags.get();
      return overlay::LiveReading{flags.live, flags.screen};
    };
    inputs.forced = [] { return overlays_forced(); };
    overlay::start_overlay_threads(host, std::move(inputs));
  };

  s.env_present = [](const char* name) { return env_present(name); };
  s.build_config = []() -> Status {
    Result<AppConfig> config = build_app_config(platform::local_app_data());
    if (!config) return config.error();
    return ok();
  };
  s.spawn = [](const std::string& name, std::function<void()> work) {
    run_on_worker(name, std::move(work));
  };
  return s;
}

void register_companion(shell::CommandTable& table, const AppHandle& app) {
  overlay_host() = std::make_shared<overlay::ShellOverlayHost>(app.shell());
  register_basic_commands(table, app);
  register_match_commands(table, app);
  autostart::register_autostart_commands(table, autostart::system_startup_ops());
  overlay::register_overlay_commands(table, overlay_host());
  account::register_account_commands(table);
  update::register_update_commands(table, app);
  register_setup_commands(table, app, setup_services());
}

}  // namespace qm
