#pragma once
// The Windows shell's own state, shared by its files: one record per window,
// the loop and the tray. Nothing outside src/shell/win32 includes this header.

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/main_thread_call.h"
#include "shell/page_store.h"
#include "shell/win32/win32_shell.h"

namespace qm::shell::win32 {

inline Error no_window(const std::string& label) {
  return make_error("There is no window labelled " + label + ".");
}

inline Error loop_ended() { return make_error("The event loop has ended."); }

// The loop's private messages to its message-only window.
inline constexpr UINT kRunJobs = WM_APP + 1;
inline constexpr UINT kEndLoop = WM_APP + 2;
// The tray icon's notifications to the tray window.
inline constexpr UINT kTrayNotify = WM_APP + 3;
// Shows the runtime's failure in a message box, outside any job.
inline constexpr UINT kShowFailure = WM_APP + 4;

struct WindowRecord {
  Win32Shell::Impl* impl = nullptr;
  std::string label;
  HWND hwnd = nullptr;
  std::string page;
  bool transparent = false;
  std::optional<Rgba> background;
  NavigationHandler navigation;
  bool decorations = true;
  bool resizable = true;
  bool focusable = true;
  bool skip_taskbar = false;
  // The smallest inner size in physical pixels, at `dpi`.
  std::optional<Size> min_inner;
  UINT dpi = 96;
  HBRUSH background_brush = nullptr;

  std::unique_ptr<WebView> view;
  // Where the page would stand when no web view can be made: a static text.
  HWND fallback = nullptr;
  std::string fallback_text;
  // The strip along the edges of a resizable window without decorations,
  // over the web view (win32_frame.cpp).
  HWND sizing_edges = nullptr;

  // The pointer feed of a window that sizes and moves itself.
  PointerHook pointer_hook;
  bool hook_resizing = false;  // the hook's resize runs under the mouse capture
  bool hook_moving = false;    // the system's move loop runs for the hook
  std::string hook_cursor;

  ~WindowRecord();
};

struct Win32Shell::Impl {
  Impl(std::span<const PageEntry> pages, EnvironmentFactory factory)
      : store(pages), make_environment(std::move(factory)) {}

  Win32Shell* self = nullptr;
  PageStore store;
  AssetScope assets;
  EnvironmentFactory make_environment;
  const CommandTable* commands = nullptr;
  CommandTable shell_functions;
  PermissionSet permissions;
  std::string page_facts = "{}";
  WindowListener listener;

  // The loop.
  mutable std::mutex lock;
  std::deque<Job> queue;
  bool drain_posted = false;
  bool running = false;
  bool ended = false;
  DWORD main_thread = 0;
  std::optional<int> exit_code;
  HWND message_window = nullptr;

  // Main thread only.
  std::unique_ptr<ViewEnvironment> environment;
  enum class Runtime { starting, ready, failed };
  Runtime runtime = Runtime::starting;
  std::string runtime_failure;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows;
  // The window of another thread (the game) last seen in front while a
  // window that takes no focus was shown or pressed.
  HWND front_elsewhere = nullptr;
  void note_front_elsewhere() {
    const HWND front = GetForegroundWindow();
    if (front != nullptr && GetWindowThreadProcessId(front, nullptr) != GetCurrentThreadId()) {
      front_elsewhere = front;
    }
  }

  // The tray (main thread only).
  HWND tray_window = nullptr;
  bool tray_exists = false;
  bool tray_shown = false;  // the notification area holds the icon
  HICON tray_icon = nullptr;
  bool tray_icon_owned = false;
  TrayOptions tray_options;
  UINT taskbar_created = 0;

  bool on_main() const {
    std::lock_guard<std::mutex> guard(lock);
    return running && GetCurrentThreadId() == main_thread;
  }

  // Runs the queued jobs one at a time. A job may run a modal loop of its
  // own (a dialog, the tray menu): before it runs, the next job is announced
  // again, so that the modal loop goes on running the queue.
  void drain() {
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty() || ended) {
          drain_posted = false;
          return;
        }
        job = std::move(queue.front());
        queue.pop_front();
        drain_posted = !queue.empty() && PostMessageW(message_window, kRunJobs, 0, 0) != 0;
      }
      job();
      std::lock_guard<std::mutex> guard(lock);
      if (drain_posted) return;  // the message runs the rest
    }
  }

  Status post(Job job) {
    if (on_main()) {
      job();
      return ok();
    }
    std::lock_guard<std::mutex> guard(lock);
    if (ended) return loop_ended();
    queue.push_back(std::move(job));
    if (!drain_posted && message_window != nullptr) {
      drain_posted = PostMessageW(message_window, kRunJobs, 0, 0) != 0;
    }
    return ok();
  }

  // Runs `fn` on the main thread and waits for its answer.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    return call_on_main_thread<T>(
        on_main(), [this](Job job) { return post(std::move(job)); }, std::move(fn), loop_ended());
  }

  Status call_status(std::function<Status()> fn) {
    return call_status_on_main_thread(
        on_main(), [this](Job job) { return post(std::move(job)); }, std::move(fn), loop_ended());
  }

  // Posts a window request; fails only when the loop has ended or, on the
  // main thread, when the window does not exist.
  Status request(const std::string& label, std::function<void(WindowRecord&)> fn) {
    if (on_main()) {
      WindowRecord* record = find(label);
      if (!record) return no_window(label);
      fn(*record);
      return ok();
    }
    return post([this, label, fn = std::move(fn)] {
      if (WindowRecord* record = find(label)) fn(*record);
    });
  }

  WindowRecord* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Hands a host message to a window's page.
  void deliver(const std::string& label, const std::string& message) {
    WindowRecord* record = find(label);
    if (record && record->view) record->view->deliver(message);
  }
  void on_page_message(const std::string& label, const std::string& text, bool own_origin);

  // Windows (win32_windows.cpp).
  Status create(const std::string& label, const WindowOptions& options);
  void attach_view(WindowRecord& record);
  void show_fallback(WindowRecord& record, const std::string& sentence);
  void layout_content(WindowRecord& record);
  // Tells the window's view whether the window is on screen.
  void tell_view_visibility(WindowRecord& record);
  void runtime_started(const Status& started);
  void destroy_all();

  // The tray (win32_tray.cpp).
  Status add_tray_icon();
  void remove_tray();
  void show_tray_menu();
  void tray_event(LPARAM lparam);
  bool ensure_tray_window();

  void register_functions();
};

// Window styles for a record's settings (win32_geometry.cpp).
DWORD style_of(const WindowRecord& r);
DWORD ex_style_of(const WindowRecord& r);
// The frame around the inner area at the window's DPI (outer less inner).
RECT frame_of(const WindowRecord& r);
void restyle(WindowRecord& r);
double scale_of(const WindowRecord& r);
Monitor describe_monitor(HMONITOR monitor);

// Windows without decorations (win32_frame.cpp): no frame at all, and the
// strip along the edges, this many pixels wide, sizes a resizable one.
inline constexpr LONG kSizingEdge = 6;
bool frameless(const WindowRecord& r);
// The frame's part of the window procedure: true when it answered.
bool frame_message(WindowRecord& r, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
// No border or rounded corners drawn by the system (Windows 11) around a
// window without decorations.
void drop_system_border(const WindowRecord& r);
// Makes, places or hides the sizing strip for the window's size and styles.
void place_sizing_edges(WindowRecord& r);

// The window procedure's pointer and sizing part (win32_pointer.cpp): true
// when it handled the message and `result` holds the answer.
bool pointer_message(WindowRecord& r, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
Reply start_dragging(WindowRecord& r);

}  // namespace qm::shell::win32
