#include "setup/setup_runner.h"

#include <system_error>

#include "common/path_text.h"
#include "common/platform_texts.h"
#include "platform/single_instance.h"
#include "setup/bepinex_config.h"
#include "setup/file_text.h"
#include "setup/game_launch.h"
#include "setup/probes.h"

namespace qm {
namespace {

const std::string kBuild(PINNED_BEPINEX_BUILD);

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Step 6: the elevated helper opens the folder up; the run waits for it
// within the deadline and uses how it ended before probing the folder.
Status make_writable(const std::filesystem::path& dir, const std::string& folder,
                     const SetupProgress& progress, const SetupPlatform& platform) {
  const PlatformTexts& texts = platform_texts();
  progress(folder + " " + std::string(texts.permission_asking));
  Result<std::filesystem::path> exe = platform.own_executable();
  if (!exe) return make_error("The companion's own path is unknown: " + exe.message());
  auto helper = platform.start_elevated(*exe, {"--grant-write", dir.string()});
  if (!helper || !*helper) {
    return make_error(std::string(texts.permission_refused));
  }
  const SetupClock::time_point deadline = platform.now() + platform.timings.grant_wait;
  std::optional<ElevationEnd> end;
  while (platform.now() < deadline) {
    end = (*helper)->try_wait();
    if (end) break;
    platform.sleep(platform.timings.grant_poll);
  }
  if (end == ElevationEnd::declined) {
    return make_error(std::string(texts.permission_refused));
  }
  bool writable = false;
  if (end == ElevationEnd::granted) {
    while (true) {
      writable = platform.probe_writable(dir);
      if (writable || platform.now() >= deadline) break;
      platform.sleep(platform.timings.grant_poll);
    }
  }
  if (!writable) return make_error("The game folder is still read-only after the permission prompt.");
  progress("game folder is writable now");
  return ok();
}

}  // namespace

Status run_setup(const SetupOptions& options, const std::filesystem::path& payload_dir,
                 const SetupProgress& progress, const SetupPlatform& platform) {
  // 1. Game folder.
  const GameDirResolution resolved = platform.resolve_game_dir();
  std::filesystem::path dir;
  std::string source;
  if (options.game_dir) {
    dir = *options.game_dir;
    source = "option";
  } else if (resolved.dir) {
    dir = *resolved.dir;
    source = resolved.source;
  } else {
    return make_error("The game folder was not found. Pick CorvaneTCG.exe in Settings.");
  }
  const std::string folder = path_display(dir);

  // 2, 3. Executable test and the folder line.
  if (!is_file(dir / kGameExeFile)) {
    return make_error(folder + " does not contain " + kGameExeFile + ".");
  }
  progress("game folder: " + folder + " (" + source + ")");

  // 4. One setup at a time: held until the run returns.
  platform::NamedMutex lock = platform::NamedMutex::create(kSetupLockName);
  if (lock.outcome() == platform::MutexOutcome::already_exists) {
    return make_error(kSetupLockHeldText);
  }

  // 5. Game running.
  if (platform.find_game()) {
    return make_error("Close Corvane TCG first \u2014 setup replaces files the game has open.");
  }

  // 6. Write access.
  if (!platform.probe_writable(dir)) {
    if (Status granted = make_writable(dir, folder, progress, platform); !granted) return granted;
  }

  // 7. Mod loader.
  bool changed = false;
  const std::optional<std::string> build = read_bepinex_build(dir);
  if (build && *build == PINNED_BEPINEX_BUILD) {
    progress("BepInEx " + kBuild + " already in place");
  } else {
    Result<std::filesystem::path> archive = fetch_archive(platform.archive, progress);
    if (!archive) return archive.error();
    progress("extracting BepInEx\u2026");
    Result<uint32_t> count = extract_verified_zip(*archive, dir, platform.archive.sha256);
    if (!count) return count.error();
    if (Status marked = write_bepinex_build(dir); !marked) return marked;
    progress("BepInEx " + kBuild + " installed (" + std::to_string(*count) + " files)");
    changed = true;
  }

  // 8. Configuration.
  if (Status written = write_log_settings(dir); !written) return written;
  const auto cfg = setup_detail::read_utf8_file(dir / kBepinexConfigFile);
  const LogSettings settings = cfg ? read_log_settings(*cfg) : LogSettings{};
  if (settings.unity_log_listening != false || settings.console_enabled != false) {
    return make_error("BepInEx\\config\\BepInEx.cfg did not keep the two log settings.");
  }
  progress("log settings: UnityLogListening off, console off");

  // 9. Interop assemblies.
  if (interop_ready(dir)) {
    progress("interop assemblies already present");
  } else if (options.skip_launch) {
    progress("interop assemblies missing (launch skipped)");
  } else {
    progress("first launch: BepInEx is generating the game's interop assemblies\u2026");
    Result<LogScan> scan = first_launch(platform, dir, progress);
    if (!scan) return scan.error();
    if (!interop_ready(dir)) {
      return make_error(std::string("BepInEx started (") +
                        (scan->chainloaderComplete ? "true" : "false") +
                        ") but BepInEx/interop/Quarl.dll is missing.");
    }
    progress("interop assemblies generated (" + std::to_string(count_interop_dlls(dir)) + ")");
    changed = true;
  }

  // 10. Plugin: the test comes before the copy.
  const bool up_to_date = plugin_up_to_date(dir, payload_dir);
  if (Status copied = install_plugin_files(dir, payload_dir); !copied) return copied;
  if (up_to_date) {
    progress("plugin already up to date");
    if (!options.skip_launch && !changed) {
      progress("nothing to do \u2014 everything is in place");
      return ok();
    }
  } else {
    progress("plugin " + payload_plugin_version(payload_dir).value_or("?") + " installed");
  }

  // 12. Skipped second launch.
  if (options.skip_launch) {
    progress("second launch skipped");
    return ok();
  }

  // 11. Second launch.
  progress("second launch: checking that the plugin loads and patches\u2026");
  Result<LogScan> scan = second_launch(platform, dir, progress);
  if (!scan) return scan.error();
  if (scan->hooksFailed) {
    return make_error("The plugin loaded but its hooks failed \u2014 see BepInEx\\LogOutput.log.");
  }
  progress("ready: plugin " + scan->loadedVersion.value_or("?") + " loaded, hooks installed");
  return ok();
}

}  // namespace qm
