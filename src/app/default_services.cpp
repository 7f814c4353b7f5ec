#include <thread>

#include "app/app_config.h"
#include "app/fatal.h"
#include "app/startup_services.h"
#include "app/window_lifecycle.h"
#include "common/env.h"
#include "platform/known_folders.h"

namespace qm {

StartupServices default_startup_services() {
  StartupServices s;
  s.run_update_cli = [](const Args&) -> std::optional<int> { return std::nullopt; };
  s.run_setup_cli = [](const Args&) -> std::optional<int> { return std::nullopt; };

  s.resolve_sessions_root = []() -> OptionalPath {
    if (auto value = path_override(env_text("QUILLMARK_SESSIONS_ROOT"))) return OptionalPath(*value);
    if (auto data = platform::data_folder()) return *data / "sessions";
    return std::nullopt;
  };
  s.sessions_root_override = []() -> OptionalPath {
    if (auto value = path_override(env_text("QUILLMARK_SESSIONS_ROOT"))) return OptionalPath(*value);
    return std::nullopt;
  };
  s.data_folder = [] { return platform::data_folder(); };
  s.load_overlay_prefs = [](const OptionalPath&) {};
  s.init_tracking_prefs_path = [](const OptionalPath&) {};
  s.init_api_prefs_path = [](const OptionalPath&) {};

  s.token_check_worker = [] {};
  s.upload_worker = [](AppHandle) {};
  s.allow_card_art_dir = [](AppHandle, const std::filesystem::path&) {};
  s.ensure_sessions_watch = [](AppHandle, AppState&, const OptionalPath&) {};
  s.create_tray = [](AppHandle) -> Status { return ok(); };
  s.auto_setup_enabled = [] { return switch_not_off(env_text("QUILLMARK_AUTO_SETUP")); };
  s.auto_setup_worker = [](AppHandle) {};
  s.start_update_worker = [](AppHandle) {};

  s.open_settings_window = [](AppHandle app) { open_settings_window(app); };
  s.open_install_window = [](AppHandle app) { open_install_window(app); };
  s.start_overlay_threads = [](AppHandle) {};

  s.env_present = [](const char* name) { return env_present(name); };
  s.build_config = []() -> Status {
    Result<AppConfig> config = build_app_config(platform::local_app_data());
    if (!config) return config.error();
    return ok();
  };
  s.spawn = [](std::function<void()> work) { spawn_detached(std::move(work)); };
  return s;
}

}  // namespace qm
