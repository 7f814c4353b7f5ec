#pragma once
// Top-level windows as the game-window search needs them: the list of
// top-level windows (frontmost first), what each one is, its client area on
// the screen, the work area of its monitor, the window in front, and a close
// request. A window is named by an opaque native handle. Nothing here fails:
// an unreadable value is absent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// What changed in the window system since the last look, as far as a watch
// can tell: the list or stacking of top-level windows, the window in front,
// the work area, and the watched windows whose place, size, visibility, state
// or properties changed or that went away. Where the system sends no word of
// a kind of change, that kind is reported on every look.
struct WindowChanges {
  bool everything = false;  // nothing known: every reading may be stale
  bool window_list = false;
  bool front = false;
  bool work_area = false;
  std::vector<NativeWindow> changed;
  std::vector<NativeWindow> gone;
  bool any() const {
    return everything || window_list || front || work_area || !changed.empty() || !gone.empty();
  }
};

// Readings of the window system with word of their changes, for one thread:
// the watch has its own connection to the display, and its readings go
// through it.
class WindowWatch {
 public:
  virtual ~WindowWatch() = default;
  virtual const GameWindowSystem& system() const = 0;
  // The windows whose changes are reported (replaces the earlier set). A
  // window newly watched is reported once as changed, so that a reading taken
  // before the watch began is taken again.
  virtual void watch_windows(const std::vector<NativeWindow>& windows) = 0;
  // Waits until a change is at hand or `timeout` has passed; true when a
  // change is at hand.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // The changes since the last call; does not wait.
  virtual WindowChanges take_changes() = 0;
  // Requests sent to the window system so far (0 where it cannot tell), for
  // measurements.
  virtual uint64_t requests_sent() const { return 0; }
};

// A watch on the system's windows. Where changes cannot be followed (no
// display, no window manager's window list, or a system without word of
// changes) it reports everything on every look and waits out the time.
std::unique_ptr<WindowWatch> open_window_watch();

}  // namespace qm::platform
