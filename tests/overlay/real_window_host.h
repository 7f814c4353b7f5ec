#pragma once
// The application as the overlay sees it, over real sheet windows of a test:
// the windows by their labels, no monitors, no pages to send events to, and
// the shapes set on the real windows; the preferences and the sheet state are
// the test's own.

#include <map>
#include <memory>
#include <string>

#include "overlay/sheet_window.h"

namespace qm::test {

class RealWindowHost : public overlay::OverlayHost {
 public:
  void add(std::shared_ptr<overlay::SheetWindow> window) { m_windows[window->label()] = std::move(window); }
  std::shared_ptr<overlay::SheetWindow> window(std::string_view label) override {
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
  }
  std::optional<overlay::MonitorArea> window_monitor(std::string_view) override { return std::nullopt; }
  std::optional<overlay::MonitorArea> primary_monitor() override { return std::nullopt; }
  void emit(std::string_view, const std::string&) override {}
  OverlayPrefsStore& prefs() override { return store; }
  overlay::SheetRegistry& sheets() override { return registry; }

  OverlayPrefsStore store;
  overlay::SheetRegistry registry;

 private:
  std::map<std::string, std::shared_ptr<overlay::SheetWindow>, std::less<>> m_windows;
};

}  // namespace qm::test
