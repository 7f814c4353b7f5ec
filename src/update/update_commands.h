#pragma once
// The four update commands of the pages: `update_status`, `update_check_now`,
// `set_update_prereleases` (argument `enabled`) and `install_update`, and the
// update thread's start.

#include <filesystem>
#include <functional>
#include <optional>

#include "app_core/app_handle.h"
#include "shell/command_table.h"
#include "update/update_worker.h"

namespace qm::update {

// What the command bodies reach outside the update state; the defaults are
// the process's own.
struct UpdateCommandServices {
  std::function<UpdateSwitches()> switches = [] { return UpdateSwitches::from_process(); };
  std::function<Status(const std::string& version)> start_check = [](const std::string& v) {
    return start_update_check(v);
  };
  // The hooks of `install_update` for the running application.
  std::function<UpdateHooks(const AppHandle&)> hooks;
};

UpdateCommandServices default_update_command_services();

void register_update_commands(shell::CommandTable& table, const AppHandle& app,
                              UpdateCommandServices services = default_update_command_services());

// Starts the update thread (the process's worker "qm-update") when updates
// are on; otherwise records "Updates are off." and starts nothing.
void start_update_worker(const AppHandle& app);

}  // namespace qm::update
