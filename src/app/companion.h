#pragma once
// The companion over a shell: the command table, the permissions, the page
// facts, the window rules and the allowed picture folder wired to it, then the
// start-up. Each platform's entry point makes its shell and hands it here.

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qm {

// Runs the companion with `args` and ends the process with its exit code.
// At the end every worker is told to stop and those that end at once are
// joined; one held in a slow call may still use the shell, so the shell and
// the command table are not torn down.
[[noreturn]] void run_companion(std::unique_ptr<shell::Shell> shell,
                                const std::vector<std::string>& args);

}  // namespace qm
