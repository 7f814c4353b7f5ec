#include "setup/probes.h"

#include <vector>

#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/contained_files.h"
#include "platform/known_folders.h"
#include "platform/safe_files.h"
#include "setup/file_text.h"

namespace qm {

using setup_detail::has_extension_ci;
using setup_detail::read_file_bytes;
using setup_detail::read_utf8_file;
using setup_detail::write_file_bytes;

namespace {

std::optional<std::string> trimmed_text_of(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

bool probe_writable(const std::filesystem::path& game_dir) {
  const auto file = game_dir / kWriteTestFile;
  if (write_file_bytes(file, "probe")) return false;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return true;
}

std::optional<std::filesystem::path> plugin_payload_dir_for(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  const auto exe_dir = executable->parent_path();
  std::vector<std::filesystem::path> candidates{exe_dir / "plugin"};
#ifndef _WIN32
  // An installed program keeps its data apart from its executable.
  candidates.push_back(exe_dir.parent_path() / "share" / "quillmark" / "plugin");
#endif
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> plugin_payload_dir() {
  return plugin_payload_dir_for(platform::executable_path());
}

Status write_bepinex_build(const std::filesystem::path& game_dir) {
  // The folder BepInEx is not made here: the archive's unpacking made it.
  return platform::replace_file_below(game_dir, kBuildMarkerFile, PINNED_BEPINEX_BUILD,
                                      platform::FileAccess::standard, false);
}

std::optional<std::string> read_bepinex_build(const std::filesystem::path& game_dir) {
  return trimmed_text_of(game_dir / kBuildMarkerFile);
}

uint32_t count_interop_dlls(const std::filesystem::path& game_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(game_dir / kInteropFolder, ec);
  if (ec) return 0;
  uint32_t count = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (has_extension_ci(it->path(), "dll")) ++count;
  }
  return count;
}

bool interop_ready(const std::filesystem::path& game_dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(game_dir / kInteropMainDll, ec);
}

std::filesystem::path plugin_dir(const std::filesystem::path& game_dir) {
  return game_dir / kPluginFolder;
}

// The plugin's folders are walked from the game folder without following a
// link, so neither the copy nor the removal reaches a folder outside it: a
// link on the way is refused by name, and a link at the plugin folder's own
// name is removed itself, never what it leads to.
Status remove_plugin_dir(const std::filesystem::path& game_dir) {
  return platform::remove_below(game_dir, kPluginFolder);
}

Status install_plugin_files(const std::filesystem::path& game_dir,
                            const std::filesystem::path& payload_dir) {
  const auto target_dir = plugin_dir(game_dir);
  if (Status made = platform::create_folders_below(game_dir, kPluginFolder); !made) return made;
  std::error_code ec;

  for (const char* name : kPluginFiles) {
    const auto source = payload_dir / name;
    if (!std::filesystem::is_regular_file(source, ec)) {
      return make_error("The installer is missing " + path_display(source) + ".");
    }
    const auto destination = target_dir / name;
    if (files_identical(source, destination)) continue;
    // Read whole and written through the no-follow writer: a link standing at
    // the destination is replaced, its target never overwritten.
    auto bytes = platform::read_regular_file(source, kPluginFileMaxBytes);
    if (!bytes) return make_error(path_display(destination) + ": " + bytes.message());
    const std::filesystem::path relative = std::filesystem::path(kPluginFolder) / name;
    if (Status written = platform::replace_file_below(game_dir, relative, *bytes); !written) {
      return make_error(path_display(destination) + ": " + written.message());
    }
  }

  if (auto marker = plugin_removed_marker_path()) std::filesystem::remove(*marker, ec);
  return ok();
}

std::optional<std::string> installed_plugin_version(const std::filesystem::path& game_dir) {
  return trimmed_text_of(plugin_dir(game_dir) / "version.txt");
}

std::optional<std::string> payload_plugin_version(const std::filesystem::path& payload_dir) {
  return trimmed_text_of(payload_dir / "version.txt");
}

bool plugin_up_to_date(const std::filesystem::path& game_dir,
                       const std::filesystem::path& payload_dir) {
  const auto installed = plugin_dir(game_dir);
  if (!files_identical(payload_dir / kPluginFiles[0], installed / kPluginFiles[0])) return false;
  return files_identical(payload_dir / kPluginFiles[1], installed / kPluginFiles[1]);
}

bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto left = read_file_bytes(a, kPluginFileMaxBytes);
  if (!left) return false;
  const auto right = read_file_bytes(b, kPluginFileMaxBytes);
  return right && *left == *right;
}

std::optional<std::filesystem::path> plugin_removed_marker_path() {
  auto data = platform::data_folder();
  if (!data) return std::nullopt;
  return *data / "plugin-removed";
}

void mark_plugin_removed() {
  const auto marker = plugin_removed_marker_path();
  if (!marker) return;
  std::error_code ec;
  std::filesystem::create_directories(marker->parent_path(), ec);
  (void)write_file_bytes(*marker, "removed from the settings window\n");
}

}  // namespace qm
