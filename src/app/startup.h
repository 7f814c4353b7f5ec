#pragma once
// The program's start: the command-line modes, one companion per logon
// session, and the set-up hook that starts everything else.

#include "app/startup_services.h"
#include "shell/shell.h"

namespace qm {

inline constexpr const char* kCompanionMutex = "Local\\CorvaneDeckTrackerCompanion";

// Whether an argument after the program's own path is exactly "--advanced".
bool scan_advanced(const Args& args);

// The whole body of the entry point. Returns the process's exit code.
int run(const Args& args, shell::Shell& shell, StartupServices& services);

// The set-up hook, run once on the main thread when the event loop is ready.
Status setup_app(const AppHandle& app);

}  // namespace qm
