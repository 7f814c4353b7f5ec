#include "shell/linux/gtk_shell.h"

#include <cstdlib>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Xlib names a type "Status" with a macro; the program's Status is meant here.
#undef Status

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <random>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_support.h"
#include "shell/page_url.h"

namespace qm::shell {
namespace {

constexpr const char* kHandlerName = "quillmark";

Error no_window(const std::string& label) {
  return make_error("There is no window labelled " + label + ".");
}

Error loop_ended() { return make_error("The event loop has ended."); }

// A fresh secret for one web view: 32 hexadecimal digits from the system's
// random source.
std::string make_view_secret() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

// The script installed at document start in every own-origin top frame: the
// transport that ui/assets/core.js uses, and the link-click rule of the URL
// opener. Host messages arrive through `receive` as text and are handed on as
// text.
//
// Every message the transport posts begins with the view's secret, which only
// this script holds. The message handler is reachable from every frame of the
// view, whatever its origin; the host takes a message only when it carries
// the secret, so only the own page's top frame can call.
//
// Link clicks: a primary-button click that the page has not handled, made
// without Meta or Alt, on a link that opens in a new window or is clicked
// with Ctrl or Shift held, whose address is http, https, mailto or tel, is
// cancelled and the address opened with the system's default handler. Its
// calls use ids counted down from the largest safe integer, so that they
// never meet the page's own ids.
std::string transport_script(const std::string& label, const std::string& secret) {
  return "(() => {\n"
         "  if (window.__qmHost) return;\n"
         "  const handler = window.webkit.messageHandlers." +
         std::string(kHandlerName) +
         ";\n"
         "  const secret = " +
         js_string_literal(secret) +
         ";\n"
         "  const send = (text) => handler.postMessage(secret + String(text));\n"
         "  const listeners = new Set();\n"
         "  const host = Object.freeze({\n"
         "    label: " +
         js_string_literal(label) +
         ",\n"
         "    post(text) { send(text); },\n"
         "    subscribe(fn) { listeners.add(fn); return () => listeners.delete(fn); },\n"
         "    receive(text) {\n"
         "      for (const fn of [...listeners]) {\n"
         "        try { fn(text); } catch (e) { console.error(e); }\n"
         "      }\n"
         "    },\n"
         "  });\n"
         "  Object.defineProperty(window, '__qmHost', { value: host, writable: false, "
         "configurable: false });\n"
         "  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];\n"
         "  let linkCall = Number.MAX_SAFE_INTEGER;\n"
         "  window.addEventListener('click', (event) => {\n"
         "    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) "
         "return;\n"
         "    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];\n"
         "    const link = path.find((node) => node instanceof HTMLAnchorElement || node "
         "instanceof HTMLAreaElement);\n"
         "    if (!link || !link.href) return;\n"
         "    const target = String(link.target || '').toLowerCase();\n"
         "    const newWindow = target !== '' && target !== '_self' && target !== '_parent' && "
         "target !== '_top';\n"
         "    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;\n"
         "    let url;\n"
         "    try { url = new URL(link.href, document.baseURI); } catch { return; }\n"
         "    if (!schemes.includes(url.protocol)) return;\n"
         "    event.preventDefault();\n"
         "    send(JSON.stringify({ id: linkCall--, cmd: 'shell:opener.open_url', args: { url: "
         "url.href } }));\n"
         "  });\n"
         "})();\n";
}

// Served with every page: no page may hold a frame or an embedded document,
// so no document of another origin ever runs inside a window.
constexpr const char* kPagePolicy = "frame-src 'none'; child-src 'none'; object-src 'none'";

}  // namespace

// ------------------------------------------------------------------ state

struct WindowRecord {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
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
};

namespace {

void apply_size_hints(WindowRecord& r) {
  GdkGeometry hints{};
  int flags = 0;
  if (r.fixed) {
    hints.min_width = hints.max_width = r.fixed_width;
    hints.min_height = hints.max_height = r.fixed_height;
    flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (r.min_size) {
    hints.min_width = r.min_size->first;
    hints.min_height = r.min_size->second;
    flags = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(r.window, nullptr, flags ? &hints : nullptr,
                                static_cast<GdkWindowHints>(flags));
}

}  // namespace

struct GtkShell::Impl {
  explicit Impl(std::span<const PageEntry> pages) : store(pages) {}

  GtkShell* self = nullptr;
  PageStore store;
  AssetScope assets;
  const CommandTable* commands = nullptr;
  CommandTable shell_functions;
  PermissionSet permissions;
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
    if (on_main()) return fn();
    struct Completion {
      std::promise<Result<T>> promise;
      bool done = false;
      ~Completion() {
        if (!done) promise.set_value(Result<T>(loop_ended()));
      }
    };
    auto completion = std::make_shared<Completion>();
    std::future<Result<T>> answer = completion->promise.get_future();
    Status posted = post([completion, fn = std::move(fn)] {
      completion->done = true;
      completion->promise.set_value(fn());
    });
    if (!posted) return posted.error();
    completion.reset();
    return answer.get();
  }

  Status call_status(std::function<Status()> fn) {
    Result<bool> r = call<bool>([fn = std::move(fn)]() -> Result<bool> {
      Status s = fn();
      if (!s) return s.error();
      return true;
    });
    if (!r) return r.error();
    return ok();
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

  // Hands one host message to the page of a window, as a string literal that
  // the page's transport receives; pages of other origins get nothing.
  void deliver(const std::string& label, const std::string& message) {
    WindowRecord* record = find(label);
    if (!record || !view_is_own(record->view)) return;
    const std::string script =
        "window.__qmHost && window.__qmHost.receive(" + js_string_literal(message) + ");";
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void ensure_context();
  Status create(const std::string& label, const WindowOptions& options);
  void register_shell_functions();
  double scale_of(const WindowRecord& record) const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(record.window));
  }
};

// ------------------------------------------------------------------ schemes

namespace {

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::string body, const std::string& content_range = {},
                  const char* policy = nullptr) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const char* reason = status == 200   ? "OK"
                       : status == 206 ? "Partial Content"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 416 ? "Range Not Satisfiable"
                                       : "Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  if (!content_range.empty()) {
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  }
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != kPageHost || url->port) {
    finish_bytes(request, 404, "text/plain", "not found");
    return;
  }
  Result<ServedPage> page = impl->store.serve(url->path);
  if (!page) {
    finish_bytes(request, 404, "text/plain", "not found");
    return;
  }
  finish_bytes(request, 200, page->content_type, std::move(page->bytes), {}, kPagePolicy);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->host != "localhost" || url->port) {
    finish_bytes(request, 403, "text/plain", "forbidden");
    return;
  }
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  AssetResponse r = impl->assets.serve(url->path, range ? std::optional<std::string_view>(*range)
                                                        : std::nullopt);
  finish_bytes(request, r.status, r.content_type, std::move(r.body), r.content_range);
}

// ------------------------------------------------------------------ signals

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell::Impl* impl = record->impl;
  WindowEvent event{WindowEventKind::close_requested};
  if (impl->listener) impl->listener(record->label, event);
  if (event.close_prevented) return TRUE;
  // The close goes ahead: forget the window once GTK has destroyed it.
  const std::string label = record->label;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        auto* pair = static_cast<std::pair<GtkShell::Impl*, std::string>*>(p);
        pair->first->windows.erase(pair->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkShell::Impl*, std::string>(impl, label),
      +[](gpointer p) { delete static_cast<std::pair<GtkShell::Impl*, std::string>*>(p); });
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  WindowEvent event{WindowEventKind::focused};
  if (record->impl->listener) record->impl->listener(record->label, event);
  return FALSE;
}

// A GDK pointer position in physical pixels.
int32_t physical(double logical, int scale) {
  return static_cast<int32_t>(std::lround(logical * scale));
}

PointerReply to_hook(WindowRecord& record, PointerEvent::Kind kind, double x, double y,
                     double root_x, double root_y) {
  if (!record.pointer_hook) return {};
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(record.view));
  PointerEvent event;
  event.kind = kind;
  event.x = physical(x, scale);
  event.y = physical(y, scale);
  event.screen_x = physical(root_x, scale);
  event.screen_y = physical(root_y, scale);
  // Copied: the hook may replace itself.
  PointerHook hook = record.pointer_hook;
  return hook(event);
}

// Shows the hook's cursor, or gives the cursor back to the page.
void show_hook_cursor(WindowRecord& record, const std::string& cursor) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(record.view));
  if (!window) return;
  if (cursor.empty()) {
    if (!record.hook_cursor_shown) return;
    gdk_window_set_cursor(window, nullptr);
    record.hook_cursor_shown = false;
    return;
  }
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(window), cursor.c_str());
  if (!c) return;
  gdk_window_set_cursor(window, c);
  g_object_unref(c);
  record.hook_cursor_shown = true;
}

// Hands an event to the window's hook and shows the cursor it asks for.
PointerReply hook_event(WindowRecord& record, PointerEvent::Kind kind, double x, double y,
                        double root_x, double root_y) {
  const PointerReply reply = to_hook(record, kind, x, y, root_x, root_y);
  show_hook_cursor(record, reply.cursor);
  return reply;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->press_button = event->button;
  record->press_x = static_cast<gint>(event->x_root);
  record->press_y = static_cast<gint>(event->y_root);
  record->press_time = event->time;
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  return hook_event(*record, PointerEvent::Kind::press, event->x, event->y, event->x_root,
                    event->y_root)
                 .taken;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (!record->pointer_hook) return FALSE;
  return hook_event(*record, PointerEvent::Kind::motion, event->x, event->y, event->x_root,
                    event->y_root)
                 .taken;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (event->button == record->press_button) record->press_button = 0;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  (void)hook_event(*record, PointerEvent::Kind::release, event->x, event->y, event->x_root,
                   event->y_root);
  // The page sees every release, so that it never thinks a button is held.
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
  if (record->navigation && !record->navigation(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell::Impl* impl = record->impl;
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // Only the own page's transport knows the secret; a message without it
  // comes from another frame of the view, or from a page of another origin.
  if (message.compare(0, record->secret.size(), record->secret) != 0) {
    log_line("bridge", "dropped a message from outside the page's top frame in window " +
                           record->label);
    return;
  }
  message.erase(0, record->secret.size());
  const Caller caller{GtkShell::Impl::view_is_own(record->view), record->label};
  static const CommandTable kEmpty;
  const std::string label = record->label;
  handle_page_message(message, caller, impl->commands ? *impl->commands : kEmpty,
                      impl->shell_functions, impl->permissions,
                      [impl, label](std::string reply) {
                        (void)impl->post([impl, label, reply = std::move(reply)] {
                          impl->deliver(label, reply);
                        });
                      });
}

}  // namespace

void GtkShell::Impl::ensure_context() {
  if (context) return;
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAssetScheme).c_str());
}

Status GtkShell::Impl::create(const std::string& label, const WindowOptions& options) {
  if (windows.count(label)) return make_error("A window labelled " + label + " already exists.");
  ensure_context();

  auto record = std::make_unique<WindowRecord>();
  record->impl = this;
  record->label = label;
  record->navigation = options.navigation;
  record->secret = make_view_secret();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = transport_script(label, record->secret);
  const std::string allow = own_origin() + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), record.get());

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_widget);
  gtk_window_set_title(window, options.title.c_str());
  const gint width = std::max(1, static_cast<gint>(std::lround(options.inner_size.width)));
  const gint height = std::max(1, static_cast<gint>(std::lround(options.inner_size.height)));
  gtk_window_set_default_size(window, width, height);
  record->window = window;
  if (options.min_inner_size) {
    record->min_size = {static_cast<gint>(std::lround(options.min_inner_size->width)),
                        static_cast<gint>(std::lround(options.min_inner_size->height))};
  }
  record->fixed = !options.resizable;
  record->fixed_width = width;
  record->fixed_height = height;
  apply_size_hints(*record);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.focusable);
  gtk_window_set_focus_on_map(window, options.focusable);
  if (options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window_widget, visual);
    }
    gtk_widget_set_app_paintable(window_widget, TRUE);
  }
  if (options.background || options.transparent) {
    const Rgba c = options.background.value_or(Rgba{0, 0, 0, 0});
    GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  g_signal_connect(window_widget, "delete-event", G_CALLBACK(on_delete), record.get());
  g_signal_connect(window_widget, "focus-in-event", G_CALLBACK(on_focus_in), record.get());
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), record.get());
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button_release),
                   record.get());
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), record.get());
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), record.get());

  record->window = window;
  record->view = view;
  WindowRecord* raw = record.get();
  windows.emplace(label, std::move(record));

  gtk_widget_show(view_widget);
  gtk_widget_realize(window_widget);
  if (options.visible) gtk_widget_show(window_widget);
  webkit_web_view_load_uri(raw->view, page_url(options.page).c_str());
  return ok();
}

// ------------------------------------------------------------------ shell functions

void GtkShell::Impl::register_shell_functions() {
  shell_functions.add("shell:window.hide", [this](const CommandArgs&, const CommandContext& c) -> Reply {
    if (WindowRecord* r = find(c.window)) gtk_widget_hide(GTK_WIDGET(r->window));
    return OrderedJson(nullptr);
  });
  shell_functions.add("shell:window.start_dragging",
                      [this](const CommandArgs&, const CommandContext& c) -> Reply {
                        WindowRecord* r = find(c.window);
                        if (!r || r->press_button == 0) {
                          return make_error("The window cannot be moved now.");
                        }
                        if (r->press_button == GDK_BUTTON_PRIMARY && r->pointer_hook) {
                          // The window moves itself; its hook sees the move through.
                          PointerReply reply = to_hook(*r, PointerEvent::Kind::move_request, 0, 0,
                                                       r->press_x, r->press_y);
                          if (reply.taken) return OrderedJson(nullptr);
                        }
                        gtk_window_begin_move_drag(r->window, static_cast<gint>(r->press_button),
                                                   r->press_x, r->press_y, r->press_time);
                        return OrderedJson(nullptr);
                      });
  auto file_dialog_function = [this](bool save) {
    return [this, save](const CommandArgs& args, const CommandContext& c, Responder responder) {
      const Json& raw = args.raw();
      FileDialogOptions o;
      o.save = save;
      o.parent_window = c.window;
      if (raw.contains("title") && raw["title"].is_string()) o.title = raw["title"];
      if (raw.contains("directory") && raw["directory"].is_boolean()) o.directory = raw["directory"];
      if (raw.contains("multiple") && raw["multiple"].is_boolean()) o.multiple = raw["multiple"];
      if (raw.contains("defaultPath") && raw["defaultPath"].is_string()) {
        o.default_path = raw["defaultPath"].get<std::string>();
      }
      if (raw.contains("filters") && raw["filters"].is_array()) {
        for (const Json& f : raw["filters"]) {
          if (!f.is_object()) continue;
          FileFilter filter;
          if (f.contains("name") && f["name"].is_string()) filter.name = f["name"];
          if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const Json& e : f["extensions"]) {
              if (e.is_string()) filter.extensions.push_back(e);
            }
          }
          o.filters.push_back(std::move(filter));
        }
      }
      const bool multiple = o.multiple;
      self->file_dialog(o, [responder, multiple](std::vector<std::string> paths) {
        if (paths.empty()) {
          responder.reply(nullptr);
        } else if (multiple) {
          responder.reply(OrderedJson(paths));
        } else {
          responder.reply(OrderedJson(paths.front()));
        }
      });
    };
  };
  shell_functions.add_async("shell:dialog.open", file_dialog_function(false));
  shell_functions.add_async("shell:dialog.save", file_dialog_function(true));
  shell_functions.add_async(
      "shell:dialog.message",
      [this](const CommandArgs& args, const CommandContext& c, Responder responder) {
        const Json& raw = args.raw();
        MessageDialogOptions o;
        o.parent_window = c.window;
        if (raw.contains("message") && raw["message"].is_string()) o.message = raw["message"];
        if (raw.contains("title") && raw["title"].is_string()) o.title = raw["title"];
        const std::string kind = raw.value("kind", std::string("info"));
        o.kind = kind == "warning" ? MessageKind::warning
                 : kind == "error" ? MessageKind::error
                                   : MessageKind::info;
        const std::string buttons = raw.value("buttons", std::string("ok"));
        o.buttons = buttons == "yes_no"      ? MessageButtons::yes_no
                    : buttons == "ok_cancel" ? MessageButtons::ok_cancel
                                             : MessageButtons::ok;
        self->message_dialog(o, [responder](bool accepted) { responder.reply(accepted); });
      });
  shell_functions.add("shell:opener.open_url",
                      [this](const CommandArgs& args, const CommandContext&) -> Reply {
                        auto url = args.text("url");
                        if (!url) return url.error();
                        if (!permissions.allows_url(*url)) {
                          return make_error("The URL " + *url + " is not allowed.");
                        }
                        Status opened = self->open_url(*url);
                        if (!opened) return opened.error();
                        return OrderedJson(nullptr);
                      });
}

// ------------------------------------------------------------------ GtkShell

GtkShell::GtkShell(std::span<const PageEntry> pages) : m_impl(std::make_unique<Impl>(pages)) {
  m_impl->self = this;
  m_impl->register_shell_functions();
  // The pages are flat markup with a few CSS animations: drawn without
  // WebKit's compositor each web process takes a fraction of the memory and
  // less CPU. Set before any web view exists and before
  // the program starts its threads (the shell is made first); a value the
  // user set is kept.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

GtkShell::~GtkShell() = default;

bool GtkShell::display_available() {
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

bool GtkShell::on_main_thread() const { return m_impl->on_main(); }
Status GtkShell::post(Job job) { return m_impl->post(std::move(job)); }

void GtkShell::exit(int code) {
  Impl* impl = m_impl.get();
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (!impl->exit_code) impl->exit_code = code;
  }
  // g_main_loop_quit is safe from any thread.
  std::lock_guard<std::mutex> guard(impl->lock);
  if (impl->loop) g_main_loop_quit(impl->loop);
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  const std::string message = event_message(event, payload_json);
  Impl* impl = m_impl.get();
  (void)impl->post([impl, event, message] {
    for (const auto& [label, record] : impl->windows) {
      if (page_event_listeners().listens(label, event)) impl->deliver(label, message);
    }
  });
}

Result<int> GtkShell::run(const std::function<Status()>& setup) {
  Impl* impl = m_impl.get();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const std::string named = x11 && *x11 ? x11 : wayland ? wayland : "";
    const std::string why = display_available()
                                ? "the display " + named + " could not be opened"
                                : std::string("DISPLAY and WAYLAND_DISPLAY are not set");
    return make_error("There is no display (" + why +
                      "): the companion needs a desktop session for its windows and tray icon.");
  }
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->main_thread = std::this_thread::get_id();
    impl->running = true;
    impl->loop = g_main_loop_new(nullptr, FALSE);
    if (impl->exit_code) g_main_loop_quit(impl->loop);
  }
  auto finish = [impl] {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> guard(impl->lock);
      impl->running = false;
      impl->ended = true;
      dropped.swap(impl->queue);
    }
    dropped.clear();  // jobs posted too late are dropped here
    for (auto& [label, record] : impl->windows) gtk_widget_destroy(GTK_WIDGET(record->window));
    impl->windows.clear();
    if (impl->tray) g_object_unref(impl->tray);
    impl->tray = nullptr;
    if (impl->tray_menu) gtk_widget_destroy(impl->tray_menu);
    impl->tray_menu = nullptr;
    std::lock_guard<std::mutex> guard(impl->lock);
    g_main_loop_unref(impl->loop);
    impl->loop = nullptr;
  };
  Status started = setup();
  if (!started) {
    finish();
    return started.error();
  }
  bool quit_now = false;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    quit_now = impl->exit_code.has_value();
  }
  if (!quit_now) g_main_loop_run(impl->loop);
  const int code = impl->exit_code.value_or(0);
  finish();
  return code;
}

void GtkShell::set_commands(const CommandTable* commands) { m_impl->commands = commands; }
void GtkShell::set_permissions(const PermissionSet& permissions) { m_impl->permissions = permissions; }
void GtkShell::set_window_listener(WindowListener listener) { m_impl->listener = std::move(listener); }
AssetScope* GtkShell::asset_scope() { return &m_impl->assets; }

Status GtkShell::create_window(const std::string& label, const WindowOptions& options) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, label, options] { return impl->create(label, options); });
}

bool GtkShell::has_window(const std::string& label) const {
  Impl* impl = m_impl.get();
  Result<bool> found = impl->call<bool>([impl, label]() -> Result<bool> {
    return impl->find(label) != nullptr;
  });
  return found && *found;
}

Status GtkShell::show(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) {
    // A hidden window comes back shown, also when the window manager had
    // minimised it with another window before it was hidden.
    if (!gtk_widget_get_visible(GTK_WIDGET(r.window))) gtk_window_deiconify(r.window);
    gtk_widget_show(GTK_WIDGET(r.window));
  });
}

Status GtkShell::hide(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); });
}

Status GtkShell::unminimize(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) { gtk_window_deiconify(r.window); });
}

Status GtkShell::focus(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) {
    gtk_window_present_with_time(r.window, gtk_get_current_event_time());
  });
}

Status GtkShell::set_inner_size(const std::string& label, Size size) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, size](WindowRecord& r) {
    const double scale = impl->scale_of(r);
    const gint width = std::max(1, static_cast<int>(std::lround(size.width / scale)));
    const gint height = std::max(1, static_cast<int>(std::lround(size.height / scale)));
    if (r.fixed) {
      r.fixed_width = width;
      r.fixed_height = height;
      apply_size_hints(r);
    }
    gtk_window_resize(r.window, width, height);
  });
}

Status GtkShell::set_min_inner_size(const std::string& label, std::optional<Size> size) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, size](WindowRecord& r) {
    r.min_size.reset();
    if (size) {
      const double scale = impl->scale_of(r);
      r.min_size = {static_cast<gint>(std::lround(size->width / scale)),
                    static_cast<gint>(std::lround(size->height / scale))};
    }
    apply_size_hints(r);
  });
}

Status GtkShell::set_outer_position(const std::string& label, Position position) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, position](WindowRecord& r) {
    const double scale = impl->scale_of(r);
    gtk_window_move(r.window, static_cast<gint>(std::lround(position.x / scale)),
                    static_cast<gint>(std::lround(position.y / scale)));
  });
}

Status GtkShell::set_resizable(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.fixed == !on) return;
    r.fixed = !on;
    if (r.fixed) {
      // Held at its present size until a size is asked.
      gtk_window_get_size(r.window, &r.fixed_width, &r.fixed_height);
    }
    apply_size_hints(r);
    // Made resizable, the window keeps the size last asked, which may not
    // have been applied yet; without the request the new limits alone would
    // decide its size.
    if (!r.fixed) gtk_window_resize(r.window, r.fixed_width, r.fixed_height);
  });
}

Status GtkShell::set_decorations(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) { gtk_window_set_decorated(r.window, on); });
}

Status GtkShell::set_skip_taskbar(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    gtk_window_set_skip_taskbar_hint(r.window, on);
    gtk_window_set_skip_pager_hint(r.window, on);
  });
}

Status GtkShell::set_pointer_hook(const std::string& label, PointerHook hook) {
  return m_impl->request(label, [hook = std::move(hook)](WindowRecord& r) {
    r.pointer_hook = hook;
    if (GtkWidget* view = GTK_WIDGET(r.view)) {
      gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK);
    }
  });
}

Result<bool> GtkShell::is_visible(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<bool>([impl, label]() -> Result<bool> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(r->window)));
  });
}

Result<Size> GtkShell::inner_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    gint w = 0, h = 0;
    gtk_window_get_size(r->window, &w, &h);
    const double scale = impl->scale_of(*r);
    return Size{static_cast<uint32_t>(std::lround(w * scale)),
                static_cast<uint32_t>(std::lround(h * scale))};
  });
}

// The window's outer rectangle, frame included, in physical pixels (main
// thread).
Result<GdkRectangle> frame_in_pixels(GtkShell::Impl* impl, const std::string& label) {
  WindowRecord* r = impl->find(label);
  if (!r) return no_window(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
  if (!gdk) return make_error("The window " + label + " has no native window yet.");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double scale = impl->scale_of(*r);
  return GdkRectangle{static_cast<int>(std::lround(frame.x * scale)),
                      static_cast<int>(std::lround(frame.y * scale)),
                      static_cast<int>(std::lround(frame.width * scale)),
                      static_cast<int>(std::lround(frame.height * scale))};
}

Result<Size> GtkShell::outer_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    Result<GdkRectangle> frame = frame_in_pixels(impl, label);
    if (!frame) return frame.error();
    return Size{static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height)};
  });
}

Result<Position> GtkShell::outer_position(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Position>([impl, label]() -> Result<Position> {
    Result<GdkRectangle> frame = frame_in_pixels(impl, label);
    if (!frame) return frame.error();
    return Position{frame->x, frame->y};
  });
}

namespace {

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.scale = scale;
  m.position = {area.x * scale, area.y * scale};
  m.size = {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {static_cast<uint32_t>(work.width * scale),
                 static_cast<uint32_t>(work.height * scale)};
  return m;
}

}  // namespace

Result<Monitor> GtkShell::current_monitor(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([impl, label]() -> Result<Monitor> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return make_error("The window " + label + " is on no monitor.");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return make_error("The window " + label + " is on no monitor.");
    return describe_monitor(monitor);
  });
}

Result<Monitor> GtkShell::primary_monitor() const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([]() -> Result<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("There is no display.");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return make_error("There is no monitor.");
    return describe_monitor(monitor);
  });
}

Result<uint64_t> GtkShell::native_handle(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<uint64_t>([impl, label]() -> Result<uint64_t> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
      return make_error("The window " + label + " has no native handle.");
    }
    return static_cast<uint64_t>(GDK_WINDOW_XID(gdk));
  });
}

Result<std::string> GtkShell::current_url(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<std::string>([impl, label]() -> Result<std::string> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    const char* uri = webkit_web_view_get_uri(r->view);
    return std::string(uri ? uri : "");
  });
}

// ------------------------------------------------------------------ dialogs

void GtkShell::file_dialog(const FileDialogOptions& options, FileDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = impl->post([impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), parent ? parent->window : nullptr, action, nullptr, nullptr);
    auto* chooser_if = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(chooser_if, options.multiple && !options.save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser_if, TRUE);
    if (options.default_path) {
      GFile* file = g_file_new_for_path(options.default_path->c_str());
      if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
        gtk_file_chooser_set_current_folder(chooser_if, options.default_path->c_str());
      } else {
        (void)gtk_file_chooser_set_file(chooser_if, file, nullptr);
      }
      g_object_unref(file);
    }
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
      gtk_file_chooser_add_filter(chooser_if, filter);
    }
    auto* callback = new FileDialogDone(done);
    g_object_set_data_full(G_OBJECT(chooser), "qm-done", callback,
                           +[](gpointer p) { delete static_cast<FileDialogDone*>(p); });
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                       auto* cb = static_cast<FileDialogDone*>(
                           g_object_get_data(G_OBJECT(dialog), "qm-done"));
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* it = files; it; it = it->next) {
                           paths.emplace_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                       }
                       if (cb && *cb) (*cb)(std::move(paths));
                       g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!posted && done) done({});
}

void GtkShell::message_dialog(const MessageDialogOptions& options, MessageDialogDone done) {
  Impl* impl = m_impl.get();
  Status posted = impl->post([impl, options, done] {
    WindowRecord* parent = impl->find(options.parent_window);
    const GtkMessageType type = options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                : options.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                : options.buttons == MessageButtons::ok ? GTK_MESSAGE_INFO
                                                                        : GTK_MESSAGE_QUESTION;
    const GtkButtonsType buttons = options.buttons == MessageButtons::yes_no ? GTK_BUTTONS_YES_NO
                                   : options.buttons == MessageButtons::ok_cancel
                                       ? GTK_BUTTONS_OK_CANCEL
                                       : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->window : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s",
                                               options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto* callback = new MessageDialogDone(done);
    g_object_set_data_full(G_OBJECT(dialog), "qm-done", callback,
                           +[](gpointer p) { delete static_cast<MessageDialogDone*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* cb = static_cast<MessageDialogDone*>(
                           g_object_get_data(G_OBJECT(d), "qm-done"));
                       const bool accepted =
                           response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                       if (cb && *cb) (*cb)(accepted);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
  });
  if (!posted && done) done(false);
}

Status GtkShell::open_url(const std::string& url) {
  return m_impl->call_status([url]() -> Status {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      const std::string text = gerror_text(error);
      return make_error("The URL " + url + " could not be opened: " + text);
    }
    return ok();
  });
}

// ------------------------------------------------------------------ tray

namespace {

GdkPixbuf* tray_pixbuf(const std::string& png) {
  if (!png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    if (pixbuf) return pixbuf;
  }
  // The program's mark: a gold square.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pixbuf, 0xD4A23AFF);
  return pixbuf;
}

}  // namespace

Status GtkShell::create_tray(TrayOptions options) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, options = std::move(options)]() mutable -> Status {
    if (impl->tray) return make_error("The tray icon already exists.");
    impl->tray_options = std::move(options);
    GdkPixbuf* pixbuf = tray_pixbuf(impl->tray_options.icon_png);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    impl->tray = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(impl->tray, impl->tray_options.tooltip.c_str());
    gtk_status_icon_set_visible(impl->tray, TRUE);
    g_signal_connect(impl->tray, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                       auto* i = static_cast<GtkShell::Impl*>(data);
                       if (event->button == 1 && i->tray_options.on_left_click) {
                         i->tray_options.on_left_click();
                       }
                       return FALSE;
                     }),
                     impl);
    g_signal_connect(impl->tray, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                       auto* i = static_cast<GtkShell::Impl*>(data);
                       if (i->tray_menu) gtk_menu_popup_at_pointer(GTK_MENU(i->tray_menu), nullptr);
                     }),
                     impl);
    G_GNUC_END_IGNORE_DEPRECATIONS
    Status menu = impl->self->set_tray_menu(impl->tray_options.menu);
    return menu;
  });
}

Status GtkShell::set_tray_menu(std::vector<TrayMenuItem> menu) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, menu = std::move(menu)]() -> Status {
    if (!impl->tray) return make_error("There is no tray icon.");
    impl->tray_options.menu = menu;
    if (impl->tray_menu) gtk_widget_destroy(impl->tray_menu);
    impl->tray_menu = gtk_menu_new();
    for (const TrayMenuItem& item : menu) {
      GtkWidget* widget = nullptr;
      if (item.kind == TrayMenuItem::Kind::separator) {
        widget = gtk_separator_menu_item_new();
      } else if (item.kind == TrayMenuItem::Kind::check) {
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind != TrayMenuItem::Kind::separator) {
        g_object_set_data_full(G_OBJECT(widget), "qm-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                           auto* i = static_cast<GtkShell::Impl*>(data);
                           const char* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(w), "qm-id"));
                           if (id && i->tray_options.on_menu) i->tray_options.on_menu(id);
                         }),
                         impl);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(impl->tray_menu), widget);
    }
    gtk_widget_show_all(impl->tray_menu);
    return ok();
  });
}

Status GtkShell::set_tray_tooltip(const std::string& tooltip) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, tooltip]() -> Status {
    if (!impl->tray) return make_error("There is no tray icon.");
    impl->tray_options.tooltip = tooltip;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(impl->tray, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    return ok();
  });
}

Status GtkShell::run_script(const std::string& label, const std::string& script) {
  return m_impl->request(label, [script](WindowRecord& r) {
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Result<GtkShell::ScreenArea> GtkShell::tray_icon_area() const {
  Impl* impl = m_impl.get();
  return impl->call<ScreenArea>([impl]() -> Result<ScreenArea> {
    if (!impl->tray) return make_error("There is no tray icon.");
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = gtk_status_icon_is_embedded(impl->tray) &&
                          gtk_status_icon_get_geometry(impl->tray, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!embedded) return make_error("No tray has taken in the icon.");
    return ScreenArea{area.x, area.y, area.width, area.height};
  });
}

}  // namespace qm::shell
