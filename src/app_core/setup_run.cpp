#include "app_core/setup_run.h"

#include "app_core/fatal.h"

namespace qm {

Status setup_run(const AppHandle& app, const SetupWorker& worker) {
  const bool started = app.state().setup_state.with([](SetupRun& run) {
    if (run.running) return false;
    run.running = true;
    run.progress = "starting\u2026";
    run.lastError.reset();
    return true;
  });
  if (!started) return make_error(kSetupAlreadyRunning);
  run_on_worker("qm-setup", [app, worker] { worker(app); });
  return ok();
}

void finish_setup_run(const AppHandle& app, const Status& outcome) {
  app.state().setup_state.with([&](SetupRun& run) {
    run.running = false;
    if (outcome) {
      run.progress = "ready";
    } else {
      run.lastError = outcome.message();
    }
  });
}

}  // namespace qm
