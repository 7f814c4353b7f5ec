#include "gamewindow/game_window.h"

#include "common/path_text.h"
#include "gamewindow/game_exe.h"

namespace qm {
namespace {

bool is_game_process(const platform::GameWindowSystem& system, uint32_t pid,
                     const std::vector<std::string>& names) {
  if (pid == 0) return false;
  const auto image = system.process_image_path(pid);
  return image && exe_name_matches(path_raw_text(*image), names);
}

}  // namespace

GameWindow game_window_at(platform::NativeWindow window, const platform::ScreenRect& client,
                          const platform::ScreenRect& work) {
  GameWindow out;
  if (work.width <= 0 || work.height <= 0) return out;
  out.found = true;
  out.x = client.x;
  out.y = client.y;
  out.width = client.width;
  out.height = client.height;
  out.work_x = work.x;
  out.work_y = work.y;
  out.work_width = work.width;
  out.work_height = work.height;
  out.hwnd = window;
  return out;
}

GameWindow find_game_window(const platform::GameWindowSystem& system,
                            const std::vector<std::string>& names,
                            const std::optional<std::string>& class_filter) {
  std::optional<platform::NativeWindow> best;
  uint64_t best_area = 0;
  for (const platform::NativeWindow window : system.top_level_windows()) {
    // The cheap tests come before the process is looked at.
    const auto info = system.window_info(window);
    if (!info || !info->visible || info->minimised || info->tool_window) continue;
    if (!class_matches(info->class_name, class_filter)) continue;
    if (!is_game_process(system, info->pid, names)) continue;
    const auto rect = system.client_rect_on_screen(window);
    if (!rect || rect->width <= 0 || rect->height <= 0) continue;
    const uint64_t area = static_cast<uint64_t>(rect->width) * static_cast<uint64_t>(rect->height);
    if (!best || area > best_area) {
      best = window;
      best_area = area;
    }
  }
  GameWindow out;
  if (!best) return out;
  const auto rect = system.client_rect_on_screen(*best);
  if (!rect || rect->width <= 0 || rect->height <= 0) return out;
  const auto work = system.work_area_of(*best);
  if (!work) return out;
  return game_window_at(*best, *rect, *work);
}

GameWindow find_game_window() {
  const auto override_name = game_exe_override();
  return find_game_window(platform::game_window_system(), game_exe_names_for(override_name),
                          game_class_filter_for(override_name));
}

std::optional<GameWindowMatch> find_game_hwnd(const platform::GameWindowSystem& system,
                                              const std::vector<std::string>& names,
                                              const std::optional<std::string>& class_filter) {
  for (const platform::NativeWindow window : system.top_level_windows()) {
    const auto info = system.window_info(window);
    if (!info || !class_matches(info->class_name, class_filter)) continue;
    if (!is_game_process(system, info->pid, names)) continue;
    return GameWindowMatch{info->pid, window};
  }
  return std::nullopt;
}

std::optional<GameWindowMatch> find_game_hwnd() {
  const auto override_name = game_exe_override();
  return find_game_hwnd(platform::game_window_system(), game_exe_names_for(override_name),
                        game_class_filter_for(override_name));
}

bool game_is_foreground(const platform::GameWindowSystem& system,
                        const std::vector<std::string>& names,
                        const std::optional<std::string>& class_filter) {
  const auto root = system.foreground_root();
  if (!root || *root == 0) return false;
  const auto info = system.window_info(*root);
  if (!info || !is_game_process(system, info->pid, names)) return false;
  return class_matches(info->class_name, class_filter);
}

bool game_is_foreground() {
  const auto override_name = game_exe_override();
  return game_is_foreground(platform::game_window_system(), game_exe_names_for(override_name),
                            game_class_filter_for(override_name));
}

}  // namespace qm
