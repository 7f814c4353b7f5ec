#pragma once
// The GTK shell's own state, shared by its files: one record per window and
// the shell's event loop. Nothing outside src/shell/linux includes this header.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Xlib names a type "Status" with a macro; the program's Status is meant here.
#undef Status

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shell/asset_reader.h"
#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/main_thread_call.h"
#include "shell/linux/gtk_shell.h"
#include "shell/page_transport.h"
#include "shell/page_url.h"

namespace qm::shell {

inline constexpr const char* kHandlerName = "quillmark";

inline Error no_window(const std::string& label) {
  return make_error("There is no window labelled " + label + ".");
}

inline Error loop_ended() { return make_error("The event loop has ended."); }

// Calls the page transport's `receive` with `message` passed as data
// (gtk_view_transport.cpp).
void deliver_text(WebKitWebView* view, const std::string& message);

// ------------------------------------------------------------------ state

struct WindowRecord {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set once GTK has destroyed the view (its window closed); the record goes
  // at the next idle turn of the loop.
  bool view_destroyed = false;
  NavigationHandler navigation;
  // The secret that the page's transport puts before every message.
  std::string secret;
  // The button held since its press, for moving the window with the mouse
  // (0 once released).
  guint press_button = 0;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = 0;
  // Sees the primary button's events before the page does.
  PointerHook pointer_hook;
  bool hook_cursor_shown = false;
  // Size hints in logical pixels. A window that is not resizable is held at
  // the inner size last asked for it by equal minimum and maximum hints: GTK's
  // own not-resizable window takes its content's natural size and ignores
  // later resize requests, and overlay windows change size while the user
  // cannot resize them.
  std::optional<std::pair<gint, gint>> min_size;
  bool fixed = false;
  gint fixed_width = 1;
  gint fixed_height = 1;

  // The inner size last asked and the size the window has by its last
  // configure event, in logical pixels. While they differ the window system
  // has not applied the request yet, and two things wait for it: a move (GTK
  // moves a shown window at once, with its old size, and a window manager
  // that keeps windows on screen then pushes a shrinking window away from an
  // edge), and lifting the limits of a window made resizable again (lifted
  // before the window has its new size, the window manager may settle it at
  // its minimum size). Each waits at most a moment.
  std::optional<std::pair<gint, gint>> asked;
  std::optional<std::pair<gint, gint>> configured;
  std::optional<std::pair<gint, gint>> pending_move;
  bool release_pending = false;
  guint settle_source = 0;

  ~WindowRecord() {
    if (settle_source) g_source_remove(settle_source);
  }
};

struct GtkShell::Impl {
  explicit Impl(std::span<const PageEntry> pages) : store(pages) {}

  GtkShell* self = nullptr;
  PageStore store;
  AssetScope assets;
  const CommandTable* commands = nullptr;
  CommandTable shell_functions;
  PermissionSet permissions;
  std::string page_facts = "{}";
  WindowListener listener;

  // The loop.
  mutable std::mutex lock;
  std::deque<Job> queue;
  bool drain_scheduled = false;
  bool running = false;
  bool ended = false;
  std::thread::id main_thread;
  std::optional<int> exit_code;
  GMainLoop* loop = nullptr;

  // Main thread only.
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows;
  GtkStatusIcon* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  TrayOptions tray_options;

  bool on_main() const {
    std::lock_guard<std::mutex> guard(lock);
    return running && std::this_thread::get_id() == main_thread;
  }

  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> guard(impl->lock);
        if (impl->queue.empty() || impl->ended) {
          impl->drain_scheduled = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(impl->queue.front());
        impl->queue.pop_front();
      }
      job();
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
    if (!drain_scheduled) {
      drain_scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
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

  // A view that is alive, for a new view to share its web process; none
  // when no window is left.
  WebKitWebView* related_view() const {
    for (const auto& [label, record] : windows) {
      if (record->view && !record->view_destroyed) return record->view;
    }
    return nullptr;
  }

  WindowRecord* find_view(WebKitWebView* view) const {
    for (const auto& [label, record] : windows) {
      if (record->view == view) return record.get();
    }
    return nullptr;
  }

  static bool view_is_own(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_own_origin(uri);
  }

  // Hands one host message to the page of a window, which its transport
  // receives as text; pages of other origins get nothing. The text goes as
  // the argument of a function call, as data: it is neither quoted into nor
  // parsed as script, whatever its size.
  void deliver(const std::string& label, const std::string& message) {
    WindowRecord* record = find(label);
    if (!record || !view_is_own(record->view)) return;
    deliver_text(record->view, message);
  }

  void ensure_context();
  Status create(const std::string& label, const WindowOptions& options);
  void register_shell_functions();
  double scale_of(const WindowRecord& record) const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
  }

  // Last, so that it ends first: the request it is answering may still post
  // its answer to the loop's queue.
  AssetReader reads{assets};
};

// The window's size hints from its record, and its configure events
// (gtk_window_geometry.cpp).
void apply_size_hints(WindowRecord& r);
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);

// The per-view bridge (gtk_view_transport.cpp).
std::string transport_script(const std::string& label, const std::string& secret,
                             const std::string& facts_json = "{}");
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

// Window and view signals (gtk_window_signals.cpp).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data);
PointerReply to_hook(WindowRecord& record, PointerEvent::Kind kind, double x, double y,
                     double root_x, double root_y);

}  // namespace qm::shell
