#include "setup/setup_workers.h"

#include "common/path_text.h"
#include "common/text.h"
#include "platform/single_instance.h"
#include "setup/auto_setup.h"
#include "setup/game_dir.h"
#include "setup/game_launch.h"
#include "setup/probes.h"
#include "setup/setup_runner.h"
#include "setup/setup_status.h"

namespace qm {
namespace {

SetupRun setup_run_copy(const AppHandle& app) { return app.state().setup_state.get(); }

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

void setup_progress(const AppHandle& app, const std::string& line) {
  app.state().setup_state.with([&](SetupRun& run) { run.progress = line; });
}

void setup_worker(const AppHandle& app, const SetupAppServices& services) {
  Status outcome = ok();
  if (const auto payload = services.platform.payload_dir()) {
    outcome = run_setup(SetupOptions{}, *payload,
                        [&app](const std::string& line) { setup_progress(app, line); },
                        services.platform);
  } else {
    outcome = make_error(payload_missing_text());
  }
  finish_setup_run(app, outcome);
  services.refresh_tray(app);
}

Status start_setup_run(const AppHandle& app, std::shared_ptr<const SetupAppServices> services) {
  return setup_run(app, [services](AppHandle handle) { setup_worker(handle, *services); });
}

void auto_setup_worker(const AppHandle& app, const SetupAppServices& services) {
  AutoSetupAction action = probe_auto_setup(services.platform);
  while (action == AutoSetupAction::Retry) {
    services.platform.sleep(services.platform.timings.auto_retry);
    action = probe_auto_setup(services.platform);
  }
  if (action == AutoSetupAction::FullSetup) {
    services.open_install_window(app);
    auto shared = std::make_shared<const SetupAppServices>(services);
    if (Status started = start_setup_run(app, shared); !started) {
      services.append_log("automatic install: " + started.message());
    }
    return;
  }
  if (action != AutoSetupAction::PluginOnly) return;
  const Result<std::optional<std::string>> updated = update_plugin_only(services.platform);
  if (!updated) {
    services.append_log("automatic update failed: " + updated.message());
    return;
  }
  if (!*updated) return;
  const std::string line = "plugin " + **updated + " installed automatically";
  services.append_log(line);
  app.state().setup_state.with([&](SetupRun& run) { run.progress = line; });
  services.refresh_tray(app);
}

// Every command but `setup_run` reads the game folder, Steam's files or the
// process list: each runs on a worker of its own, never on the main thread.
void register_setup_commands(shell::CommandTable& table, const AppHandle& app,
                             std::shared_ptr<const SetupAppServices> services) {
  table.add_on_worker("setup_status", [app, services](const shell::CommandArgs&,
                                            const shell::CommandContext&) -> shell::Reply {
    return setup_status_json(compute_setup_status(setup_run_copy(app), services->platform));
  });
  table.add("setup_run", [app, services](const shell::CommandArgs&,
                                         const shell::CommandContext&) -> shell::Reply {
    if (Status started = start_setup_run(app, services); !started) return started.error();
    return OrderedJson(nullptr);
  });
  table.add_on_worker("setup_pick_game_dir", [app, services](const shell::CommandArgs& args,
                                                   const shell::CommandContext&) -> shell::Reply {
    auto path = args.text("path");
    if (!path) return path.error();
    const std::filesystem::path folder =
        normalize_game_dir(path_from_utf8(std::string(trim_unicode(*path))));
    if (!is_file(folder / kGameExeFile)) {
      return make_error(path_display(folder) + " does not contain " + kGameExeFile + ".");
    }
    if (Status saved = save_game_dir(folder); !saved) return saved.error();
    return setup_status_json(compute_setup_status(setup_run_copy(app), services->platform));
  });
  table.add_on_worker("setup_remove_plugin", [app, services](const shell::CommandArgs&,
                                                   const shell::CommandContext&) -> shell::Reply {
    const GameDirResolution game = services->platform.resolve_game_dir();
    if (!game.dir) return make_error("The game folder was not found.");
    {
      // Never beside a copy of the plugin: while a setup run or the automatic
      // refresh holds the setup's turn, the removal is refused as a second
      // run is, and the folder is left as the copy leaves it.
      const platform::NamedMutex lock = platform::NamedMutex::create(kSetupLockName);
      if (lock.outcome() == platform::MutexOutcome::already_exists) {
        return make_error(kSetupLockHeldText);
      }
      if (Status removed = remove_plugin_dir(*game.dir); !removed) return removed.error();
      mark_plugin_removed();
    }
    services->refresh_tray(app);
    return setup_status_json(compute_setup_status(setup_run_copy(app), services->platform));
  });
  table.add_on_worker("setup_launch_game", [services](const shell::CommandArgs&,
                                            const shell::CommandContext&) -> shell::Reply {
    if (services->platform.find_game()) return make_error("Corvane TCG is already running.");
    if (Status launched = launch_game_via_steam(services->platform); !launched) {
      return launched.error();
    }
    return OrderedJson(nullptr);
  });
}

}  // namespace qm
