#pragma once
// Top-level windows as the game-window search needs them: the list of
// top-level windows (frontmost first), what each one is, its client area on
// the screen, the work area of its monitor, the window in front, and a close
// request. A window is named by an opaque native handle. Nothing here fails:
// an unreadable value is absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

using NativeWindow = uint64_t;  // 0 is no window

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct TopLevelInfo {
  bool visible = false;      // shown (mapped and viewable)
  bool minimised = false;    // iconic
  bool tool_window = false;  // a tool, dock, menu or similar helper window
  std::string class_name;    // the window class ("" when unreadable)
  uint32_t pid = 0;          // owning process, 0 when unknown
};

class GameWindowSystem {
 public:
  virtual ~GameWindowSystem() = default;
  // Every top-level window, frontmost first.
  virtual std::vector<NativeWindow> top_level_windows() const = 0;
  virtual std::optional<TopLevelInfo> window_info(NativeWindow window) const = 0;
  // Full path of a process's executable image.
  virtual std::optional<std::filesystem::path> process_image_path(uint32_t pid) const = 0;
  // Screen position and size of the client area; absent when empty.
  virtual std::optional<ScreenRect> client_rect_on_screen(NativeWindow window) const = 0;
  // Work area (less panels and docks) of the monitor nearest to the window.
  virtual std::optional<ScreenRect> work_area_of(NativeWindow window) const = 0;
  // The top-level window that holds the window in front (the active window's
  // root), or nothing.
  virtual std::optional<NativeWindow> foreground_root() const = 0;
  // Asks a window to close as its close button would. False when the request
  // could not be sent.
  virtual bool request_close(NativeWindow window) const = 0;
};

// The system's window list (on Linux the X display named by DISPLAY; with no
// display every list is empty).
const GameWindowSystem& game_window_system();

}  // namespace qm::platform
