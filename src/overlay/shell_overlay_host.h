#pragma once
// The overlay's window operations over the web-view shell: each sheet window
// is the shell's window of that label, the monitors are the shell's, and
// events go to every page.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "overlay/sheet_window.h"
#include "shell/shell.h"

namespace qm::overlay {

class ShellOverlayHost : public OverlayHost {
 public:
  explicit ShellOverlayHost(shell::Shell& shell) : m_shell(shell) {}

  std::shared_ptr<SheetWindow> window(std::string_view label) override;
  std::optional<MonitorArea> window_monitor(std::string_view label) override;
  std::optional<MonitorArea> primary_monitor() override;
  void emit(std::string_view event, const std::string& payload_json) override;

  // The minimum size last asked for a window; it is lifted while the window
  // is not resizable (the collapsed square is smaller) and set again after.
  void remember_min(const std::string& label, std::optional<shell::Size> size);
  std::optional<shell::Size> remembered_min(const std::string& label) const;

  // Whether a failed build of a window is to be reported: true the first
  // time a window fails with an error, false while it keeps failing with the
  // same one (the follow loop asks for a missing window on every tick).
  // A window that was built is forgotten here, so a later failure is new.
  bool first_failure(const std::string& label, const std::string& error);
  void built(const std::string& label);

  shell::Shell& shell() { return m_shell; }

 private:
  shell::Shell& m_shell;
  mutable std::mutex m_lock;
  std::map<std::string, std::optional<shell::Size>> m_min;
  std::map<std::string, std::string> m_failures;
};

}  // namespace qm::overlay
