#include "setup/game_dir.h"

#include <algorithm>

#include "common/env.h"
#include "common/json_reader.h"
#include "files/json_save.h"
#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/steam_locations.h"
#include "setup/file_text.h"

namespace qm {

using setup_detail::has_extension_ci;
using setup_detail::read_utf8_file;
using setup_detail::split_lines;

std::filesystem::path normalize_game_dir(const std::filesystem::path& path) {
  // "dir/CorvaneTCG.exe/" means the same as "dir/CorvaneTCG.exe".
  std::filesystem::path p = path;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::error_code ec;
  const bool names_file = std::filesystem::is_regular_file(path, ec);
  if (!names_file && !has_extension_ci(p, "exe")) return path;
  if (p.empty() || p == p.root_path()) return path;  // no parent
  return p.parent_path();
}

std::optional<std::filesystem::path> game_json_path() {
  auto data = platform::data_folder();
  if (!data) return std::nullopt;
  return *data / "game.json";
}

std::string saved_game_dir_text(const std::filesystem::path& dir) {
  const std::string quoted = Json(path_display(dir)).dump();
  return "{\n  \"v\": 1,\n  \"gameDir\": " + quoted + "\n}\n";
}

std::optional<std::filesystem::path> parse_saved_game_dir(std::string_view text) {
  auto parsed = parse_json_strict(text, {Bom::refuse, Duplicates::refuse});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = *parsed;
  const auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_unsigned() || json_u64(*v) != 1u) return std::nullopt;
  const auto dir = doc.find("gameDir");
  if (dir == doc.end() || !dir->is_string()) return std::nullopt;
  return path_from_utf8(dir->get<std::string>());
}

std::vector<std::filesystem::path> parse_library_folders(std::string_view text) {
  std::vector<std::filesystem::path> out;
  constexpr std::string_view kKey = "\"path\"";
  for (const std::string& raw : split_lines(text)) {
    const std::string_view line = trim_unicode(raw);
    if (line.substr(0, kKey.size()) != kKey) continue;
    const std::string_view rest = line.substr(kKey.size());
    const size_t open = rest.find('"');
    if (open == std::string_view::npos) continue;
    const size_t close = rest.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view value = rest.substr(open + 1, close - open - 1);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      unescaped.push_back(value[i]);
      if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    out.push_back(path_from_utf8(unescaped));
  }
  return out;
}

GameDirResolution resolve_game_dir_from(const GameDirSources& sources) {
  if (sources.env_value) {
    const std::string_view trimmed = trim_unicode(*sources.env_value);
    if (!trimmed.empty()) {
      return {normalize_game_dir(path_from_utf8(std::string(trimmed))), "env"};
    }
  }

  if (sources.game_json) {
    if (auto text = read_utf8_file(*sources.game_json, kGameJsonMaxBytes)) {
      if (auto dir = parse_saved_game_dir(*text)) return {*dir, "saved"};
    }
  }

  std::optional<std::string> steam;
  if (sources.steam_user_path) steam = sources.steam_user_path();
  if (!steam && sources.steam_machine_path) steam = sources.steam_machine_path();
  if (!steam) return {std::nullopt, "none"};

  // Steam may write either separator; the folder is used with the
  // platform's own.
  constexpr char kSep = static_cast<char>(std::filesystem::path::preferred_separator);
  std::replace(steam->begin(), steam->end(), '/', kSep);
  const std::filesystem::path steam_dir = path_from_utf8(*steam);

  const auto vdf =
      read_utf8_file(steam_dir / "steamapps" / "libraryfolders.vdf", kLibraryFoldersMaxBytes);
  if (!vdf) return {std::nullopt, "none"};

  std::vector<std::filesystem::path> libraries{steam_dir};
  for (auto& lib : parse_library_folders(*vdf)) libraries.push_back(std::move(lib));

  for (const auto& library : libraries) {
    const auto candidate = library / "steamapps" / "common" / "Corvane TCG";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate / kGameExeFile, ec)) {
      return {candidate, "steam"};
    }
  }
  return {std::nullopt, "none"};
}

GameDirResolution resolve_game_dir() {
  GameDirSources sources;
  sources.env_value = env_text("CORVANE_GAME_DIR");
  sources.game_json = game_json_path();
  sources.steam_user_path = [] { return platform::steam_user_path(); };
  sources.steam_machine_path = [] { return platform::steam_machine_install_path(); };
  return resolve_game_dir_from(sources);
}

Status save_game_dir_to(const std::optional<std::filesystem::path>& game_json,
                        const std::filesystem::path& dir) {
  if (!game_json) return make_error("The tracker data root is not available.");
  std::error_code ec;
  std::filesystem::create_directories(game_json->parent_path(), ec);
  if (ec) return make_error(os_error_text(ec));
  const SaveResult saved = save_json_text(*game_json, saved_game_dir_text(dir));
  if (!saved) return make_error(saved.error().description);
  return ok();
}

Status save_game_dir(const std::filesystem::path& dir) {
  return save_game_dir_to(game_json_path(), dir);
}

}  // namespace qm
