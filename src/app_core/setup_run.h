#pragma once
// Starting a plugin setup run from the user interface (the `setup_run`
// command, the tray's Install plugin item and the automatic install).

#include <functional>

#include "app_core/app_handle.h"
#include "common/result.h"

namespace qm {

inline constexpr const char* kSetupAlreadyRunning = "Setup is already running.";

// The body of one run, on its own thread: it reports its outcome into the
// setup state (`progress` "ready", or `lastError`) and clears `running`.
using SetupWorker = std::function<void(AppHandle)>;

// Refuses a second run while one is going; otherwise marks the run started
// ("starting…", no error) and starts `worker` on a detached thread.
Status setup_run(const AppHandle& app, const SetupWorker& worker);

// Records the end of a run: `running` false and either "ready" or the error.
void finish_setup_run(const AppHandle& app, const Status& outcome);

}  // namespace qm
