#include "platform/startup_entry.h"

#include "platform/safe_files.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace qm::platform {
namespace {

constexpr const char* kEntryFile = "Quillmark.desktop";
constexpr const char* kLegacyFile = "CorvaneDeckTracker.desktop";

// Exec= quoting of the desktop entry format: the path in double quotes, with
// the characters that are special inside them escaped by a backslash, and
// '%' doubled.
std::string quote_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string default_startup_key() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/autostart";
  return "";
}

bool remove_legacy_startup_entry(const std::string& key) {
  if (key.empty()) return false;
  std::error_code ec;
  return std::filesystem::remove(std::filesystem::path(key) / kLegacyFile, ec);
}

bool add_startup_entry(const std::string& key, const std::filesystem::path& executable) {
  if (key.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(key, ec);
  if (!std::filesystem::is_directory(key, ec)) return false;
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quillmark\n"
      "Comment=Corvane Deck Tracker companion window\n"
      "Exec=" + quote_exec(executable.string()) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Through a fresh temporary file renamed over the entry: nothing standing
  // at the entry's name or beside it (a link, a hard link, a pipe) is
  // written through or waited on.
  return static_cast<bool>(
      replace_file_no_follow(std::filesystem::path(key) / kEntryFile, text, FileAccess::standard));
}

bool remove_startup_entry(const std::string& key) {
  if (key.empty()) return false;
  std::error_code ec;
  return std::filesystem::remove(std::filesystem::path(key) / kEntryFile, ec);
}

bool startup_entry_present(const std::string& key) {
  if (key.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(key) / kEntryFile, ec);
}

}  // namespace qm::platform
