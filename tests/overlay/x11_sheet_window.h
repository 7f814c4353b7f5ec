#pragma once
// A plain Xlib window standing in for a sheet window of the shell in display
// tests: undecorated, managed by the window manager, sized and moved through
// the same operations the overlay asks of the shell.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "overlay/sheet_window.h"

namespace qm::test {

class X11SheetWindow : public overlay::SheetWindow {
 public:
  X11SheetWindow(Display* d, std::string label, int x, int y, unsigned w, unsigned h)
      : m_d(d), m_label(std::move(label)) {
    const int screen = DefaultScreen(d);
    m_w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, BlackPixel(d, screen),
                              BlackPixel(d, screen));
    const long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
    const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, m_w, motif_atom, motif_atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = x;
    hints->y = y;
    XSetWMNormalHints(d, m_w, hints);
    XFree(hints);
    XSelectInput(d, m_w, ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                             StructureNotifyMask);
    XMapWindow(d, m_w);
    XSync(d, False);
    wait_managed();
  }

  // Waits until the window manager has taken the window in (it then carries
  // WM_STATE and its frame extents), so that nothing moves it afterwards.
  bool wait_managed(int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (has_property("WM_STATE") && has_property("_NET_FRAME_EXTENTS")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~X11SheetWindow() override {
    XDestroyWindow(m_d, m_w);
    XSync(m_d, False);
  }

  Window xid() const { return m_w; }
  std::string label() const override { return m_label; }
  std::optional<platform::NativeWindow> native_handle() override { return m_w; }

  void set_resizable(bool resizable) override {
    m_resizable = resizable;
    apply_min();
  }
  void set_min_inner_size(overlay::WindowSize s) override {
    m_min = s;
    apply_min();
  }
  void set_inner_size(overlay::WindowSize s) override {
    XResizeWindow(m_d, m_w, s.width, s.height);
    XFlush(m_d);
  }
  void set_outer_position(overlay::WindowPoint p) override {
    XMoveWindow(m_d, m_w, p.x, p.y);
    XFlush(m_d);
  }
  std::optional<overlay::WindowSize> inner_size() override {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned w = 0;
    unsigned h = 0;
    unsigned b = 0;
    unsigned depth = 0;
    if (!XGetGeometry(m_d, m_w, &root, &x, &y, &w, &h, &b, &depth)) return std::nullopt;
    return overlay::WindowSize{w, h};
  }
  std::optional<overlay::WindowSize> outer_size() override {
    auto inner = inner_size();
    if (!inner) return std::nullopt;
    const auto f = frame();
    return overlay::WindowSize{inner->width + static_cast<uint32_t>(f[0] + f[1]),
                               inner->height + static_cast<uint32_t>(f[2] + f[3])};
  }
  std::optional<overlay::WindowSize> frame_size() override {
    const auto f = frame();
    return overlay::WindowSize{static_cast<uint32_t>(f[0] + f[1]), static_cast<uint32_t>(f[2] + f[3])};
  }
  std::optional<overlay::WindowPoint> outer_position() override {
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_d, m_w, DefaultRootWindow(m_d), 0, 0, &x, &y, &child)) {
      return std::nullopt;
    }
    const auto f = frame();
    return overlay::WindowPoint{x - static_cast<int32_t>(f[0]), y - static_cast<int32_t>(f[2])};
  }

  // The client area's top-left corner on the screen.
  std::optional<overlay::WindowPoint> client_origin() {
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_d, m_w, DefaultRootWindow(m_d), 0, 0, &x, &y, &child)) {
      return std::nullopt;
    }
    return overlay::WindowPoint{x, y};
  }

  // Moves the window to a screen point and waits until the window manager
  // has left it there for a moment (asking again while it stands elsewhere:
  // the manager may still be placing the newly mapped window).
  bool wait_placed(overlay::WindowPoint at, int timeout_ms = 3000) {
    int steady = 0;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      XSync(m_d, False);
      steady = client_origin() == at ? steady + 1 : 0;
      if (steady == 0 && waited % 200 == 0) set_outer_position(at);
      if (steady >= 5) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until the window has the inner size (the window manager answers
  // requests a moment later).
  bool wait_size(overlay::WindowSize s, int timeout_ms = 8000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (inner_size() == s) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return inner_size() == s;
  }

 private:
  // Left, right, top, bottom frame extents.
  std::array<long, 4> frame() {
    std::array<long, 4> out{0, 0, 0, 0};
    Atom type = None;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_d, m_w, XInternAtom(m_d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data != nullptr && n == 4 && format == 32) {
      const auto* v = reinterpret_cast<const long*>(data);
      out = {v[0], v[1], v[2], v[3]};
    }
    if (data != nullptr) XFree(data);
    return out;
  }
  bool has_property(const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(m_d, m_w, XInternAtom(m_d, name, False), 0, 1, False,
                                          AnyPropertyType, &type, &format, &n, &after,
                                          &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return found;
  }
  void apply_min() {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize;
    hints->min_width = m_resizable ? static_cast<int>(m_min.width) : 1;
    hints->min_height = m_resizable ? static_cast<int>(m_min.height) : 1;
    XSetWMNormalHints(m_d, m_w, hints);
    XFree(hints);
    XFlush(m_d);
  }

  Display* m_d;
  std::string m_label;
  Window m_w = 0;
  bool m_resizable = true;
  overlay::WindowSize m_min{1, 1};
};

}  // namespace qm::test
