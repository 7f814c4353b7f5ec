#include "platform/overlay_zorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/linux/x11_display.h"

namespace qm::platform {
namespace {

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourcePager = 2;  // a request on behalf of the program, honoured as is

void send_to_root(Display* d, Window window, Atom type, long a0, long a1, long a2, long a3) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  ev.xclient.data.l[3] = a3;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

}  // namespace

bool window_kept_above(NativeWindow window) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return false;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, static_cast<Window>(window), state, 0, 64, False, XA_ATOM, &type,
                         &format, &count, &rest, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == above;
    }
    XFree(data);
  }
  return found;
}

void set_window_kept_above(NativeWindow window, bool above) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above_atom = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  send_to_root(d, static_cast<Window>(window), state, above ? kStateAdd : kStateRemove,
               static_cast<long>(above_atom), 0, kSourcePager);
}

void restack_just_above(NativeWindow window, NativeWindow sibling) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0 || sibling == 0) return;
  const Atom restack = XInternAtom(d, "_NET_RESTACK_WINDOW", False);
  send_to_root(d, static_cast<Window>(window), restack, kSourcePager, static_cast<long>(sibling),
               Above, 0);
}

}  // namespace qm::platform
