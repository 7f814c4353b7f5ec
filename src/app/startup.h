#pragma once
// The program's start: the command-line modes, one companion per logon
// session, and the set-up hook that starts everything else.

#include "app/startup_services.h"
#include "shell/shell.h"

namespace qm {

inline constexpr const char* kCompanionMutex = "Local\\CorvaneDeckTrackerCompanion";

// Whether an argument after the program's own path is exactly "--advanced".
bool scan_advanced(const Args& args);

// The whole body of the entry point. Returns the process's exit code. The
// handle is the one the command table and the window listener were given, so
// that their bodies reach the state this start registers.
int run(const Args& args, const AppHandle& app);

// The same with a handle of its own (tests).
int run(const Args& args, shell::Shell& shell, StartupServices& services);

// The set-up hook, run once on the main thread when the event loop is ready.
Status setup_app(const AppHandle& app);

}  // namespace qm
