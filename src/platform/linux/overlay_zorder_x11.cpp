#include "platform/overlay_zorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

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

// A 32-bit list property (atoms, windows) of a window; empty when it has none.
std::vector<unsigned long> list_property(Display* d, Window window, Atom property, Atom kind,
                                         long most) {
  std::vector<unsigned long> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, most, False, kind, &type, &format, &count, &rest,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

// Whether a window's list of atoms (its state, its types) holds the one named.
bool lists_atom(Display* d, Window window, const char* property, const char* name) {
  const Atom wanted = XInternAtom(d, name, False);
  for (unsigned long atom : list_property(d, window, XInternAtom(d, property, False), XA_ATOM, 64)) {
    if (atom == wanted) return true;
  }
  return false;
}

bool mapped(Display* d, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, window, &attributes)) return false;
  return attributes.map_state != IsUnmapped;
}

// A hidden window's state is its own property, which the window manager reads
// when the window is shown (it drops the property when the window is hidden).
void write_state(Display* d, Window window, Atom state, Atom above_atom, bool above) {
  std::vector<unsigned long> atoms;
  for (unsigned long atom : list_property(d, window, state, XA_ATOM, 64)) {
    if (atom != above_atom) atoms.push_back(atom);
  }
  if (above) atoms.push_back(above_atom);
  XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
  XFlush(d);
}

}  // namespace

OverlayStacking overlay_stacking() { return OverlayStacking::owned_by_game; }

bool window_shown(NativeWindow window) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return false;
  return mapped(d, static_cast<Window>(window));
}

bool window_kept_above(NativeWindow window) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return false;
  return lists_atom(d, static_cast<Window>(window), "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
}

void set_window_kept_above(NativeWindow window, bool above) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above_atom = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  if (!mapped(d, static_cast<Window>(window))) {
    write_state(d, static_cast<Window>(window), state, above_atom, above);
    return;
  }
  send_to_root(d, static_cast<Window>(window), state, above ? kStateAdd : kStateRemove,
               static_cast<long>(above_atom), 0, kSourcePager);
}

void set_window_owner(NativeWindow window, NativeWindow owner) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0) return;
  const Window w = static_cast<Window>(window);
  Window current = 0;
  const bool has = XGetTransientForHint(d, w, &current) != 0;
  if (owner == 0) {
    if (has) XDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
  } else if (!has || current != static_cast<Window>(owner)) {
    XSetTransientForHint(d, w, static_cast<Window>(owner));
  }
  XFlush(d);
}

void restack_just_above(NativeWindow window, NativeWindow sibling) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0 || sibling == 0) return;
  // Put below the window that stands next above the sibling: some window
  // managers take any "above" request for a raise to the top, which would
  // cover the program in front, or refuse it as a raise; "below" never is
  // one. With nothing above the sibling, above it is the top.
  // The managed top-level windows from the bottom of the stacking order up.
  const std::vector<unsigned long> order = list_property(
      d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 4096);
  const std::vector<unsigned long> active = list_property(
      d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
  const Window front = active.empty() ? 0 : static_cast<Window>(active.front());
  long at_window = -1;
  long at_sibling = -1;
  long at_front = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == static_cast<Window>(window)) at_window = static_cast<long>(i);
    if (order[i] == static_cast<Window>(sibling)) at_sibling = static_cast<long>(i);
    if (front != 0 && order[i] == front) at_front = static_cast<long>(i);
  }
  // Already in place: a window manager that keeps a window above its owner
  // put it there, and any request would only move the windows around it.
  if (at_window >= 0 && at_sibling >= 0 && at_window > at_sibling &&
      (at_front < 0 || at_front == at_sibling || at_front > at_window)) {
    return;
  }
  // A panel stands in a layer of its own above every normal window: a window
  // manager that keeps layers apart (xfwm4) does not put a normal window just
  // below one, so panels are passed over.
  Window next = 0;
  bool past = false;
  for (Window w : order) {
    if (past && w != static_cast<Window>(window) &&
        !lists_atom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK")) {
      next = w;
      break;
    }
    past = past || w == static_cast<Window>(sibling);
  }
  // A client's own restack request (a configure request with a sibling),
  // which every window manager here honours; not all of them take the
  // window manager hint for it.
  XWindowChanges changes{};
  changes.sibling = next != 0 ? next : static_cast<Window>(sibling);
  changes.stack_mode = next != 0 ? Below : Above;
  XReconfigureWMWindow(d, static_cast<Window>(window), DefaultScreen(d), CWSibling | CWStackMode,
                       &changes);
  XFlush(d);
}

}  // namespace qm::platform
