// The game-window search over X11 with an EWMH window manager: the client
// list, WM_CLASS, _NET_WM_PID with the /proc image path, the work area and
// _NET_ACTIVE_WINDOW. Without a window manager the root's children stand in.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/game_window.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_system.h"

namespace qm::platform {
namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property of 32-bit items (windows, cardinals, atoms) as longs.
std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, const char* name,
                                                        Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom(d, name), 0, 4096, False, type, &actual_type, &actual_format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> out;
  if (data != nullptr && actual_type != None && actual_format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<unsigned long> wm_state(Display* d, Window w) {
  const Atom type = atom(d, "WM_STATE");
  auto v = long_property(d, w, "WM_STATE", type);
  if (!v || v->empty()) return std::nullopt;
  return (*v)[0];
}

bool has_net_state(Display* d, Window w, const char* state) {
  auto v = long_property(d, w, "_NET_WM_STATE", XA_ATOM);
  if (!v) return false;
  const Atom wanted = atom(d, state);
  for (unsigned long a : *v) {
    if (a == wanted) return true;
  }
  return false;
}

Window parent_of(Display* d, Window w, Window* root_out) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children != nullptr) XFree(children);
  if (root_out != nullptr) *root_out = root;
  return parent;
}

class X11GameWindowSystem final : public GameWindowSystem {
 public:
  // On the calling thread's own connection.
  X11GameWindowSystem() = default;
  // On one given connection (null: no display).
  explicit X11GameWindowSystem(Display* display) : m_fixed(display), m_per_thread(false) {}

  std::vector<NativeWindow> top_level_windows() const override {
    std::vector<NativeWindow> out;
    Display* d = display();
    if (d == nullptr) return out;
    const Window root = DefaultRootWindow(d);
    auto list = long_property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!list) list = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    if (list) {
      // The stacking list runs bottom to top.
      for (auto it = list->rbegin(); it != list->rend(); ++it) out.push_back(*it);
      return out;
    }
    Window r = 0;
    Window p = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &r, &p, &children, &n)) {
      for (unsigned int i = n; i > 0; --i) out.push_back(children[i - 1]);
      if (children != nullptr) XFree(children);
    }
    return out;
  }

  std::optional<TopLevelInfo> window_info(NativeWindow window) const override {
    Display* d = display();
    if (d == nullptr || window == 0) return std::nullopt;
    const Window w = static_cast<Window>(window);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
    TopLevelInfo info;
    info.visible = attrs.map_state == IsViewable;
    const auto state = wm_state(d, w);
    info.minimised = (state && *state == IconicState) || has_net_state(d, w, "_NET_WM_STATE_HIDDEN");
    if (auto types = long_property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM); types && !types->empty()) {
      const Atom first = (*types)[0];
      info.tool_window = first != atom(d, "_NET_WM_WINDOW_TYPE_NORMAL") &&
                         first != atom(d, "_NET_WM_WINDOW_TYPE_DIALOG");
    }
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint)) {
      if (hint.res_class != nullptr) info.class_name = hint.res_class;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty()) {
      info.pid = static_cast<uint32_t>((*pid)[0]);
    }
    return info;
  }

  std::optional<std::filesystem::path> process_image_path(uint32_t pid) const override {
    if (pid == 0) return std::nullopt;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
  }

  std::optional<ScreenRect> client_rect_on_screen(NativeWindow window) const override {
    Display* d = display();
    if (d == nullptr || window == 0) return std::nullopt;
    const Window w = static_cast<Window>(window);
    Window root = 0;
    int gx = 0;
    int gy = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(d, w, &root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
    if (width == 0 || height == 0) return std::nullopt;
    int sx = 0;
    int sy = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &sx, &sy, &child)) return std::nullopt;
    return ScreenRect{sx, sy, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  }

  std::optional<ScreenRect> work_area_of(NativeWindow window) const override {
    Display* d = display();
    if (d == nullptr || window == 0) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, static_cast<Window>(window), &attrs)) return std::nullopt;
    // The window manager keeps one work area per desktop for the whole screen.
    if (auto area = long_property(d, root, "_NET_WORKAREA", XA_CARDINAL); area && area->size() >= 4) {
      size_t desktop = 0;
      if (auto cur = long_property(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
          cur && !cur->empty() && ((*cur)[0] + 1) * 4 <= area->size()) {
        desktop = (*cur)[0];
      }
      const auto* a = area->data() + desktop * 4;
      return ScreenRect{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                        static_cast<int32_t>(a[2]), static_cast<int32_t>(a[3])};
    }
    return ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  }

  std::optional<NativeWindow> foreground_root() const override {
    Display* d = display();
    if (d == nullptr) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    Window active = 0;
    if (auto v = long_property(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); v) {
      if (v->empty() || (*v)[0] == 0) return std::nullopt;
      active = (*v)[0];
    } else {
      int revert = 0;
      XGetInputFocus(d, &active, &revert);
      if (active == None || active == PointerRoot) return std::nullopt;
    }
    // The top-level window: the nearest ancestor that the window manager
    // manages (it carries WM_STATE), else the child of the root.
    Window w = active;
    Window last_below_root = active;
    for (int guard = 0; w != 0 && w != root && guard < 64; ++guard) {
      if (wm_state(d, w)) return w;
      last_below_root = w;
      w = parent_of(d, w, nullptr);
    }
    return last_below_root;
  }

  bool request_close(NativeWindow window) const override {
    Display* d = display();
    if (d == nullptr || window == 0) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(window);
    ev.xclient.message_type = atom(d, "WM_PROTOCOLS");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW"));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &ev) != 0;
    XFlush(d);
    return sent;
  }

 private:
  Display* display() const { return m_per_thread ? x11::thread_display() : m_fixed; }

  Display* m_fixed = nullptr;
  bool m_per_thread = true;
};

}  // namespace

const GameWindowSystem& game_window_system() {
  static const X11GameWindowSystem system;
  return system;
}

std::unique_ptr<GameWindowSystem> x11::window_system_on(Display* display) {
  return std::make_unique<X11GameWindowSystem>(display);
}

}  // namespace qm::platform
