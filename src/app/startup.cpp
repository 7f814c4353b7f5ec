#include "app/startup.h"

#include <cstdio>
#include <string>

#include "app_core/fatal.h"
#include "platform/single_instance.h"
#include "platform/threads.h"

namespace qm {
namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

void write_stderr_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool scan_advanced(const Args& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--advanced") return true;
  }
  return false;
}

Status setup_app(const AppHandle& app) {
  StartupServices& s = app.services();

  // 1. The sessions folder and where it came from.
  const OptionalPath root = s.resolve_sessions_root();
  RootSource source = RootSource::none;
  if (root) source = s.sessions_root_override() ? RootSource::override_ : RootSource::detected;

  // 2. The application state, registered before any thread can use it.
  app.register_state(std::make_shared<AppState>(root, source));

  // 3. The preference files, each given the data folder afresh.
  s.load_overlay_prefs(s.data_folder());
  s.init_tracking_prefs_path(s.data_folder());
  s.init_api_prefs_path(s.data_folder());

  // 4, 5. The service token check and the upload thread.
  s.spawn("qm-token-check", [&s] { s.token_check_worker(); });
  s.spawn("qm-upload", [&s, app] { s.upload_worker(app); });

  // 6, 7. Card pictures beside the sessions folder, and the folder watcher.
  if (root) s.allow_card_art_dir(app, *root);
  s.ensure_sessions_watch(app, app.state(), root);

  // 8. The tray; without it the program does not start.
  if (Status tray = s.create_tray(app); !tray) return tray;

  // 9. The automatic plugin install.
  if (s.auto_setup_enabled()) s.spawn("qm-auto-setup", [&s, app] { s.auto_setup_worker(app); });

  // 10. Updates.
  s.start_update_worker(app);

  // 11-13. Jobs for the main thread; posted from it, they run at once.
  if (s.env_present("QUILLMARK_OPEN_SETTINGS")) {
    (void)app.post([app] { app.services().open_settings_window(app); });
  }
  if (s.env_present("QUILLMARK_OPEN_INSTALL")) {
    (void)app.post([app] { app.services().open_install_window(app); });
  }
  (void)app.post([app] { app.services().start_overlay_threads(app); });
  return ok();
}

int run(const Args& args, shell::Shell& shell, StartupServices& services) {
  auto runtime = std::make_shared<AppRuntime>();
  runtime->shell = &shell;
  runtime->services = &services;
  return run(args, AppHandle(runtime));
}

int run(const Args& args, const AppHandle& app) {
  shell::Shell& shell = app.shell();
  StartupServices& services = app.services();
  // 1. The advanced flag, before any other thread exists.
  set_advanced_mode(scan_advanced(args));

  // 2, 3. The command-line modes; the update check is consulted first.
  if (auto code = services.run_update_cli(args)) return *code;
  if (auto code = services.run_setup_cli(args)) return *code;

  // 4. One companion per logon session.
  platform::NamedMutex instance = platform::NamedMutex::create(kCompanionMutex);
  if (instance.outcome() == platform::MutexOutcome::already_exists) return 0;

  // 5, 6. The configuration, built on a thread of its own with a large stack.
  Status config = make_error("not built");
  const Status started = platform::run_on_thread_and_wait(
      "quillmark-generated-context", kConfigStackBytes,
      [&] { config = services.build_config(); });
  if (!started) fatal("[companion] the configuration thread could not be started");
  if (!config) {
    write_stderr_line("[companion] creating the generated application context failed: " +
                      config.message());
    return kFatalExitCode;
  }

  // 7, 8. The event loop.
  Result<int> ended = shell.run([&] { return setup_app(app); });
  if (!ended) {
    write_stderr_line("error while running Quillmark: " + ended.message());
    return kFatalExitCode;
  }
  instance.close();
  return *ended;
}

}  // namespace qm
