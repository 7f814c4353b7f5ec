#pragma once
// The program's six windows: closing any of them hides it, the viewer window
// opens on request (with --advanced), the settings and install windows are
// built or brought to the front on threads of their own, and those two stay on
// the program's own pages.

#include <array>
#include <string>
#include <string_view>

#include "app_core/app_handle.h"
#include "shell/shell.h"

namespace qm {

inline constexpr std::array<std::string_view, 6> kWindowLabels = {
    "main", "settings", "install", "overlay-local", "overlay-opponent", "overlay-minimal"};

// Whether the label is exactly one of the six.
bool is_app_window_label(std::string_view label);

// The window listener: a close request on one of the six windows is refused
// and the window hidden. Main thread.
void handle_window_event(shell::Shell& shell, const std::string& label, shell::WindowEvent& event);

// Whether the URL is one of the program's own pages on its own origin: path
// "/", "/index.html", "/minimal.html", "/install.html" or "/settings.html"
// (query and fragment not looked at).
bool is_own_page_url(std::string_view url);

// Navigation handlers of the install and settings windows; a refusal writes
// "[install] refused navigation to {url}" / "[settings] refused navigation to {url}".
bool guard_install_navigation(const std::string& url);
bool guard_settings_navigation(const std::string& url);

// The creation settings of the viewer, settings and install windows.
shell::WindowOptions main_window_options(const std::string& version);
shell::WindowOptions settings_window_options(const std::string& version);
shell::WindowOptions install_window_options();

// Shows, un-minimises and focuses the window when it exists, or builds it.
// Any thread but the main thread (they wait for the shell).
void create_main_window(const AppHandle& app);
void create_settings_window(const AppHandle& app);
void create_install_window(const AppHandle& app);

// Start the window's thread with a copy of the handle and return at once; a
// thread that cannot be started is fatal. `open_main_window` does nothing
// without --advanced.
void open_main_window(const AppHandle& app);
void open_settings_window(const AppHandle& app);
void open_install_window(const AppHandle& app);

}  // namespace qm
