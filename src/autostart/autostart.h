#pragma once
// The sign-in start-up entry as the settings page switches it, and the
// "autostart-off" marker that records a switch-off beside the executable for
// the installer an update runs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/platform_texts.h"
#include "common/result.h"

namespace qm::autostart {


// What the entry operations need of the system; `system_startup_ops` gives
// the platform's own, tests give their own.
struct StartupOps {
  std::function<std::optional<std::string>(const char*)> env;  // raw variable value
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<std::string()> default_key;
  std::function<bool(const std::string&)> remove_legacy;
  std::function<bool(const std::string&, const std::filesystem::path&)> add;
  std::function<bool(const std::string&)> remove;
  std::function<bool(const std::string&)> present;
};

StartupOps system_startup_ops();

struct AutostartState {
  bool enabled = false;
  std::optional<std::filesystem::path> markerPath;
};

// A variable trimmed at both ends; nothing when unset, not Unicode or blank.
std::optional<std::string> read_env_trimmed(const StartupOps& ops, const char* name);

std::string startup_key(const StartupOps& ops);
std::optional<std::filesystem::path> autostart_marker_path(const StartupOps& ops);
bool autostart_entry_present(const StartupOps& ops);
Status write_autostart_entry(const StartupOps& ops, bool enabled);

AutostartState read_autostart_state(const StartupOps& ops);
// {"enabled":true,"markerPath":"..."} in this key order.
OrderedJson autostart_state_json(const AutostartState& state);

}  // namespace qm::autostart
