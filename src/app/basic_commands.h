#pragma once
// The commands whose bodies need nothing beyond the application handle:
// `get_version` (the version text), `advanced` (whether the program was
// started with --advanced) and `open_settings` (opens the settings window).

#include "app_core/app_handle.h"
#include "shell/command_table.h"

namespace qm {

void register_basic_commands(shell::CommandTable& table, const AppHandle& app);

}  // namespace qm
