#pragma once
// The game window and whether the game is in front, kept from one look to the
// next and read again only where the window system reported a change: the
// same answers as `find_game_window` and `game_is_foreground`, at no cost when
// nothing changed. One tracker per thread, over that thread's watch.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamewindow/game_window.h"
#include "platform/game_window.h"

namespace qm {

class GameWindowTracker {
 public:
  explicit GameWindowTracker(platform::WindowWatch& watch) : m_watch(watch) {}

  // Takes in the watch's changes since the last call and gives them back.
  platform::WindowChanges refresh();

  // What `find_game_window` gives now, for these names and class filter.
  GameWindow game_window(const std::vector<std::string>& names,
                         const std::optional<std::string>& class_filter);
  // With the executable names and class filter of the environment, read now.
  GameWindow game_window();

  // What `game_is_foreground` gives now.
  bool game_in_front(const std::vector<std::string>& names,
                     const std::optional<std::string>& class_filter);
  bool game_in_front();

 private:
  // What is known of one top-level window; a reading not taken yet is absent.
  struct Entry {
    bool info_read = false;
    std::optional<platform::TopLevelInfo> info;
    bool image_read = false;
    uint32_t image_pid = 0;
    std::optional<std::string> image;
    bool rect_read = false;
    std::optional<platform::ScreenRect> rect;
  };

  void forget_all();
  bool is_game_process(Entry& entry);

  platform::WindowWatch& m_watch;

  std::vector<std::string> m_names;
  std::optional<std::string> m_filter;
  bool m_names_known = false;
  bool m_list_read = false;
  std::vector<platform::NativeWindow> m_list;  // frontmost first
  std::map<platform::NativeWindow, Entry> m_entries;
  platform::NativeWindow m_work_for = 0;
  std::optional<platform::ScreenRect> m_work;
  bool m_work_read = false;
  std::vector<platform::NativeWindow> m_watched;
  std::optional<GameWindow> m_result;

  std::vector<std::string> m_front_names;
  std::optional<std::string> m_front_filter;
  std::optional<bool> m_front;
};

}  // namespace qm
