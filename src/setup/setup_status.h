#pragma once
// Where the plugin setup stands and what its next step is, computed afresh on
// every call from the game folder, the data files, BepInEx's log, the process
// list and the running setup's state. Nothing is cached.

#include <cstdint>
#include <optional>
#include <string>

#include "app_core/app_state.h"
#include "common/json_reader.h"
#include "setup/setup_platform.h"

namespace qm {

inline constexpr const char* kHooksFailedText =
    "The plugin loaded but its hooks failed \u2014 see BepInEx\\LogOutput.log.";

struct SetupStatus {
  std::optional<std::string> gameDir;
  std::string gameSource;
  bool gameOk = false;
  bool gameRunning = false;
  bool writable = false;
  bool bepinex = false;
  std::optional<std::string> bepinexVersion;
  bool bepinexPinned = false;
  std::optional<bool> unityLogListening;
  std::optional<bool> consoleEnabled;
  bool interopReady = false;
  uint32_t interopCount = 0;
  bool pluginInstalled = false;
  std::optional<std::string> pluginVersion;
  bool pluginUpToDate = false;
  std::optional<std::string> payloadVersion;
  std::optional<std::string> logLoadedVersion;
  bool logHooks = false;
  std::optional<std::string> logError;
  std::string step;  // "game", "bepinex", "config", "interop", "plugin", "ready"
  bool busy = false;
  std::string progress;
  std::optional<std::string> lastError;
};

// `run` is a copy taken under the setup state's lock, released before the call.
SetupStatus compute_setup_status(const SetupRun& run, const SetupPlatform& platform);

// The first step not in place, from the fields it depends on.
std::string setup_step(const SetupStatus& status);

// The reply of the setup commands: 23 keys in their fixed order.
OrderedJson setup_status_json(const SetupStatus& status);

}  // namespace qm
