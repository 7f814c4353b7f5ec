// The Quillmark companion's entry point: the desktop shell, the command table
// and the window rules wired to it, then the start-up. Without a display the
// shell cannot start (no windows, no tray icon): the start then ends with the
// reason on the standard error stream and exit code 101, like any failed
// start, and does not keep the single-instance name.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/page_facts.h"
#include "app/startup.h"
#include "app/window_lifecycle.h"
#include "platform/known_folders.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qm::StartupServices services = qm::default_startup_services();

  std::unique_ptr<qm::shell::Shell> shell =
      std::make_unique<qm::shell::GtkShell>(qm::shell::embedded_pages());

  // The bridge is wired before the loop starts; no window exists yet.
  qm::shell::CommandTable commands;
  const qm::AppHandle handle(
      std::make_shared<qm::AppRuntime>(qm::AppRuntime{shell.get(), &services, nullptr}));
  qm::register_companion(commands, handle);
  shell->set_commands(&commands);
  shell->set_permissions(qm::app_permission_set());
  shell->set_page_facts(qm::page_facts_json());
  qm::shell::Shell* raw = shell.get();
  shell->set_window_listener([raw](const std::string& label, qm::shell::WindowEvent& event) {
    qm::handle_window_event(*raw, label, event);
  });
  if (qm::shell::AssetScope* scope = shell->asset_scope()) {
    if (auto config = qm::build_app_config(qm::platform::local_app_data());
        config && config->asset_folder) {
      (void)scope->allow_dir(*config->asset_folder);
    }
  }
  const int code = qm::run(args, handle);
  // Background threads (the overlay loops, the watcher) run until the process
  // ends and may still be using the shell: end here, without tearing down the
  // objects they reach.
  std::fflush(nullptr);
  std::_Exit(code);
}
