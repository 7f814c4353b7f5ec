#include "sessions/sessions_root.h"

#include "common/env.h"
#include "common/path_text.h"
#include "platform/known_folders.h"

namespace qm {

std::optional<std::filesystem::path> sessions_root_override_from(
    const std::optional<std::string>& variable) {
  const auto value = path_override(variable);
  if (!value) return std::nullopt;
  return path_from_utf8(*value);
}

std::optional<std::filesystem::path> sessions_root_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder) {
  if (auto root = sessions_root_override_from(variable)) return root;
  if (data_folder) return *data_folder / "sessions";
  return std::nullopt;
}

std::optional<std::filesystem::path> sessions_root_override() {
  return sessions_root_override_from(env_raw(kSessionsRootVariable));
}

std::optional<std::filesystem::path> resolve_sessions_root() {
  auto variable = env_raw(kSessionsRootVariable);
  if (auto root = sessions_root_override_from(variable)) return root;
  return sessions_root_from(std::nullopt, platform::data_folder());
}

}  // namespace qm
