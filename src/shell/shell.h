#pragma once
// The desktop web-view shell as the application sees it: an event loop on the
// main thread, posting work to it, events to the pages, ending the process,
// windows addressed by label, the command bridge, the asset protocol's scope,
// dialogs, the URL opener and the tray icon.
//
// Thread rule: `run` is called once, on the main thread, after the
// `set_...` calls that configure the bridge. Every other member may be called
// from any thread: window requests and tray changes made off the main thread
// are carried to it (queries and `create_window` wait for their answer there;
// the other requests return once posted). A request that cannot be delivered
// because the loop has ended returns an error.
//
// The members beyond the event loop have answers here for a shell without
// windows: requests fail with "The shell has no windows." and queries find
// nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm::shell {

class AssetScope;
class CommandTable;
struct PermissionSet;

using Job = std::function<void()>;

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// A monitor: its whole area and its work area (less docked bars) in physical
// pixels, and its scale factor (physical pixels per logical pixel).
struct Monitor {
  Position position;
  Size size;
  Position work_position;
  Size work_size;
  double scale = 1.0;
};

// A navigation handler: given the target URL of a navigation, whether it may
// go ahead. Runs on the main thread.
using NavigationHandler = std::function<bool(const std::string& url)>;

// How a window is built. Sizes are logical pixels.
struct WindowOptions {
  std::string page = "index.html";  // path of an embedded page
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;  // the window and its web view
  std::optional<Rgba> background;
  bool skip_taskbar = false;
  bool focusable = true;
  bool centered = false;
  NavigationHandler navigation;  // none: every navigation goes ahead
};

enum class WindowEventKind { close_requested, focused, unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// Runs on the main thread for every event of every window.
using WindowListener = std::function<void(const std::string& label, WindowEvent& event)>;

// The primary button's pointer events in a window, for a window that moves
// and sizes itself with the mouse instead of leaving it to the window
// manager. Coordinates are physical pixels: in the window's client area and
// on the screen. `move_request` is the page asking to move the window with
// the button that is still held since `press` (the press's coordinates).
struct PointerEvent {
  enum class Kind { press, motion, release, move_request };
  Kind kind = Kind::motion;
  int32_t x = 0;
  int32_t y = 0;
  int32_t screen_x = 0;
  int32_t screen_y = 0;
};

struct PointerReply {
  bool taken = false;   // the page does not see the event
  std::string cursor;   // a cursor name ("ew-resize", ...); empty: the page's
};

// Runs on the main thread; a release is always passed on to the page too.
using PointerHook = std::function<PointerReply(const PointerEvent& event)>;

// File and folder dialogs.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  bool save = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  std::string parent_window;  // label, or empty
};

// Paths chosen (empty when the dialog was cancelled); runs on the main thread.
using FileDialogDone = std::function<void(std::vector<std::string> paths)>;

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string parent_window;
};

// True for OK / Yes; runs on the main thread.
using MessageDialogDone = std::function<void(bool accepted)>;

// The tray icon and its menu.
struct TrayMenuItem {
  enum class Kind { normal, check, separator };
  Kind kind = Kind::normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items
};

struct TrayOptions {
  std::string icon_png;  // PNG bytes; empty: the program's default icon
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
  std::function<void()> on_left_click;                      // main thread, on button release
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---------------------------------------------------------------- loop

  // True on the thread that runs the event loop.
  virtual bool on_main_thread() const = 0;

  // Runs the job at once when called on the main thread; otherwise queues it
  // for the main thread (jobs run one at a time, in the order posted). Once
  // the loop has ended the job is dropped and an error is returned.
  virtual Status post(Job job) = 0;

  // Asks the loop to end; `run` then returns `code`.
  virtual void exit(int code) = 0;

  // Sends a named event with a JSON payload (text) to every page of the
  // program's own origin that listens to it (see `page_event_listeners`).
  // The payload reaches the page as data.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Enters the event loop on the calling (main) thread, calls `setup` once
  // when the loop is ready, and returns the exit code asked for with `exit`.
  // A failed `setup` ends the loop: its error is returned.
  virtual Result<int> run(const std::function<Status()>& setup) = 0;

  // ---------------------------------------------------------------- bridge
  // Set before `run`; the objects must outlive the loop.

  virtual void set_commands(const CommandTable* /*commands*/) {}
  virtual void set_permissions(const PermissionSet& /*permissions*/) {}
  virtual void set_window_listener(WindowListener /*listener*/) {}
  // What the program tells every page before its scripts run: a JSON object
  // (text) that the pages read as `facts` of the host transport. "{}" unless
  // set.
  virtual void set_page_facts(const std::string& /*json_object*/) {}
  // The asset protocol's scope, or none for a shell without web views.
  virtual AssetScope* asset_scope() { return nullptr; }

  // ---------------------------------------------------------------- windows

  // Builds a window showing an embedded page. A label already in use is
  // refused with "A window labelled {label} already exists.".
  virtual Status create_window(const std::string& label, const WindowOptions& options);
  virtual bool has_window(const std::string& label) const;

  virtual Status show(const std::string& label);
  virtual Status hide(const std::string& label);
  virtual Status unminimize(const std::string& label);
  virtual Status focus(const std::string& label);
  // Physical pixels.
  virtual Status set_inner_size(const std::string& label, Size size);
  virtual Status set_min_inner_size(const std::string& label, std::optional<Size> size);
  virtual Status set_outer_position(const std::string& label, Position position);
  virtual Status set_resizable(const std::string& label, bool on);
  virtual Status set_decorations(const std::string& label, bool on);
  virtual Status set_skip_taskbar(const std::string& label, bool on);
  // Hands the window's pointer events to `hook` before its page sees them
  // (replacing an earlier hook).
  virtual Status set_pointer_hook(const std::string& label, PointerHook hook);

  virtual Result<bool> is_visible(const std::string& label) const;
  virtual Result<Size> inner_size(const std::string& label) const;
  virtual Result<Size> outer_size(const std::string& label) const;
  // The thickness of the frame around the window's inner area: its outer
  // size less its inner size, the same at every size. Taken from what the
  // window manager states of the frame, it does not depend on whether a size
  // change has been taken in yet.
  virtual Result<Size> frame_size(const std::string& label) const;
  virtual Result<Position> outer_position(const std::string& label) const;
  virtual Result<Monitor> current_monitor(const std::string& label) const;
  virtual Result<Monitor> primary_monitor() const;
  // The native window (an X11 window id here, an HWND on Windows).
  virtual Result<uint64_t> native_handle(const std::string& label) const;
  // The URL the window's web view shows.
  virtual Result<std::string> current_url(const std::string& label) const;

  // ---------------------------------------------------------------- dialogs

  virtual void file_dialog(const FileDialogOptions& options, FileDialogDone done);
  virtual void message_dialog(const MessageDialogOptions& options, MessageDialogDone done);
  // Opens a URL in the user's default browser.
  virtual Status open_url(const std::string& url);

  // ---------------------------------------------------------------- tray

  virtual Status create_tray(TrayOptions options);
  virtual Status set_tray_menu(std::vector<TrayMenuItem> menu);
  virtual Status set_tray_tooltip(const std::string& tooltip);
};

// The error of a shell without windows.
Error no_windows_error();

}  // namespace qm::shell
