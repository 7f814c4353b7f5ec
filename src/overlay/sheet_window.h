#pragma once
// What the overlay needs of the web-view shell's windows, as a small interface
// the shell implements (tests use a recording fake). Window operations are
// requests the shell carries out on its main thread: callers wait for the
// answer of a query but never for an operation, and ignore an operation's
// failure. Sizes and positions are physical pixels.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamewindow/game_window.h"
#include "overlay/geometry.h"
#include "overlay/sheet_registry.h"
#include "overlay_prefs/overlay_prefs.h"
#include "platform/window_region.h"
#include "shell/shell.h"

namespace qm::platform {
class Worker;
}  // namespace qm::platform

namespace qm::overlay {

struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const WindowPoint&) const = default;
};

// A pointer event on a sheet window as the shell hands it over, on the
// thread that owns the windows.
using SheetPointer = shell::PointerEvent;

// Whether the event was taken from the page, and the resize edge whose
// cursor shows (none: the page's cursor).
struct SheetPointerReply {
  bool taken = false;
  DragEdge cursor = DragEdge::none;
};

using SheetPointerHook = std::function<SheetPointerReply(const SheetPointer&)>;

class SheetWindow {
 public:
  virtual ~SheetWindow() = default;
  virtual std::string label() const = 0;
  virtual std::optional<platform::NativeWindow> native_handle() = 0;

  // A window that is not resizable takes exactly the inner size asked next,
  // whatever minimum size was set before (the collapsed square is smaller
  // than any sheet); made resizable again, the minimum size applies again.
  virtual void set_resizable(bool resizable) = 0;
  virtual void set_min_inner_size(WindowSize size) = 0;
  virtual void set_inner_size(WindowSize size) = 0;
  virtual void set_outer_position(WindowPoint point) = 0;

  virtual std::optional<WindowSize> inner_size() = 0;
  virtual std::optional<WindowSize> outer_size() = 0;
  virtual std::optional<WindowPoint> outer_position() = 0;
  // The frame around the inner area (outer size less inner size), which is
  // the same at every size; unlike the two sizes it does not depend on
  // whether the window system has applied the last size asked.
  virtual std::optional<WindowSize> frame_size() = 0;

  // Hands the window's pointer events to `hook` first; false when the window
  // cannot take one.
  virtual bool set_pointer_hook(SheetPointerHook /*hook*/) { return false; }
};

// The application as the overlay sees it. The host lives until the process
// ends; background work keeps a shared pointer to it.
class OverlayHost {
 public:
  OverlayHost();
  virtual ~OverlayHost();

  // The window with this label, or nothing when it does not exist.
  virtual std::shared_ptr<SheetWindow> window(std::string_view label) = 0;
  // The monitor a window stands on (nothing when the window does not exist or
  // the query fails), and the primary monitor.
  virtual std::optional<MonitorArea> window_monitor(std::string_view label) = 0;
  virtual std::optional<MonitorArea> primary_monitor() = 0;
  // Sends an event with a JSON payload to every page; failures are dropped.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;

  // The game window, read afresh.
  virtual GameWindow game_window() { return find_game_window(); }
  // Runs work on the host's layout worker ("qm-layout"), one job after
  // another; the worker lives as long as the host.
  virtual void run_in_background(std::function<void()> work);
  // Sets a native window's drawn and input shapes.
  virtual bool set_shapes(platform::NativeWindow window, const platform::WindowShape& bounding,
                          const platform::WindowShape& input) {
    return platform::set_window_shapes(window, bounding, input);
  }
  // Gives a native window the outline of a polygon.
  virtual bool set_polygon(platform::NativeWindow window,
                           const std::vector<platform::RegionPoint>& points) {
    return platform::set_window_polygon(window, points);
  }
  // The overlay preferences.
  virtual OverlayPrefsStore& prefs() { return overlay_prefs_store(); }
  // The shared sheet state (collapsed sides, holes, applied shapes).
  virtual SheetRegistry& sheets() { return sheet_registry(); }

 private:
  std::unique_ptr<platform::Worker> m_layout;
};

// The monitor that stands in without a game window (the viewer's, else the
// primary, else 1920 x 1040 at 0, 0).
MonitorArea fallback_monitor(OverlayHost& host);

}  // namespace qm::overlay
