// The Quillmark companion's Windows entry point. The web-view shell has no
// Windows build yet, so the application runs over the windowless shell: the
// command-line modes, the single-instance rule, the set-up hook and every
// background thread (token check, upload, automatic plugin install, update,
// folder watcher) run as they do on Linux, and no window or tray icon is
// shown. A web-view shell takes the windowless shell's place behind the same
// interface (shell/shell.h).

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/startup.h"
#include "app/window_lifecycle.h"
#include "platform/known_folders.h"
#include "platform/win32/wide.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"
#include "shell/headless_shell.h"

int wmain(int argc, wchar_t** argv) {
  // The command-line modes' lines end in a line feed alone, as on Linux.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win32::narrow(argv[i]));
  qm::StartupServices services = qm::default_startup_services();

  std::unique_ptr<qm::shell::Shell> shell = std::make_unique<qm::shell::HeadlessShell>();

  qm::shell::CommandTable commands;
  const qm::AppHandle handle(
      std::make_shared<qm::AppRuntime>(qm::AppRuntime{shell.get(), &services, nullptr}));
  qm::register_companion(commands, handle);
  shell->set_commands(&commands);
  shell->set_permissions(qm::app_permission_set());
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
  // Background threads run until the process ends and may still be using the
  // shell: end here, without tearing down the objects they reach.
  std::fflush(nullptr);
  std::_Exit(code);
}
