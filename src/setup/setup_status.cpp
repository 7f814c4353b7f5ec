#include "setup/setup_status.h"

#include <system_error>

#include "common/path_text.h"
#include "setup/bepinex_config.h"
#include "setup/bepinex_log.h"
#include "setup/file_text.h"
#include "setup/probes.h"

namespace qm {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::string setup_step(const SetupStatus& s) {
  if (!s.gameOk) return "game";
  if (!(s.bepinex && s.bepinexPinned)) return "bepinex";
  if (!(s.unityLogListening == false && s.consoleEnabled == false)) return "config";
  if (!s.interopReady) return "interop";
  if (!s.pluginUpToDate) return "plugin";
  return "ready";
}

SetupStatus compute_setup_status(const SetupRun& run, const SetupPlatform& platform) {
  SetupStatus s;
  const GameDirResolution game = platform.resolve_game_dir();
  s.gameSource = game.source;
  s.gameOk = game.dir && is_file(*game.dir / kGameExeFile);
  const std::optional<std::filesystem::path> payload = platform.payload_dir();

  if (game.dir) {
    const std::filesystem::path& dir = *game.dir;
    s.bepinex = is_file(dir / kBepinexCoreDll);
    s.bepinexVersion = read_bepinex_build(dir);
    s.bepinexPinned = s.bepinexVersion && *s.bepinexVersion == PINNED_BEPINEX_BUILD;
    if (auto cfg = setup_detail::read_utf8_file(dir / kBepinexConfigFile)) {
      const LogSettings settings = read_log_settings(*cfg);
      s.unityLogListening = settings.unity_log_listening;
      s.consoleEnabled = settings.console_enabled;
    }
    s.interopReady = interop_ready(dir);
    s.pluginVersion = installed_plugin_version(dir);
    s.pluginInstalled = s.pluginVersion.has_value();
    if (payload) s.pluginUpToDate = plugin_up_to_date(dir, *payload);
    const LogScan scan = scan_bepinex_log(dir);
    s.logLoadedVersion = scan.loadedVersion;
    s.logHooks = scan.hooksInstalled;
    if (scan.hooksFailed) s.logError = kHooksFailedText;
    s.step = setup_step(s);
    s.gameDir = path_display(dir);
  } else {
    s.step = "game";
  }

  s.gameRunning = platform.find_game().has_value();
  if (game.dir) {
    s.writable = platform.probe_writable(*game.dir);
    s.interopCount = count_interop_dlls(*game.dir);
  }
  if (payload) s.payloadVersion = payload_plugin_version(*payload);

  s.busy = run.running;
  s.progress = run.progress;
  s.lastError = run.lastError;
  return s;
}

OrderedJson setup_status_json(const SetupStatus& s) {
  OrderedJson out = OrderedJson::object();
  out["gameDir"] = or_null(s.gameDir);
  out["gameSource"] = s.gameSource;
  out["gameOk"] = s.gameOk;
  out["gameRunning"] = s.gameRunning;
  out["writable"] = s.writable;
  out["bepinex"] = s.bepinex;
  out["bepinexVersion"] = or_null(s.bepinexVersion);
  out["bepinexPinned"] = s.bepinexPinned;
  out["unityLogListening"] = or_null(s.unityLogListening);
  out["consoleEnabled"] = or_null(s.consoleEnabled);
  out["interopReady"] = s.interopReady;
  out["interopCount"] = s.interopCount;
  out["pluginInstalled"] = s.pluginInstalled;
  out["pluginVersion"] = or_null(s.pluginVersion);
  out["pluginUpToDate"] = s.pluginUpToDate;
  out["payloadVersion"] = or_null(s.payloadVersion);
  out["logLoadedVersion"] = or_null(s.logLoadedVersion);
  out["logHooks"] = s.logHooks;
  out["logError"] = or_null(s.logError);
  out["step"] = s.step;
  out["busy"] = s.busy;
  out["progress"] = s.progress;
  out["lastError"] = or_null(s.lastError);
  return out;
}

}  // namespace qm
