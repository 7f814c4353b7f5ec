#include "platform/startup_entry.h"

#include <fcntl.h>
#include <unistd.h>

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

bool write_new_file(const std::filesystem::path& target, const std::string& text) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(tmp.c_str(), target.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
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
  return write_new_file(std::filesystem::path(key) / kEntryFile, text);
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
