#pragma once
// The game's main window: where its client area is on the screen, the work
// area of its monitor, which of its windows can be told to close, and whether
// the game is in front. Stateless: every call asks the window system afresh;
// a failed reading only makes a window "not the game".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_window.h"

namespace qm {

struct GameWindow {
  bool found = false;
  int32_t x = 0;  // client area, physical screen pixels
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t work_x = 0;  // work area of the nearest monitor
  int32_t work_y = 0;
  int32_t work_width = 0;
  int32_t work_height = 0;
  platform::NativeWindow hwnd = 0;
  bool operator==(const GameWindow&) const = default;
};

struct GameWindowMatch {
  uint32_t pid = 0;
  platform::NativeWindow window = 0;
  bool operator==(const GameWindowMatch&) const = default;
};

// The found game window from its client rectangle and its monitor's work
// area; not found when the work area is empty.
GameWindow game_window_at(platform::NativeWindow window, const platform::ScreenRect& client,
                          const platform::ScreenRect& work);

// The largest visible, not minimised game window (on equal areas the
// frontmost), with its client rectangle and its monitor's work area.
GameWindow find_game_window(const platform::GameWindowSystem& system,
                            const std::vector<std::string>& names,
                            const std::optional<std::string>& class_filter);
GameWindow find_game_window();

// The first top-level game window, hidden and minimised ones included.
std::optional<GameWindowMatch> find_game_hwnd(const platform::GameWindowSystem& system,
                                              const std::vector<std::string>& names,
                                              const std::optional<std::string>& class_filter);
std::optional<GameWindowMatch> find_game_hwnd();

// Whether the window in front belongs to the game: its top-level window is of
// a game process and, without an override, of the game's class.
bool game_is_foreground(const platform::GameWindowSystem& system,
                        const std::vector<std::string>& names,
                        const std::optional<std::string>& class_filter);
bool game_is_foreground();

}  // namespace qm
