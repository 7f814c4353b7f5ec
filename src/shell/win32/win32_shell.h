#pragma once
// The desktop shell over Win32: top-level windows each holding a web view
// (web_view.h), the command bridge, events, the tray icon, dialogs and the
// URL opener. The web views come from a view environment started once when
// the loop starts; when it cannot start, its sentence goes to the log and one
// message box, every window shows it where its page would stand, and the
// tray and everything else go on.
//
// Threads: see shell.h. The windows live on the thread that calls `run`, a
// COM single-threaded apartment.

#include <functional>
#include <memory>
#include <span>

#include "shell/page_store.h"
#include "shell/shell.h"
#include "shell/win32/web_view.h"

namespace qm::shell::win32 {

using EnvironmentFactory =
    std::function<std::unique_ptr<ViewEnvironment>(ViewEnvironmentConfig config)>;

class Win32Shell : public Shell {
 public:
  // `environment` makes the web-view runtime (make_webview2_environment in
  // the program, a test double in tests).
  Win32Shell(std::span<const PageEntry> pages, EnvironmentFactory environment);
  ~Win32Shell() override;

#include "shell/desktop_shell_members.inc"

  // For tests and diagnostics: the window that owns the tray icon and its
  // menu (an HWND; 0 before the loop runs), the menu's items as the icon
  // shows them now, and the sentence a window shows in place of its page
  // (empty while it shows a page or waits for the runtime).
  uint64_t tray_window() const;
  Result<std::vector<TrayMenuItem>> shown_tray_menu() const;
  Result<std::string> fallback_text(const std::string& label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// Where the web views keep their own data: %LOCALAPPDATA%\Quillmark\WebView2
// (the folder beside the program may not be writable). Empty when the local
// application data folder is unknown (the runtime then picks its own).
std::string default_user_data_folder();

}  // namespace qm::shell::win32
