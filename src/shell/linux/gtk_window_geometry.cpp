#include "shell/linux/gtk_shell_impl.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::shell {

void apply_size_hints(WindowRecord& r) {
  GdkGeometry hints{};
  int flags = 0;
  if (r.fixed || r.release_pending) {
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

namespace {

bool size_outstanding(const WindowRecord& r) {
  return gtk_widget_get_mapped(GTK_WIDGET(r.window)) && r.asked && r.configured != r.asked;
}

// Carries out what waited for the asked size: on the configure event that
// shows it, or when the wait is over.
void settle(WindowRecord& r) {
  if (r.settle_source) {
    g_source_remove(r.settle_source);
    r.settle_source = 0;
  }
  if (r.release_pending) {
    r.release_pending = false;
    apply_size_hints(r);
    gtk_window_resize(r.window, r.fixed_width, r.fixed_height);
  }
  if (r.pending_move) {
    const auto [x, y] = *r.pending_move;
    r.pending_move.reset();
    gtk_window_move(r.window, x, y);
  }
}

constexpr guint kSettleWaitMs = 400;

void await_asked_size(WindowRecord& r) {
  if (r.settle_source) return;
  r.settle_source = g_timeout_add(
      kSettleWaitMs,
      +[](gpointer data) -> gboolean {
        auto* record = static_cast<WindowRecord*>(data);
        record->settle_source = 0;
        settle(*record);
        return G_SOURCE_REMOVE;
      },
      &r);
}

}  // namespace

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->configured = std::pair<gint, gint>{event->width, event->height};
  if ((record->pending_move || record->release_pending) && !size_outstanding(*record)) {
    settle(*record);
  }
  return FALSE;
}

Status GtkShell::set_inner_size(const std::string& label, Size size) {
  Impl* impl = m_impl.get();
  return impl->request(label, [impl, size](WindowRecord& r) {
    const double scale = impl->scale_of(r);
    const gint width = std::max(1, static_cast<int>(std::lround(size.width / scale)));
    const gint height = std::max(1, static_cast<int>(std::lround(size.height / scale)));
    if (r.fixed || r.release_pending) {
      r.fixed_width = width;
      r.fixed_height = height;
      apply_size_hints(r);
    }
    r.asked = std::pair<gint, gint>{width, height};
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
    const gint x = static_cast<gint>(std::lround(position.x / scale));
    const gint y = static_cast<gint>(std::lround(position.y / scale));
    if (size_outstanding(r)) {
      r.pending_move = std::pair<gint, gint>{x, y};
      await_asked_size(r);
      return;
    }
    r.pending_move.reset();
    gtk_window_move(r.window, x, y);
  });
}

Status GtkShell::set_resizable(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.fixed == !on) return;
    r.fixed = !on;
    if (r.fixed) {
      // Held at its present size until a size is asked.
      if (!r.release_pending) gtk_window_get_size(r.window, &r.fixed_width, &r.fixed_height);
      r.release_pending = false;
      apply_size_hints(r);
      return;
    }
    // Made resizable, the window keeps the size last asked. The limits stay
    // at that size until the window has it.
    if (size_outstanding(r)) {
      r.release_pending = true;
      await_asked_size(r);
      return;
    }
    apply_size_hints(r);
    gtk_window_resize(r.window, r.fixed_width, r.fixed_height);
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

// The outer size is the inner size as `inner_size` gives it plus the frame's
// thickness, so that the two always belong together: the inner size is the
// one of the last configure event taken in, while the window system may
// already hold a newer one. The thickness is the frame's size less the
// window's own, both read from the window system at the same moment.
Result<Size> GtkShell::outer_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
    if (!gdk) return make_error("The window " + label + " has no native window yet.");
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    gint x = 0, y = 0, own_width = 0, own_height = 0;
    gdk_window_get_geometry(gdk, &x, &y, &own_width, &own_height);
    gint width = 0, height = 0;
    gtk_window_get_size(r->window, &width, &height);
    width += std::max(0, frame.width - own_width);
    height += std::max(0, frame.height - own_height);
    const double scale = impl->scale_of(*r);
    return Size{static_cast<uint32_t>(std::lround(width * scale)),
                static_cast<uint32_t>(std::lround(height * scale))};
  });
}

namespace {

// The frame's thickness as the window manager states it on the window
// (left, right, top and bottom, in the window system's pixels); none when it
// states nothing.
std::optional<std::array<long, 4>> stated_frame(GdkWindow* gdk) {
  GdkDisplay* display = gdk_window_get_display(gdk);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int read = XGetWindowProperty(
      x, GDK_WINDOW_XID(gdk), gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"),
      0, 4, False, XA_CARDINAL, &type, &format, &count, &rest, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<std::array<long, 4>> frame;
  if (read == Success && data != nullptr && type == XA_CARDINAL && format == 32 && count == 4) {
    const long* sides = reinterpret_cast<const long*>(data);
    frame = std::array<long, 4>{sides[0], sides[1], sides[2], sides[3]};
  }
  if (data != nullptr) XFree(data);
  return frame;
}

}  // namespace

// The window manager's own statement of the frame does not change while the
// window changes size. Without one, the frame is what lies between the
// window's outer rectangle and its own, both read from the window system.
Result<Size> GtkShell::frame_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r->window));
    if (!gdk) return make_error("The window " + label + " has no native window yet.");
    if (const auto sides = stated_frame(gdk)) {
      const auto [left, right, top, bottom] = *sides;
      return Size{static_cast<uint32_t>(std::max(0L, left + right)),
                  static_cast<uint32_t>(std::max(0L, top + bottom))};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    gint x = 0, y = 0, own_width = 0, own_height = 0;
    gdk_window_get_geometry(gdk, &x, &y, &own_width, &own_height);
    const double scale = impl->scale_of(*r);
    return Size{static_cast<uint32_t>(std::lround(std::max(0, frame.width - own_width) * scale)),
                static_cast<uint32_t>(std::lround(std::max(0, frame.height - own_height) * scale))};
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
