#include "update/update_commands.h"

#include "app_core/fatal.h"
#include "gamewindow/game_exe.h"

namespace qm::update {
namespace {

UpdateHooks app_hooks(const AppHandle& app) {
  UpdateHooks hooks = process_update_hooks(app.version(), [app](int code) { app.exit(code); });
  hooks.game_running = [] { return find_game_process().found; };
  return hooks;
}

}  // namespace

UpdateCommandServices default_update_command_services() {
  UpdateCommandServices s;
  s.hooks = app_hooks;
  return s;
}

void register_update_commands(shell::CommandTable& table, const AppHandle& app,
                              UpdateCommandServices services) {
  auto shared = std::make_shared<UpdateCommandServices>(std::move(services));
  table.add_on_worker("update_status", [app, shared](const shell::CommandArgs&,
                                           const shell::CommandContext&) -> shell::Reply {
    return to_json(current_update_status(app.version(), shared->switches()));
  });
  table.add("update_check_now", [app, shared](const shell::CommandArgs&,
                                              const shell::CommandContext&) -> shell::Reply {
    if (Status started = shared->start_check(app.version()); !started) return started.error();
    return OrderedJson(nullptr);
  });
  table.add_on_worker("set_update_prereleases", [app, shared](const shell::CommandArgs& args,
                                                    const shell::CommandContext&) -> shell::Reply {
    auto enabled = args.flag("enabled");
    if (!enabled) return enabled.error();
    const UpdateSwitches switches = shared->switches();
    if (Status written = write_prereleases_flag(switches.own_dir, *enabled); !written) {
      return written.error();
    }
    (void)shared->start_check(app.version());
    return to_json(current_update_status(app.version(), shared->switches()));
  });
  table.add("install_update", [app, shared](const shell::CommandArgs&,
                                            const shell::CommandContext&) -> shell::Reply {
    if (Status installed = install_staged_update(shared->hooks(app)); !installed) {
      return installed.error();
    }
    return OrderedJson(nullptr);
  });
}

void start_update_worker(const AppHandle& app) {
  if (!updates_enabled()) {
    set_update_message("Updates are off.");
    return;
  }
  run_on_worker("qm-update", [app] { update_worker(app_hooks(app)); });
}

}  // namespace qm::update
