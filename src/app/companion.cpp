#include "app/companion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app_config.h"
#include "app/page_facts.h"
#include "app/startup.h"
#include "app/window_lifecycle.h"
#include "platform/known_folders.h"
#include "platform/worker.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"

namespace qm {
namespace {

// How long the end of the program waits for its workers.
constexpr std::chrono::milliseconds kWorkersGrace{200};

}  // namespace

void run_companion(std::unique_ptr<shell::Shell> shell, const std::vector<std::string>& args) {
  StartupServices services = default_startup_services();
  // The bridge is wired before the loop starts; no window exists yet.
  shell::CommandTable commands;
  const AppHandle handle(std::make_shared<AppRuntime>(AppRuntime{shell.get(), &services, nullptr}));
  register_companion(commands, handle);
  shell->set_commands(&commands);
  shell->set_permissions(app_permission_set());
  shell->set_page_facts(page_facts_json());
  shell::Shell* raw = shell.get();
  shell->set_window_listener([raw](const std::string& label, shell::WindowEvent& event) {
    handle_window_event(*raw, label, event);
  });
  if (shell::AssetScope* scope = shell->asset_scope()) {
    if (auto config = build_app_config(platform::local_app_data()); config && config->asset_folder) {
      (void)scope->allow_dir(*config->asset_folder);
    }
  }
  const int code = run(args, handle);
  // Every worker is told to stop and joined when it ends within a moment; one
  // held in a slow read or a request ends with the process, which does not
  // wait for it. The shell and the command table stay alive for them.
  platform::stop_all_workers(kWorkersGrace);
  std::fflush(nullptr);
  (void)shell.release();
  std::_Exit(code);
}

}  // namespace qm
