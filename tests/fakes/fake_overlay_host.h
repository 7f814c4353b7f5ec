#pragma once
// A recording stand-in for the shell's windows as the overlay uses them:
// sheet windows with a frame, whose calls are logged in order, monitors, the
// game window and the events sent. Background work runs at once.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "overlay/sheet_window.h"

namespace qm::test {

class FakeSheetWindow : public overlay::SheetWindow {
 public:
  FakeSheetWindow(std::string label, overlay::WindowSize inner, overlay::WindowPoint pos,
                  std::vector<std::string>* log)
      : m_label(std::move(label)), inner(inner), pos(pos), m_log(log) {}

  std::string label() const override { return m_label; }
  std::optional<platform::NativeWindow> native_handle() override {
    if (!handle) return std::nullopt;
    return handle;
  }
  void set_resizable(bool r) override {
    note(std::string("resizable ") + (r ? "on" : "off"));
    resizable = r;
  }
  void set_min_inner_size(overlay::WindowSize s) override {
    note("min " + text(s));
    min = s;
  }
  void set_inner_size(overlay::WindowSize s) override {
    note("size " + text(s));
    if (refuse_size_once) {
      refuse_size_once = false;
    } else if (lags) {
      pending = s;
    } else {
      inner = s;
    }
  }
  // A window system that applies sizes later: the asked size takes effect here.
  void settle() {
    if (pending) inner = *pending;
    pending.reset();
  }
  void set_outer_position(overlay::WindowPoint p) override {
    note("pos " + std::to_string(p.x) + "," + std::to_string(p.y));
    pos = p;
  }
  std::optional<overlay::WindowSize> inner_size() override {
    queried();
    if (fail_queries) return std::nullopt;
    return inner;
  }
  std::optional<overlay::WindowSize> outer_size() override {
    queried();
    if (fail_queries || fail_outer) return std::nullopt;
    return overlay::WindowSize{inner.width + frame_w, inner.height + frame_h};
  }
  std::optional<overlay::WindowPoint> outer_position() override {
    queried();
    if (fail_queries) return std::nullopt;
    return pos;
  }
  std::optional<overlay::WindowSize> frame_size() override {
    queried();
    if (fail_queries || fail_outer) return std::nullopt;
    return overlay::WindowSize{frame_w, frame_h};
  }

  bool set_pointer_hook(overlay::SheetPointerHook h) override {
    ++hook_requests;
    if (refuse_hook) return false;
    hook = std::move(h);
    return true;
  }
  // Hands the window's hook one event, as the shell does.
  overlay::SheetPointerReply pointer(overlay::SheetPointer::Kind kind, int32_t x, int32_t y) {
    if (!hook) return {};
    return hook(overlay::SheetPointer{kind, x, y, x + pos.x, y + pos.y});
  }

  static std::string text(overlay::WindowSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
  }

  std::string m_label;
  overlay::WindowSize inner;
  overlay::WindowPoint pos;
  overlay::WindowSize min;
  bool resizable = true;
  uint32_t frame_w = 0;
  uint32_t frame_h = 0;
  bool fail_queries = false;
  bool fail_outer = false;
  bool refuse_size_once = false;
  bool lags = false;
  std::optional<overlay::WindowSize> pending;
  // A lagging window system that takes the asked size in just before the
  // query with this number (0: the first query from now); -1: never.
  int settles_at_query = -1;
  platform::NativeWindow handle = 0;
  overlay::SheetPointerHook hook;
  bool refuse_hook = false;
  int hook_requests = 0;

 private:
  void note(const std::string& s) {
    if (m_log) m_log->push_back(m_label + " " + s);
  }
  void queried() {
    if (settles_at_query == 0) settle();
    if (settles_at_query >= 0) --settles_at_query;
  }
  std::vector<std::string>* m_log;
};

class FakeOverlayHost : public overlay::OverlayHost {
 public:
  std::shared_ptr<FakeSheetWindow> add(const std::string& label, overlay::WindowSize inner,
                                       overlay::WindowPoint pos = {0, 0}) {
    auto w = std::make_shared<FakeSheetWindow>(label, inner, pos, &log);
    windows[label] = w;
    return w;
  }
  std::shared_ptr<overlay::SheetWindow> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return nullptr;
    return it->second;
  }
  std::optional<overlay::MonitorArea> window_monitor(std::string_view label) override {
    auto it = monitors.find(std::string(label));
    if (it == monitors.end()) return std::nullopt;
    return it->second;
  }
  std::optional<overlay::MonitorArea> primary_monitor() override { return primary; }
  void emit(std::string_view event, const std::string& payload) override {
    log.push_back("emit " + std::string(event) + " " + payload);
  }
  GameWindow game_window() override { return game; }
  void run_in_background(std::function<void()> work) override { work(); }
  bool set_shapes(platform::NativeWindow window, const platform::WindowShape& bounding,
                  const platform::WindowShape& input) override {
    ++shape_calls;
    if (refuse_shapes) return false;
    last_bounding = bounding;
    last_input = input;
    (void)window;
    return true;
  }
  OverlayPrefsStore& prefs() override { return store; }
  overlay::SheetRegistry& sheets() override { return registry; }

  std::vector<std::string> log;
  std::map<std::string, std::shared_ptr<FakeSheetWindow>> windows;
  std::map<std::string, overlay::MonitorArea> monitors;
  std::optional<overlay::MonitorArea> primary;
  GameWindow game;
  int shape_calls = 0;
  bool refuse_shapes = false;
  platform::WindowShape last_bounding;
  platform::WindowShape last_input;
  OverlayPrefsStore store;
  overlay::SheetRegistry registry;
};

}  // namespace qm::test
