#pragma once
// The setup's background threads in the running program and the page
// commands that reach them:
//
//   setup_worker       one per `setup_run`: runs the setup, puts each progress
//                      line into the setup state, records the outcome there
//                      and has the tray look at the plugin again;
//   auto_setup_worker  once at start: decides what the game folder needs
//                      (probing again every 60 s while it cannot act yet),
//                      then refreshes the plugin quietly or starts the full
//                      setup in the install window.
//
// The setup state is locked only for its few assignments, never across file,
// process or network work.

#include <functional>
#include <memory>

#include "app_core/app_handle.h"
#include "app_core/setup_run.h"
#include "setup/setup_platform.h"
#include "shell/command_table.h"

namespace qm {

struct SetupAppServices {
  SetupPlatform platform;
  std::function<void(AppHandle)> refresh_tray;
  std::function<void(AppHandle)> open_install_window;
  std::function<void(const std::string&)> append_log;  // a line of setup.log
};

void setup_worker(const AppHandle& app, const SetupAppServices& services);
// The progress callback of a run started from the program.
void setup_progress(const AppHandle& app, const std::string& line);

// The body of `setup_run` with this worker: refuses a second run.
Status start_setup_run(const AppHandle& app, std::shared_ptr<const SetupAppServices> services);

void auto_setup_worker(const AppHandle& app, const SetupAppServices& services);

// setup_status, setup_run, setup_pick_game_dir, setup_remove_plugin,
// setup_launch_game.
void register_setup_commands(shell::CommandTable& table, const AppHandle& app,
                             std::shared_ptr<const SetupAppServices> services);

}  // namespace qm
