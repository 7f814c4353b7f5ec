#pragma once
// What start-up needs of the other subsystems, as replaceable operations.
// `default_startup_services` wires the real ones; tests record calls instead.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app_handle.h"
#include "common/result.h"

namespace qm {

using OptionalPath = std::optional<std::filesystem::path>;
using Args = std::vector<std::string>;

struct StartupServices {
  // Command-line modes: an exit code when the mode ran, nothing otherwise.
  std::function<std::optional<int>(const Args&)> run_update_cli;
  std::function<std::optional<int>(const Args&)> run_setup_cli;

  // Sessions folder and the preference files.
  std::function<OptionalPath()> resolve_sessions_root;
  std::function<OptionalPath()> sessions_root_override;
  std::function<OptionalPath()> data_folder;
  std::function<void(const OptionalPath&)> load_overlay_prefs;
  std::function<void(const OptionalPath&)> init_tracking_prefs_path;
  std::function<void(const OptionalPath&)> init_api_prefs_path;

  // Background work.
  std::function<void()> token_check_worker;
  std::function<void(AppHandle)> upload_worker;
  std::function<void(AppHandle, const std::filesystem::path&)> allow_card_art_dir;
  std::function<void(AppHandle, AppState&, const OptionalPath&)> ensure_sessions_watch;
  std::function<Status(AppHandle)> create_tray;
  std::function<bool()> auto_setup_enabled;
  std::function<void(AppHandle)> auto_setup_worker;
  std::function<void(AppHandle)> start_update_worker;

  // Windows and overlays.
  std::function<void(AppHandle)> open_settings_window;
  std::function<void(AppHandle)> open_install_window;
  std::function<void(AppHandle)> start_overlay_threads;

  // The environment, for the window variables (presence only).
  std::function<bool(const char*)> env_present;

  // Builds the application configuration (on the configuration thread).
  std::function<Status()> build_config;

  // Runs work on the process's worker of that name; fatal when its thread
  // cannot be started.
  std::function<void(const std::string&, std::function<void()>)> spawn;
};

// The real operations of every subsystem that is built; a subsystem that is
// not yet part of the program gets an operation that does nothing (its
// command-line mode claims no arguments).
StartupServices default_startup_services();

}  // namespace qm

namespace qm::shell {
class CommandTable;
}

namespace qm {

// Registers every command of the pages in `table` and connects the overlay
// subsystem to the shell. Called once, before the event loop starts, with the
// handle that start-up will register the state on.
void register_companion(shell::CommandTable& table, const AppHandle& app);

}  // namespace qm
