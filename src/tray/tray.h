#pragma once
// The tray icon: created once at start, its menu rebuilt when the plugin's
// presence is first known or changes, and when the overlay switch flips.
//
// Threads: `create_tray`, the click handlers and the rebuild run on the main
// thread; `spawn_tray_refresh` may be called from any thread.

#include <functional>
#include <string>

#include "app_core/app_handle.h"
#include "common/result.h"
#include "tray/tray_menu.h"

namespace qm::tray {

// What the tray needs of the rest of the program.
struct TrayServices {
  std::string icon_png;                    // the application icon; empty for none
  std::function<bool()> plugin_present;    // reads files: called off the main thread
  std::function<Status(AppHandle)> setup_run;
  std::function<void(AppHandle)> open_main_window;
  std::function<void(AppHandle)> open_settings_window;
  std::function<void(AppHandle)> open_install_window;
  std::function<void(AppHandle)> reset_overlay_layout;
};

Status create_tray(const AppHandle& app, TrayServices services);

// Starts a thread that works out whether the plugin is present and has the
// menu rebuilt when that is first known or changed. Does nothing before the
// tray exists.
void spawn_tray_refresh(const AppHandle& app);

// Rebuilds the menu from the current state (main thread).
void rebuild_tray_menu(const AppHandle& app);

}  // namespace qm::tray
