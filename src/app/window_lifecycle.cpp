#include "app/window_lifecycle.h"

#include <algorithm>

#include "app_core/app_state.h"
#include "app_core/fatal.h"
#include "common/log.h"
#include "shell/page_url.h"

namespace qm {
namespace {

// Show, un-minimise and focus, each request made even when the one before
// could not be delivered.
void bring_forward(shell::Shell& shell, const std::string& label) {
  (void)shell.show(label);
  (void)shell.unminimize(label);
  (void)shell.focus(label);
}

void show_or_build(const AppHandle& app, const std::string& label,
                   const shell::WindowOptions& options, std::string_view component,
                   std::string_view failure_prefix) {
  shell::Shell& shell = app.shell();
  if (shell.has_window(label)) {
    bring_forward(shell, label);
    return;
  }
  Status built = shell.create_window(label, options);
  if (!built) log_line(component, std::string(failure_prefix) + built.message());
}

}  // namespace

bool is_app_window_label(std::string_view label) {
  return std::find(kWindowLabels.begin(), kWindowLabels.end(), label) != kWindowLabels.end();
}

void handle_window_event(shell::Shell& shell, const std::string& label, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  if (!is_app_window_label(label)) return;
  event.prevent_close();
  (void)shell.hide(label);
}

bool is_own_page_url(std::string_view url) {
  if (!shell::is_own_origin(url)) return false;
  const auto parts = shell::parse_url(url);
  static constexpr std::string_view kPaths[] = {"/", "/index.html", "/minimal.html",
                                                "/install.html", "/settings.html"};
  return std::find(std::begin(kPaths), std::end(kPaths), parts->path) != std::end(kPaths);
}

bool guard_install_navigation(const std::string& url) {
  if (is_own_page_url(url)) return true;
  log_line("install", "refused navigation to " + url);
  return false;
}

bool guard_settings_navigation(const std::string& url) {
  if (is_own_page_url(url)) return true;
  log_line("settings", "refused navigation to " + url);
  return false;
}

shell::WindowOptions main_window_options(const std::string& version) {
  shell::WindowOptions o;
  o.page = "index.html";
  o.title = "Quillmark v" + version;
  o.inner_size = {1200, 780};
  o.min_inner_size = shell::LogicalSize{640, 560};
  o.resizable = true;
  o.centered = true;
  return o;
}

// The ground of the settings and install pages' stylesheet (its --bg),
// given to their windows and views so that nothing white shows before the
// page has drawn.
constexpr shell::Rgba kSettingsGround{0x0a, 0x0f, 0x17, 255};

shell::WindowOptions settings_window_options(const std::string& version) {
  shell::WindowOptions o;
  o.background = kSettingsGround;
  o.page = "settings.html";
  o.title = "Quillmark v" + version + " \xE2\x80\x94 Settings";
  o.inner_size = {600, 760};
  o.min_inner_size = shell::LogicalSize{420, 480};
  o.resizable = true;
  o.centered = true;
  o.navigation = guard_settings_navigation;
  return o;
}

shell::WindowOptions install_window_options() {
  shell::WindowOptions o;
  o.page = "install.html";
  o.title = "Quillmark Plugin Installation";
  o.background = kSettingsGround;
  o.inner_size = {420, 250};
  o.min_inner_size = shell::LogicalSize{360, 230};
  o.resizable = false;
  o.decorations = false;
  o.centered = true;
  o.navigation = guard_install_navigation;
  return o;
}

void create_main_window(const AppHandle& app) {
  show_or_build(app, "main", main_window_options(app.version()), "main",
                "could not create the viewer window: ");
}

void create_settings_window(const AppHandle& app) {
  show_or_build(app, "settings", settings_window_options(app.version()), "settings",
                "could not create the settings window: ");
}

void create_install_window(const AppHandle& app) {
  show_or_build(app, "install", install_window_options(), "install",
                "could not create the installer window: ");
}

void open_main_window(const AppHandle& app) {
  if (!advanced_mode()) return;
  spawn_detached([app] { create_main_window(app); });
}

void open_settings_window(const AppHandle& app) {
  spawn_detached([app] { create_settings_window(app); });
}

void open_install_window(const AppHandle& app) {
  spawn_detached([app] { create_install_window(app); });
}

}  // namespace qm
