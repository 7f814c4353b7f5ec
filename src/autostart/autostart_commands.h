#pragma once
// The start-up entry's two page commands: `get_autostart` replies
// {"enabled":...,"markerPath":...}; `set_autostart` {enabled} switches the
// entry and replies the same, or rejects with the entry's sentence.

#include "autostart/autostart.h"
#include "shell/command_table.h"

namespace qm::autostart {

void register_autostart_commands(shell::CommandTable& table, StartupOps ops);

}  // namespace qm::autostart
