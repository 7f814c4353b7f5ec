#pragma once
// The GTK shell's own state, shared by its files: one record per window and
// the shell's event loop. Nothing outside src/shell/linux includes this header.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Xlib names a type "Status" with a macro; the program's Status is meant here.
#undef Status

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shell/asset_reader.h"
#include "shell/linux/gtk_shell.h"
#include "shell/page_transport.h"
#include "shell/page_url.h"
#include "shell/shell_core.h"

namespace qm::shell {

inline constexpr const char* kHandlerName = "quillmark";

// Calls the page transport's `receive` with `message` passed as data
// (gtk_view_transport.cpp).
void deliver_text(WebKitWebView* view, const std::string& message);

// ------------------------------------------------------------------ state

struct WindowRecord : ShellWindow {
  GtkShell::Impl* impl = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set once GTK has destroyed the view (its window closed); the record goes
  // at the next idle turn of the loop.
  bool view_destroyed = false;
  // The secret that the page's transport puts before every message.
  std::string secret;
  // The button held since its press, for moving the window with the mouse
  // (0 once released).
  guint press_button = 0;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = 0;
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

struct GtkShell::Impl : ShellCore<WindowRecord> {
  explicit Impl(std::span<const PageEntry> pages) : ShellCore(pages) {}

  GtkShell* self = nullptr;

  // The loop.
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;

  // Main thread only.
  WebKitWebContext* context = nullptr;
  GtkStatusIcon* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  TrayOptions tray_options;

  bool on_loop_thread() const override { return std::this_thread::get_id() == main_thread; }

  bool ask_drain() override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    return true;
  }

  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> guard(impl->lock);
        if (impl->queue.empty() || impl->ended) {
          impl->drain_pending = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(impl->queue.front());
        impl->queue.pop_front();
      }
      job();
    }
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
  void deliver(const std::string& label, const std::string& message) override {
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
