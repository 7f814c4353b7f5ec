#include "gamewindow/game_exe.h"

#include <chrono>
#include <utility>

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

namespace {

// The processes named as the game; the others are not looked at further.
std::vector<platform::ProcessInfo> processes_named(const std::vector<std::string>& names) {
  return platform::list_processes_named(
      [&names](std::string_view exe_name) { return exe_name_matches(exe_name, names); });
}

}  // namespace

GameProcess find_game_process() {
  const std::vector<std::string> names = game_exe_names();
  return find_game_process_in(processes_named(names), names);
}

KeptGameProcess::KeptGameProcess() : KeptGameProcess(processes_named, platform::process_info) {}

KeptGameProcess::KeptGameProcess(List list, Lookup lookup, Clock clock)
    : m_list(std::move(list)), m_lookup(std::move(lookup)), m_clock(std::move(clock)) {}

uint64_t KeptGameProcess::steady_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::optional<uint64_t> KeptGameProcess::start_ms(const std::vector<std::string>& names) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t now_ms = m_clock();
  if (m_names == names) {
    if (m_kept) {
      const auto now = m_lookup(m_kept->pid);
      if (now && now->start_ms == m_kept->start_ms && exe_name_matches(now->exe_name, names)) {
        return m_kept->start_ms;
      }
    } else if (m_absent_at && now_ms >= *m_absent_at && now_ms - *m_absent_at < kAbsentRecheckMs) {
      return std::nullopt;
    }
  }
  m_kept.reset();
  m_names = names;
  m_absent_at = now_ms;
  const std::vector<platform::ProcessInfo> processes = m_list(names);
  const GameProcess game = find_game_process_in(processes, names);
  if (!game.found) return std::nullopt;
  for (const auto& p : processes) {
    if (p.pid != game.pid) continue;
    if (p.start_ms) {
      m_kept = p;
      m_absent_at.reset();
    }
    return p.start_ms;
  }
  return std::nullopt;
}

}  // namespace qm
