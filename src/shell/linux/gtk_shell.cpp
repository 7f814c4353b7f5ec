#include "shell/linux/gtk_shell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "shell/linux/gtk_shell_impl.h"

namespace qm::shell {

Status GtkShell::Impl::create(const std::string& label, const WindowOptions& options) {
  if (windows.count(label)) return make_error("A window labelled " + label + " already exists.");
  ensure_context();

  auto record = std::make_unique<WindowRecord>();
  record->impl = this;
  record->label = label;
  record->navigation = options.navigation;
  record->secret = make_view_secret();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = transport_script(label, record->secret, page_facts);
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

  // All views share one web process: a new view is made related to a view
  // that is still alive, with its own content manager, so that it keeps its
  // own transport script, secret and message handler (a related view made
  // without one takes the other view's). The relation only picks the process
  // when the view is made; the other view may go away later.
  WebKitWebView* related = related_view();
  GtkWidget* view_widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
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
  g_signal_connect(window_widget, "configure-event", G_CALLBACK(on_configure), record.get());
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), record.get());
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button_release),
                   record.get());
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), record.get());
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), record.get());
  g_signal_connect(view_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<WindowRecord*>(data)->view_destroyed = true;
                   }),
                   record.get());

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
  // The pages' script heap is a few megabytes: one marking thread collects it
  // as fast as seven, which the collector would otherwise wake at every
  // collection (most of the web process's wake-ups on a live match).
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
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
  m_impl->emit(event, payload_json);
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
void GtkShell::set_page_facts(const std::string& json_object) { m_impl->page_facts = json_object; }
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

Status GtkShell::set_decorations(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) { gtk_window_set_decorated(r.window, on); });
}

Status GtkShell::set_skip_taskbar(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    gtk_window_set_skip_taskbar_hint(r.window, on);
    gtk_window_set_skip_pager_hint(r.window, on);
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

Status GtkShell::run_script(const std::string& label, const std::string& script) {
  return m_impl->request(label, [script](WindowRecord& r) {
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace qm::shell
