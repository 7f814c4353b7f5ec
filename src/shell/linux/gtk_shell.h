#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: windows holding web views,
// the embedded pages under the program's own origin, the asset protocol, the
// command bridge, dialogs, the URL opener and a tray icon (GtkStatusIcon).
//
// Threads: see shell.h. The GTK objects live on the thread that calls `run`.

#include <memory>
#include <span>

#include "shell/page_store.h"
#include "shell/shell.h"

namespace qm::shell {

class GtkShell : public Shell {
 public:
  explicit GtkShell(std::span<const PageEntry> pages);
  ~GtkShell() override;

  // Whether a display is named (DISPLAY or WAYLAND_DISPLAY is set). `run`
  // fails with a sentence that says why when none can be opened.
  static bool display_available();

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

  // Where the tray icon shows on the screen (x, y, width, height in
  // physical pixels) once a tray has taken it in; for tests and diagnostics.
  struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Result<ScreenArea> tray_icon_area() const;

  // Runs a script in the main world of a window's top frame, as the host
  // does; for tests and diagnostics. Returns once posted.
  Status run_script(const std::string& label, const std::string& script);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qm::shell
