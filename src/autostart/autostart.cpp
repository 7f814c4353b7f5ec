#include "autostart/autostart.h"

#include <system_error>

#include "common/env.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/safe_files.h"
#include "platform/startup_entry.h"

namespace qm::autostart {

StartupOps system_startup_ops() {
  StartupOps ops;
  ops.env = [](const char* name) { return env_raw(name); };
  ops.executable_path = [] { return platform::executable_path(); };
  ops.default_key = [] { return platform::default_startup_key(); };
  ops.remove_legacy = [](const std::string& key) { return platform::remove_legacy_startup_entry(key); };
  ops.add = [](const std::string& key, const std::filesystem::path& exe) {
    return platform::add_startup_entry(key, exe);
  };
  ops.remove = [](const std::string& key) { return platform::remove_startup_entry(key); };
  ops.present = [](const std::string& key) { return platform::startup_entry_present(key); };
  return ops;
}

std::optional<std::string> read_env_trimmed(const StartupOps& ops, const char* name) {
  const auto value = ops.env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string startup_key(const StartupOps& ops) {
  if (auto key = read_env_trimmed(ops, "QUILLMARK_AUTOSTART_KEY")) return *key;
  return ops.default_key();
}

std::optional<std::filesystem::path> autostart_marker_path(const StartupOps& ops) {
  if (auto marker = read_env_trimmed(ops, "QUILLMARK_AUTOSTART_MARKER")) {
    return path_from_utf8(*marker);
  }
  const auto exe = ops.executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path() / "autostart-off";
}

bool autostart_entry_present(const StartupOps& ops) { return ops.present(startup_key(ops)); }

Status write_autostart_entry(const StartupOps& ops, bool enabled) {
  const std::string key = startup_key(ops);
  (void)ops.remove_legacy(key);
  if (enabled) {
    const auto exe = ops.executable_path();
    const std::string refused(platform_texts().startup_add_failed);
    if (!exe) return make_error(refused);
    if (!ops.add(key, *exe)) return make_error(refused);
  } else {
    (void)ops.remove(key);
  }
  if (const auto marker = autostart_marker_path(ops)) {
    std::error_code ec;
    if (enabled) {
      std::filesystem::remove(*marker, ec);
    } else {
      // A link standing at the marker's name is replaced, never written through.
      (void)platform::replace_file_no_follow(*marker, "off");
    }
  }
  return ok();
}

AutostartState read_autostart_state(const StartupOps& ops) {
  AutostartState state;
  state.enabled = autostart_entry_present(ops);
  state.markerPath = autostart_marker_path(ops);
  return state;
}

OrderedJson autostart_state_json(const AutostartState& state) {
  OrderedJson out = OrderedJson::object();
  out["enabled"] = state.enabled;
  out["markerPath"] = state.markerPath ? OrderedJson(path_display(*state.markerPath)) : OrderedJson();
  return out;
}

}  // namespace qm::autostart
