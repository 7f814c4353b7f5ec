#pragma once
// The application configuration: identity, version, the one permission set of
// the six windows and the asset protocol's configured folder. Built once from
// constants before the event loop starts and read-only afterwards.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/bridge.h"

namespace qm {

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "0.2.78" -> {0, 2, 78}; plain "major.minor.patch" without leading zeros.
Result<SemanticVersion> parse_semantic_version(const std::string& text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  shell::PermissionSet permissions;
  // "$LOCALDATA/Quillmark/cardart/**": the cardart folder of the data folder,
  // none when the local data folder is unknown.
  std::optional<std::filesystem::path> asset_folder;
};

// Builds the configuration; `local_data` is the user's local application data
// folder. Fails only when a constant does not parse.
Result<AppConfig> build_app_config(const std::optional<std::filesystem::path>& local_data);

// The permission set: the shell functions that the pages of the six windows
// may call (window hide and dragging, the file dialog, the URL opener with its
// four schemes).
shell::PermissionSet app_permission_set();

}  // namespace qm
