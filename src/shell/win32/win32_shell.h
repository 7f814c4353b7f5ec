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

  bool on_main_thread() const override;
  Status post(Job job) override;
  void exit(int code) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  Result<int> run(const std::function<Status()>& setup) override;

  void set_commands(const CommandTable* commands) override;
  void set_permissions(const PermissionSet& permissions) override;
  void set_page_facts(const std::string& json_object) override;
  void set_window_listener(WindowListener listener) override;
  AssetScope* asset_scope() override;

  Status create_window(const std::string& label, const WindowOptions& options) override;
  bool has_window(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status set_inner_size(const std::string& label, Size size) override;
  Status set_min_inner_size(const std::string& label, std::optional<Size> size) override;
  Status set_outer_position(const std::string& label, Position position) override;
  Status set_resizable(const std::string& label, bool on) override;
  Status set_decorations(const std::string& label, bool on) override;
  Status set_skip_taskbar(const std::string& label, bool on) override;
  Status set_pointer_hook(const std::string& label, PointerHook hook) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<Size> inner_size(const std::string& label) const override;
  Result<Size> outer_size(const std::string& label) const override;
  Result<Size> frame_size(const std::string& label) const override;
  Result<Position> outer_position(const std::string& label) const override;
  Result<Monitor> current_monitor(const std::string& label) const override;
  Result<Monitor> primary_monitor() const override;
  Result<uint64_t> native_handle(const std::string& label) const override;
  Result<std::string> current_url(const std::string& label) const override;

  void file_dialog(const FileDialogOptions& options, FileDialogDone done) override;
  void message_dialog(const MessageDialogOptions& options, MessageDialogDone done) override;
  Status open_url(const std::string& url) override;

  Status create_tray(TrayOptions options) override;
  Status set_tray_menu(std::vector<TrayMenuItem> menu) override;
  Status set_tray_tooltip(const std::string& tooltip) override;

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
