#include "gamewindow/game_window_tracker.h"

#include <algorithm>

#include "common/path_text.h"
#include "gamewindow/game_exe.h"

namespace qm {

platform::WindowChanges GameWindowTracker::refresh() {
  platform::WindowChanges changes = m_watch.take_changes();
  if (changes.everything) {
    forget_all();
    return changes;
  }
  if (changes.front) m_front.reset();
  if (changes.window_list) {
    m_list_read = false;
    m_result.reset();
  }
  if (changes.work_area) {
    m_work_read = false;
    m_result.reset();
  }
  for (const platform::NativeWindow w : changes.changed) {
    auto it = m_entries.find(w);
    if (it != m_entries.end()) {
      // The process behind a window stays; its image is read again only
      // when the window names another process.
      it->second.info_read = false;
      it->second.rect_read = false;
    }
    if (w == m_work_for) m_work_read = false;
    m_result.reset();
  }
  for (const platform::NativeWindow w : changes.gone) {
    m_entries.erase(w);
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), w), m_watched.end());
    if (w == m_work_for) m_work_read = false;
    m_list_read = false;
    m_result.reset();
    m_front.reset();
  }
  return changes;
}

void GameWindowTracker::forget_all() {
  m_list_read = false;
  m_list.clear();
  m_entries.clear();
  m_work_read = false;
  m_work_for = 0;
  m_result.reset();
  m_front.reset();
}

bool GameWindowTracker::is_game_process(Entry& entry) {
  const uint32_t pid = entry.info->pid;
  if (pid == 0) return false;
  if (!entry.image_read || entry.image_pid != pid) {
    const auto image = m_watch.system().process_image_path(pid);
    entry.image = image ? std::optional<std::string>(path_raw_text(*image)) : std::nullopt;
    entry.image_pid = pid;
    entry.image_read = true;
  }
  return entry.image && exe_name_matches(*entry.image, m_names);
}

GameWindow GameWindowTracker::game_window(const std::vector<std::string>& names,
                                          const std::optional<std::string>& class_filter) {
  if (!m_names_known || names != m_names || class_filter != m_filter) {
    // Other names make other windows the game: every reading is taken again.
    forget_all();
    m_names = names;
    m_filter = class_filter;
    m_names_known = true;
  }
  if (m_result) return *m_result;

  const platform::GameWindowSystem& system = m_watch.system();
  if (!m_list_read) {
    m_list = system.top_level_windows();
    m_list_read = true;
    std::erase_if(m_entries, [&](const auto& kv) {
      return std::find(m_list.begin(), m_list.end(), kv.first) == m_list.end();
    });
  }

  // The windows that are or may become the game are watched: the game's own
  // windows, and those that do not yet tell their class or process.
  std::vector<platform::NativeWindow> watch;
  std::optional<platform::NativeWindow> best;
  uint64_t best_area = 0;
  for (const platform::NativeWindow window : m_list) {
    Entry& e = m_entries[window];
    if (!e.info_read) {
      e.info = system.window_info(window);
      e.info_read = true;
    }
    if (!e.info) continue;
    if (!class_matches(e.info->class_name, class_filter)) {
      if (e.info->class_name.empty()) watch.push_back(window);
      continue;
    }
    if (e.info->pid == 0) {
      watch.push_back(window);
      continue;
    }
    if (!is_game_process(e)) continue;
    watch.push_back(window);
    // The same tests as the search, in its order.
    if (!e.info->visible || e.info->minimised || e.info->tool_window) continue;
    if (!e.rect_read) {
      e.rect = system.client_rect_on_screen(window);
      e.rect_read = true;
    }
    if (!e.rect || e.rect->width <= 0 || e.rect->height <= 0) continue;
    const uint64_t area = static_cast<uint64_t>(e.rect->width) * static_cast<uint64_t>(e.rect->height);
    if (!best || area > best_area) {
      best = window;
      best_area = area;
    }
  }
  std::sort(watch.begin(), watch.end());
  if (watch != m_watched) {
    m_watch.watch_windows(watch);
    m_watched = watch;
  }

  GameWindow out;
  if (best) {
    const auto& rect = m_entries[*best].rect;
    if (m_work_for != *best) m_work_read = false;
    if (!m_work_read) {
      m_work = system.work_area_of(*best);
      m_work_for = *best;
      m_work_read = true;
    }
    if (m_work) out = game_window_at(*best, *rect, *m_work);
  }
  m_result = out;
  return out;
}

GameWindow GameWindowTracker::game_window() {
  const auto override_name = game_exe_override();
  return game_window(game_exe_names_for(override_name), game_class_filter_for(override_name));
}

bool GameWindowTracker::game_in_front(const std::vector<std::string>& names,
                                      const std::optional<std::string>& class_filter) {
  if (m_front && names == m_front_names && class_filter == m_front_filter) return *m_front;
  m_front = game_is_foreground(m_watch.system(), names, class_filter);
  m_front_names = names;
  m_front_filter = class_filter;
  return *m_front;
}

bool GameWindowTracker::game_in_front() {
  const auto override_name = game_exe_override();
  return game_in_front(game_exe_names_for(override_name), game_class_filter_for(override_name));
}

}  // namespace qm
