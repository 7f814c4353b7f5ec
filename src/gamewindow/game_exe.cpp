#include "gamewindow/game_exe.h"

#include "common/env.h"
#include "common/text.h"

namespace qm {

std::optional<std::string> game_exe_override_from(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> game_exe_override() {
  return game_exe_override_from(env_raw("QUILLMARK_GAME_EXE"));
}

std::vector<std::string> game_exe_names_for(const std::optional<std::string>& override_name) {
  if (override_name) return {*override_name};
  return {std::string(kDefaultGameExe)};
}

std::vector<std::string> game_exe_names() { return game_exe_names_for(game_exe_override()); }

std::optional<std::string> game_class_filter_for(const std::optional<std::string>& override_name) {
  if (override_name) return std::nullopt;
  return std::string(kGameWindowClass);
}

bool exe_name_matches(std::string_view image_path, const std::vector<std::string>& names) {
  const size_t cut = image_path.find_last_of("\\/");
  const std::string_view file = cut == std::string_view::npos ? image_path : image_path.substr(cut + 1);
  if (file.empty()) return false;
  for (const auto& name : names) {
    if (name.size() == file.size() && iequals_ascii(name, file)) return true;
  }
  return false;
}

bool class_matches(std::string_view class_name, const std::optional<std::string>& filter) {
  if (!filter) return true;
  return class_name.size() == filter->size() && iequals_ascii(class_name, *filter);
}

GameProcess find_game_process_in(const std::vector<platform::ProcessInfo>& processes,
                                 const std::vector<std::string>& names) {
  for (const auto& p : processes) {
    if (exe_name_matches(p.exe_name, names)) return {true, p.pid};
  }
  return {};
}

GameProcess find_game_process() {
  return find_game_process_in(platform::list_processes(), game_exe_names());
}

}  // namespace qm
