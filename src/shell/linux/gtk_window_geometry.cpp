#include "shell/linux/gtk_shell_impl.h"

#include <algorithm>
#include <cmath>

namespace qm::shell {

void apply_size_hints(WindowRecord& r) {
  GdkGeometry hints{};
  int flags = 0;
  if (r.fixed) {
    hints.min_width = hints.max_width = r.fixed_width;
    hints.min_height = hints.max_height = r.fixed_height;
    flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (r.min_size) {
    hints.min_width = r.min_size->first;
    hints.min_height = r.min_size->second;
    flags = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(r.window, nullptr, flags ? &hints : nullptr,
                                static_cast<GdkWindowHints>(flags));
}

Status GtkShell::set_inner_size(const std::string& label, Size size) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, size](WindowRecord& r) {
    const double scale = impl->scale_of(r);
    const gint width = std::max(1, static_cast<int>(std::lround(size.width / scale)));
    const gint height = std::max(1, static_cast<int>(std::lround(size.height / scale)));
    if (r.fixed) {
      r.fixed_width = width;
      r.fixed_height = height;
      apply_size_hints(r);
    }
    gtk_window_resize(r.window, width, height);
  });
}

Status GtkShell::set_min_inner_size(const std::string& label, std::optional<Size> size) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, size](WindowRecord& r) {
    r.min_size.reset();
    if (size) {
      const double scale = impl->scale_of(r);
      r.min_size = {static_cast<gint>(std::lround(size->width / scale)),
                    static_cast<gint>(std::lround(size->height / scale))};
    }
    apply_size_hints(r);
  });
}

Status GtkShell::set_outer_position(const std::string& label, Position position) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, position](WindowRecord& r) {
    const double scale = impl->scale_of(r);
    gtk_window_move(r.window, static_cast<gint>(std::lround(position.x / scale)),
                    static_cast<gint>(std::lround(position.y / scale)));
  });
}

Status GtkShell::set_resizable(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.fixed == !on) return;
    r.fixed = !on;
    if (r.fixed) {
      // Held at its present size until a size is asked.
      gtk_window_get_size(r.window, &r.fixed_width, &r.fixed_height);
    }
    apply_size_hints(r);
    // Made resizable, the window keeps the size last asked, which may not
    // have been applied yet; without the request the new limits alone would
    // decide its size.
    if (!r.fixed) gtk_window_resize(r.window, r.fixed_width, r.fixed_height);
  });
}

Result<Size> GtkShell::inner_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    gint w = 0, h = 0;
    gtk_window_get_size(r->window, &w, &h);
    const double scale = impl->scale_of(*r);
    return Size{static_cast<uint32_t>(std::lround(w * scale)),
                static_cast<uint32_t>(std::lround(h * scale))};
  });
}

// The window's outer rectangle, frame included, in physical pixels (main
// thread).
Result<GdkRectangle> frame_in_pixels(GtkShell::Impl* impl, const std::string& label) {
  WindowRecord* r = impl->find(label);
  if (!r) return no_window(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
  if (!gdk) return make_error("The window " + label + " has no native window yet.");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const double scale = impl->scale_of(*r);
  return GdkRectangle{static_cast<int>(std::lround(frame.x * scale)),
                      static_cast<int>(std::lround(frame.y * scale)),
                      static_cast<int>(std::lround(frame.width * scale)),
                      static_cast<int>(std::lround(frame.height * scale))};
}

Result<Size> GtkShell::outer_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    Result<GdkRectangle> frame = frame_in_pixels(impl, label);
    if (!frame) return frame.error();
    return Size{static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height)};
  });
}

Result<Position> GtkShell::outer_position(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Position>([impl, label]() -> Result<Position> {
    Result<GdkRectangle> frame = frame_in_pixels(impl, label);
    if (!frame) return frame.error();
    return Position{frame->x, frame->y};
  });
}

namespace {

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.scale = scale;
  m.position = {area.x * scale, area.y * scale};
  m.size = {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {static_cast<uint32_t>(work.width * scale),
                 static_cast<uint32_t>(work.height * scale)};
  return m;
}

}  // namespace

Result<Monitor> GtkShell::current_monitor(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([impl, label]() -> Result<Monitor> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return make_error("The window " + label + " is on no monitor.");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return make_error("The window " + label + " is on no monitor.");
    return describe_monitor(monitor);
  });
}

Result<Monitor> GtkShell::primary_monitor() const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([]() -> Result<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("There is no display.");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return make_error("There is no monitor.");
    return describe_monitor(monitor);
  });
}

}  // namespace qm::shell
