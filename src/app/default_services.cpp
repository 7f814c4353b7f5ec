#include <thread>

#include "app/app_config.h"
#include "app/fatal.h"
#include "app/startup_services.h"
#include "app/window_lifecycle.h"
#include "common/env.h"
#include "platform/known_folders.h"
#include "app/setup_run.h"
#include "autostart/autostart_commands.h"
#include "sessions/sessions_root.h"
#include "sessions/tracking_prefs.h"
#include "setup/game_dir.h"
#include "setup/probes.h"
#include "shell/page_store.h"
#include "tray/tray.h"
#include "app/basic_commands.h"
#include "app/match_commands.h"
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

// The plugin counts as present when a game folder is found and its installed
// plugin names a version.
bool plugin_present() {
  const GameDirResolution game = resolve_game_dir();
  return game.dir && installed_plugin_version(*game.dir).has_value();
}

// The body of a setup run started from the program. The full setup (loader,
// configuration, first launch, plugin copy) is not part of this build: the
// run checks what it can and reports that.
void setup_worker(AppHandle app) {
  Status outcome = ok();
  if (!plugin_payload_dir()) {
    outcome = make_error("The plugin files are missing next to the executable (plugin\\).");
  } else {
    outcome = make_error("This build cannot run the plugin setup yet.");
  }
  finish_setup_run(app, outcome);
  tray::spawn_tray_refresh(app);
}

std::string app_icon_png() {
  const shell::PageStore store(shell::embedded_pages());
  return store.lookup("/assets/app-icon-rokO7uuC.png").value_or("");
}

tray::TrayServices tray_services() {
  tray::TrayServices t;
  t.icon_png = app_icon_png();
  t.plugin_present = plugin_present;
  t.setup_run = [](AppHandle app) { return setup_run(app, setup_worker); };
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
  s.run_setup_cli = [](const Args&) -> std::optional<int> { return std::nullopt; };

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
  s.auto_setup_enabled = [] { return switch_not_off(env_text("QUILLMARK_AUTO_SETUP")); };
  s.auto_setup_worker = [](AppHandle) {};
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
  s.spawn = [](std::function<void()> work) { spawn_detached(std::move(work)); };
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
}

}  // namespace qm
