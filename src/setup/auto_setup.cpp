#include "setup/auto_setup.h"

#include <system_error>

#include "common/env.h"
#include "platform/append_file.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"
#include "setup/probes.h"
#include "setup/setup_runner.h"

namespace qm {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

const char* auto_setup_action_name(AutoSetupAction action) {
  switch (action) {
    case AutoSetupAction::Nothing: return "Nothing";
    case AutoSetupAction::FullSetup: return "FullSetup";
    case AutoSetupAction::PluginOnly: return "PluginOnly";
    case AutoSetupAction::Retry: return "Retry";
  }
  return "?";
}

bool auto_setup_enabled_from(const std::optional<std::string>& value) {
  return switch_not_off(value);
}

bool auto_setup_enabled() { return auto_setup_enabled_from(env_text("QUILLMARK_AUTO_SETUP")); }

AutoSetupAction probe_auto_setup(const SetupPlatform& platform) {
  if (const auto marker = plugin_removed_marker_path()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(*marker, ec))) {
      return AutoSetupAction::Nothing;
    }
  }
  const GameDirResolution game = platform.resolve_game_dir();
  if (!game.dir) return AutoSetupAction::Nothing;
  const std::filesystem::path& dir = *game.dir;
  if (!is_file(dir / kGameExeFile)) return AutoSetupAction::Nothing;
  const auto payload = platform.payload_dir();
  if (!payload) return AutoSetupAction::Nothing;

  const auto build = read_bepinex_build(dir);
  const bool stale = !build || *build != PINNED_BEPINEX_BUILD || !is_file(dir / kInteropMainDll);
  const bool up_to_date = plugin_up_to_date(dir, *payload);
  const bool running = platform.find_game().has_value();

  if (up_to_date) return AutoSetupAction::Nothing;
  if (running) return stale ? AutoSetupAction::FullSetup : AutoSetupAction::Retry;
  const bool writable = platform.probe_writable(dir);
  if (stale) return AutoSetupAction::FullSetup;
  return writable ? AutoSetupAction::PluginOnly : AutoSetupAction::Retry;
}

Result<std::optional<std::string>> update_plugin_only(const SetupPlatform& platform) {
  const GameDirResolution game = platform.resolve_game_dir();
  if (!game.dir) return make_error("The game folder was not found.");
  const auto payload = platform.payload_dir();
  if (!payload) return make_error(payload_missing_text());
  // Held until the copy is done, as a setup run holds it.
  const platform::NamedMutex lock = platform::NamedMutex::create(kSetupLockName);
  if (lock.outcome() == platform::MutexOutcome::already_exists) {
    return make_error(kSetupLockHeldText);
  }
  if (plugin_up_to_date(*game.dir, *payload)) return std::optional<std::string>();
  if (Status copied = install_plugin_files(*game.dir, *payload); !copied) return copied.error();
  return payload_plugin_version(*payload);
}

std::optional<std::filesystem::path> setup_log_path() {
  const auto data = platform::data_folder();
  if (!data) return std::nullopt;
  return *data / "setup.log";
}

void append_setup_log(const std::string& line) {
  const auto path = setup_log_path();
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  auto log = platform::AppendFile::open(*path, false);
  if (!log) return;
  (void)log->append(line + "\n");
}

}  // namespace qm
