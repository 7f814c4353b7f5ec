#include "setup/bepinex_config.h"

#include <cerrno>

#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/contained_files.h"
#include "platform/safe_files.h"
#include "setup/file_text.h"

namespace qm {

using setup_detail::split_lines;

namespace {

constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

bool is_true(std::string_view value) { return iequals_ascii(value, "true"); }

std::string_view trim_leading(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

}  // namespace

LogSettings read_log_settings(std::string_view text) {
  LogSettings settings;
  std::string section;
  for (const std::string& raw : split_lines(text)) {
    const std::string_view line = trim_unicode(raw);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      section = ascii_lower(trim_unicode(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_unicode(line.substr(0, eq));
    const std::string_view value = trim_unicode(line.substr(eq + 1));
    if (section == "logging.console" && iequals_ascii(key, "Enabled")) {
      settings.console_enabled = is_true(value);
    } else if (section == "logging" && iequals_ascii(key, "UnityLogListening")) {
      settings.unity_log_listening = is_true(value);
    }
  }
  return settings;
}

void set_ini_value(std::vector<std::string>& lines, std::string_view section,
                   std::string_view key, std::string_view value) {
  const std::string header = "[" + std::string(section) + "]";
  const std::string new_line = std::string(key) + " = " + std::string(value);

  size_t header_at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (iequals_ascii(trim_unicode(lines[i]), header)) {
      header_at = i;
      break;
    }
  }
  if (header_at == lines.size()) {
    if (!lines.empty() && !trim_unicode(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(new_line);
    return;
  }
  for (size_t i = header_at + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (trim_leading(line).substr(0, 1) == "[") break;  // the next section
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (iequals_ascii(trim_unicode(line.substr(0, eq)), key)) {
      lines[i] = new_line;
      return;
    }
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header_at + 1), new_line);
}

std::string with_log_settings_off(std::string_view text) {
  const std::string line_end = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = split_lines(text);
  if (line_end == "\n" && !lines.empty() && lines.back().ends_with('\r')) {
    // Carriage returns at the very end of an LF file each end a line. Left in
    // the last line, the line feed written after it would pair with them, and
    // the next write would take the file for a CRLF one and rewrite it all.
    std::string& last = lines.back();
    const size_t kept = last.find_last_not_of('\r') + 1;  // npos + 1 == 0
    const size_t returns = last.size() - kept;
    last.resize(kept);
    lines.insert(lines.end(), returns - 1, std::string());
  }
  set_ini_value(lines, "Logging", "UnityLogListening", "false");
  set_ini_value(lines, "Logging.Console", "Enabled", "false");

  std::string result;
  for (const std::string& line : lines) {
    result += line;
    result += line_end;
  }
  return result;
}

Status write_log_settings(const std::filesystem::path& game_dir) {
  // In the system's own separators: the path is shown in error sentences.
  const std::filesystem::path relative = std::filesystem::path(kBepinexConfigFile).make_preferred();
  const auto file = game_dir / relative;
  // Every folder below the game folder is walked without following a link,
  // so the configuration is never read from or written to a folder outside.
  if (Status made = platform::create_folders_below(game_dir, relative.parent_path()); !made) {
    return made;
  }

  std::string text;
  std::error_code ec;
  if (auto read = platform::read_file_no_follow(file, kMaxConfigBytes)) {
    text = std::move(*read);
  } else if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    // An existing file that cannot be read is never replaced by a fresh one:
    // that would wipe the user's other settings.
    return make_error("The BepInEx configuration " + path_display(file) +
                      " could not be read: " + read.message());
  }
  if (!is_valid_utf8(text)) {
    return make_error("The BepInEx configuration " + path_display(file) +
                      " is not UTF-8 text.");
  }

  const std::string result = with_log_settings_off(text);
  if (result == text) return ok();
  // A new file takes the old one's place with the old one's permissions; a
  // hard link to the old file is not written through (it keeps the old text),
  // so a failed or interrupted write never leaves half a configuration.
  return platform::replace_file_below(game_dir, relative, result,
                                      platform::FileAccess::keep_existing);
}

}  // namespace qm
