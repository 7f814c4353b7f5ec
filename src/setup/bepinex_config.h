#pragma once
// The two BepInEx log settings that the companion needs off, in
// "BepInEx/config/BepInEx.cfg": UnityLogListening in [Logging] and Enabled in
// [Logging.Console]. Every other line of the file stays as it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

inline constexpr const char* kBepinexConfigFile = "BepInEx/config/BepInEx.cfg";

struct LogSettings {
  std::optional<bool> unity_log_listening;  // [Logging] UnityLogListening
  std::optional<bool> console_enabled;      // [Logging.Console] Enabled

  bool operator==(const LogSettings&) const = default;
};

// Reads both settings from the file's text; the last occurrence wins.
LogSettings read_log_settings(std::string_view text);

// Sets `key = value` in `[section]`: the first line of the section holding the
// key is replaced, or the line is inserted right below the header, or the
// section is appended at the end.
void set_ini_value(std::vector<std::string>& lines, std::string_view section,
                   std::string_view key, std::string_view value);

// The file's text with both settings set to false, every line ended by the
// text's line end (CRLF when it holds one anywhere, else LF; carriage returns
// that end an LF text then end lines of their own).
std::string with_log_settings_off(std::string_view text);

// Writes both settings as false. The file is replaced through a temporary
// sibling and a rename (never truncated in place), keeping its permissions,
// and not written at all when nothing changes. Other hard links to the file
// keep the old text. Fails with a sentence when an existing file is not
// UTF-8 text, or with the system's error text.
Status write_log_settings(const std::filesystem::path& game_dir);

}  // namespace qm
