// Word of window changes from the X server: the root window's property
// changes (the window manager's client lists, the active window, the work
// area) and its size, and for each watched window its structure events
// (moves, resizes, mapping, reparenting, destruction), its property changes
// and its focus changes. A watched window's frames (the window manager's
// parents of it) are watched for their structure too, since moving or
// hiding a frame moves or hides the window inside it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/game_window.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_system.h"

namespace qm::platform {
namespace {

constexpr long kWindowEvents = StructureNotifyMask | PropertyChangeMask | FocusChangeMask;

bool has_property(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type,
                                       &format, &count, &rest, &data) == Success;
  if (data != nullptr) XFree(data);
  return read && type != None;
}

// The window's parents below the root, nearest first.
std::vector<Window> frames_of(Display* d, Window w) {
  std::vector<Window> out;
  Window current = w;
  for (int guard = 0; guard < 16; ++guard) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, current, &root, &parent, &children, &n)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    out.push_back(parent);
    current = parent;
  }
  return out;
}

class X11WindowWatch final : public WindowWatch {
 public:
  X11WindowWatch() : m_display(x11::open_own_display()), m_system(x11::window_system_on(m_display)) {
    if (m_display == nullptr) return;
    Display* d = m_display;
    m_root = DefaultRootWindow(d);
    m_client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    m_stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    m_active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    m_work_area = XInternAtom(d, "_NET_WORKAREA", False);
    m_desktop = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
    for (const char* name : {"WM_STATE", "_NET_WM_STATE", "WM_CLASS", "_NET_WM_PID",
                             "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR"}) {
      m_window_atoms.insert(XInternAtom(d, name, False));
    }
    // Selected before anything is read, so that no change after a reading
    // goes unreported.
    XSelectInput(d, m_root, PropertyChangeMask | StructureNotifyMask);
    m_has_list = has_property(d, m_root, m_stacking) || has_property(d, m_root, m_client_list);
    m_has_active = has_property(d, m_root, m_active);
  }

  ~X11WindowWatch() override {
    m_system.reset();
    x11::close_own_display(m_display);
  }

  X11WindowWatch(const X11WindowWatch&) = delete;
  X11WindowWatch& operator=(const X11WindowWatch&) = delete;

  const GameWindowSystem& system() const override { return *m_system; }

  void watch_windows(const std::vector<NativeWindow>& windows) override {
    if (m_display == nullptr) return;
    const std::set<Window> wanted(windows.begin(), windows.end());
    for (auto it = m_frames.begin(); it != m_frames.end();) {
      if (wanted.count(it->first) != 0) {
        ++it;
        continue;
      }
      XSelectInput(m_display, it->first, NoEventMask);
      for (Window frame : it->second) XSelectInput(m_display, frame, NoEventMask);
      it = m_frames.erase(it);
    }
    for (Window w : wanted) {
      if (w == 0 || m_frames.count(w) != 0) continue;
      XSelectInput(m_display, w, kWindowEvents);
      m_frames[w] = select_frames(w);
      m_changed.insert(w);
    }
    XFlush(m_display);
  }

  bool wait(std::chrono::milliseconds timeout) override {
    const auto end = std::chrono::steady_clock::now() + timeout;
    if (m_display == nullptr) {
      std::this_thread::sleep_for(timeout);
      return false;
    }
    for (;;) {
      drain();
      if (pending()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) < 0) continue;
      if ((fd.revents & (POLLHUP | POLLERR)) != 0) {
        // The display went away: nothing more will be reported.
        std::this_thread::sleep_until(end);
        return false;
      }
    }
  }

  WindowChanges take_changes() override {
    WindowChanges out;
    if (m_display == nullptr) {
      out.everything = true;
      return out;
    }
    drain();
    // Without the window manager's lists, or its active window, those
    // readings come from the window tree and the input focus, of which no
    // word arrives.
    out.everything = !m_has_list;
    out.window_list = m_list_moved;
    out.front = m_front_moved || !m_has_active;
    out.work_area = m_work_moved;
    out.changed.assign(m_changed.begin(), m_changed.end());
    out.gone.assign(m_gone.begin(), m_gone.end());
    m_list_moved = m_front_moved = m_work_moved = false;
    m_changed.clear();
    m_gone.clear();
    return out;
  }

  uint64_t requests_sent() const override {
    return m_display == nullptr ? 0 : static_cast<uint64_t>(NextRequest(m_display) - 1);
  }

 private:
  bool pending() const {
    return m_list_moved || m_front_moved || m_work_moved || !m_changed.empty() || !m_gone.empty();
  }

  std::vector<Window> select_frames(Window w) {
    std::vector<Window> frames = frames_of(m_display, w);
    for (Window frame : frames) XSelectInput(m_display, frame, StructureNotifyMask);
    return frames;
  }

  // The watched window a structure event is about: the window itself or the
  // one inside the frame.
  Window watched_for(Window event_window) const {
    if (m_frames.count(event_window) != 0) return event_window;
    for (const auto& [w, frames] : m_frames) {
      if (std::find(frames.begin(), frames.end(), event_window) != frames.end()) return w;
    }
    return 0;
  }

  // Reads the events that have arrived, without waiting and without a round
  // trip, and notes what they tell.
  void drain() {
    while (XPending(m_display) > 0) {
      XEvent ev;
      XNextEvent(m_display, &ev);
      note(ev);
    }
  }

  void note(const XEvent& ev) {
    const Window at = ev.xany.window;
    if (at == m_root) {
      if (ev.type == PropertyNotify) {
        const Atom a = ev.xproperty.atom;
        const bool present = ev.xproperty.state == PropertyNewValue;
        if (a == m_client_list || a == m_stacking) {
          m_list_moved = true;
          if (present) m_has_list = true;
        } else if (a == m_active) {
          m_front_moved = true;
          if (present) m_has_active = true;
        } else if (a == m_work_area || a == m_desktop) {
          m_work_moved = true;
        }
      } else if (ev.type == ConfigureNotify) {
        m_work_moved = true;  // the screen changed size
      }
      return;
    }
    const Window w = watched_for(at);
    if (w == 0) return;
    switch (ev.type) {
      case PropertyNotify:
        if (m_window_atoms.count(ev.xproperty.atom) != 0) m_changed.insert(w);
        break;
      case FocusIn:
      case FocusOut:
        m_front_moved = true;
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == w) {
          for (Window frame : m_frames[w]) XSelectInput(m_display, frame, NoEventMask);
          m_frames.erase(w);
          m_changed.erase(w);
          m_gone.insert(w);
        } else {
          m_changed.insert(w);  // its frame went; the window is being reparented
        }
        break;
      case ReparentNotify:
        if (ev.xreparent.window == w) {
          for (Window frame : m_frames[w]) XSelectInput(m_display, frame, NoEventMask);
          m_frames[w] = select_frames(w);
        }
        m_changed.insert(w);
        break;
      case ConfigureNotify:
      case MapNotify:
      case UnmapNotify:
      case GravityNotify:
        m_changed.insert(w);
        break;
      default:
        break;
    }
  }

  Display* m_display = nullptr;
  std::unique_ptr<GameWindowSystem> m_system;
  Window m_root = 0;
  Atom m_client_list = None;
  Atom m_stacking = None;
  Atom m_active = None;
  Atom m_work_area = None;
  Atom m_desktop = None;
  std::set<Atom> m_window_atoms;
  bool m_has_list = false;
  bool m_has_active = false;
  // Each watched window with its frames.
  std::map<Window, std::vector<Window>> m_frames;
  bool m_list_moved = false;
  bool m_front_moved = false;
  bool m_work_moved = false;
  std::set<Window> m_changed;
  std::set<Window> m_gone;
};

}  // namespace

std::unique_ptr<WindowWatch> open_window_watch() { return std::make_unique<X11WindowWatch>(); }

}  // namespace qm::platform
