#pragma once
// Where the sessions folder is. The plugin writes one `session_...` folder per
// match there, with `current`, `pending.json` and `screen.json` beside them.
//
// 1. QUILLMARK_SESSIONS_ROOT, read as Unicode text: when its value, trimmed of
//    white space, is not empty, the untrimmed value is the folder.
// 2. Otherwise `<data folder>/sessions`.
// 3. Otherwise (no data folder) there is none.
// Nothing here looks at the disk. The pure forms take the variable's value
// and the data folder so that tests never touch the environment.

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

inline constexpr const char* kSessionsRootVariable = "QUILLMARK_SESSIONS_ROOT";

// Step 1 alone, from the variable's raw value (nothing when unset).
std::optional<std::filesystem::path> sessions_root_override_from(
    const std::optional<std::string>& variable);

// The whole rule, from the variable's raw value and the data folder.
std::optional<std::filesystem::path> sessions_root_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder);

// The same, reading the process environment and the platform's data folder.
std::optional<std::filesystem::path> sessions_root_override();
std::optional<std::filesystem::path> resolve_sessions_root();

}  // namespace qm
