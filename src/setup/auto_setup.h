#pragma once
// The automatic plugin install at start: whether it is on, what it decides
// for the game folder, the quiet refresh of the plugin files, and the setup
// log "setup.log" in the data folder that records its outcome.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "setup/setup_platform.h"

namespace qm {

enum class AutoSetupAction {
  Nothing,     // nothing to do now or later in this process
  FullSetup,   // the loader or the interop assemblies are missing or stale
  PluginOnly,  // only the plugin files differ and the folder is writable
  Retry,       // the plugin differs but the game runs or the folder is read-only
};

const char* auto_setup_action_name(AutoSetupAction action);

// QUILLMARK_AUTO_SETUP: on unless "0", "no", "off" or "false" (trimmed, any
// ASCII case).
bool auto_setup_enabled();
bool auto_setup_enabled_from(const std::optional<std::string>& value);

AutoSetupAction probe_auto_setup(const SetupPlatform& platform);

// Copies the plugin files when they differ: the payload's version when it
// copied them and the payload names one; nothing otherwise.
Result<std::optional<std::string>> update_plugin_only(const SetupPlatform& platform);

// "setup.log" in the data folder, or nothing without a data folder.
std::optional<std::filesystem::path> setup_log_path();

// Appends the line and a line feed to the setup log; every failure is
// ignored.
void append_setup_log(const std::string& line);

}  // namespace qm
