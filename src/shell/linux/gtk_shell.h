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

#include "shell/desktop_shell_members.inc"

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
