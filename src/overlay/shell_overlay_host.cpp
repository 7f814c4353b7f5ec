#include "overlay/shell_overlay_host.h"

namespace qm::overlay {
namespace {

const char* cursor_name(DragEdge edge) {
  switch (edge) {
    case DragEdge::left:
    case DragEdge::right: return "ew-resize";
    case DragEdge::top:
    case DragEdge::bottom: return "ns-resize";
    case DragEdge::top_left:
    case DragEdge::bottom_right: return "nwse-resize";
    case DragEdge::top_right:
    case DragEdge::bottom_left: return "nesw-resize";
    case DragEdge::none: break;
  }
  return "";
}

MonitorArea area_of(const shell::Monitor& m) {
  return MonitorArea{m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height,
                     m.scale};
}

class ShellSheetWindow : public SheetWindow {
 public:
  ShellSheetWindow(ShellOverlayHost& host, std::string label)
      : m_host(host), m_label(std::move(label)) {}

  std::string label() const override { return m_label; }
  std::optional<platform::NativeWindow> native_handle() override {
    auto h = m_host.shell().native_handle(m_label);
    if (!h) return std::nullopt;
    return *h;
  }
  void set_resizable(bool resizable) override {
    shell::Shell& s = m_host.shell();
    if (!resizable) (void)s.set_min_inner_size(m_label, std::nullopt);
    (void)s.set_resizable(m_label, resizable);
    if (resizable) {
      if (auto min = m_host.remembered_min(m_label)) (void)s.set_min_inner_size(m_label, *min);
    }
  }
  void set_min_inner_size(WindowSize size) override {
    const shell::Size s{size.width, size.height};
    m_host.remember_min(m_label, s);
    (void)m_host.shell().set_min_inner_size(m_label, s);
  }
  void set_inner_size(WindowSize size) override {
    (void)m_host.shell().set_inner_size(m_label, shell::Size{size.width, size.height});
  }
  void set_outer_position(WindowPoint point) override {
    (void)m_host.shell().set_outer_position(m_label, shell::Position{point.x, point.y});
  }
  std::optional<WindowSize> inner_size() override {
    auto s = m_host.shell().inner_size(m_label);
    if (!s) return std::nullopt;
    return WindowSize{s->width, s->height};
  }
  std::optional<WindowSize> outer_size() override {
    auto s = m_host.shell().outer_size(m_label);
    if (!s) return std::nullopt;
    return WindowSize{s->width, s->height};
  }
  std::optional<WindowSize> frame_size() override {
    auto s = m_host.shell().frame_size(m_label);
    if (!s) return std::nullopt;
    return WindowSize{s->width, s->height};
  }
  std::optional<WindowPoint> outer_position() override {
    auto p = m_host.shell().outer_position(m_label);
    if (!p) return std::nullopt;
    return WindowPoint{p->x, p->y};
  }
  bool set_pointer_hook(SheetPointerHook hook) override {
    auto shell_hook = [hook = std::move(hook)](const shell::PointerEvent& e) {
      const SheetPointerReply r = hook(e);
      return shell::PointerReply{r.taken, cursor_name(r.cursor)};
    };
    return static_cast<bool>(m_host.shell().set_pointer_hook(m_label, std::move(shell_hook)));
  }

 private:
  ShellOverlayHost& m_host;
  std::string m_label;
};

}  // namespace

std::shared_ptr<SheetWindow> ShellOverlayHost::window(std::string_view label) {
  const std::string name(label);
  if (!m_shell.has_window(name)) return nullptr;
  return std::make_shared<ShellSheetWindow>(*this, name);
}

std::optional<MonitorArea> ShellOverlayHost::window_monitor(std::string_view label) {
  const std::string name(label);
  if (!m_shell.has_window(name)) return std::nullopt;
  auto m = m_shell.current_monitor(name);
  if (!m) return std::nullopt;
  return area_of(*m);
}

std::optional<MonitorArea> ShellOverlayHost::primary_monitor() {
  auto m = m_shell.primary_monitor();
  if (!m) return std::nullopt;
  return area_of(*m);
}

void ShellOverlayHost::emit(std::string_view event, const std::string& payload_json) {
  m_shell.emit(std::string(event), payload_json);
}

void ShellOverlayHost::remember_min(const std::string& label, std::optional<shell::Size> size) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_min[label] = size;
}

std::optional<shell::Size> ShellOverlayHost::remembered_min(const std::string& label) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_min.find(label);
  if (it == m_min.end()) return std::nullopt;
  return it->second;
}

bool ShellOverlayHost::first_failure(const std::string& label, const std::string& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto [it, fresh] = m_failures.try_emplace(label, error);
  if (fresh) return true;
  if (it->second == error) return false;
  it->second = error;
  return true;
}

void ShellOverlayHost::built(const std::string& label) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failures.erase(label);
}

}  // namespace qm::overlay
