// Window shapes on Windows. The bounding shape is the window region (what is
// drawn; outside it the window does not exist for the mouse either). The
// input shape is a hit test: a subclass of the window answers WM_NCHITTEST
// with HTTRANSPARENT outside it, so a click there goes to the window beneath
// while the window is still drawn whole. The sizing borders always keep
// their answer.
//
// A window whose inner area is covered by a child of another process (a web
// view) never sees WM_NCHITTEST there: the child answers it. While such a
// window has an input shape a timer of its own looks where the pointer is
// and lets the mouse through from the top-level window in the same way.
//
// A subclass can only be installed by the thread that owns the window; from
// any other thread a hook of that thread installs it while it handles a
// message sent to the window.

#include <mutex>
#include <unordered_map>
#include <vector>

#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <windowsx.h>

#include "platform/window_region.h"
#include "platform/win32/window_handles.h"

namespace qm::platform {
namespace {

constexpr UINT_PTR kSubclassId = 215;
// The timer that looks whether the pointer has left the part that lets the
// mouse through, and how often.
constexpr UINT_PTR kPassTimerId = 0x514d;
constexpr UINT kPassCheckMs = 30;
// The timer that looks for the pointer over the part that lets the mouse
// through while a child window covers it.
constexpr UINT_PTR kWatchTimerId = 0x514e;
constexpr UINT kWatchMs = 30;

// The input shapes of the windows that have one, in client coordinates.
struct HitShapes {
  std::mutex lock;
  std::unordered_map<HWND, std::vector<RegionRect>> input;
  std::unordered_map<HWND, bool> subclassed;
  // The windows letting the mouse through now, with the extended style bits
  // added for it (the rest of the style may change meanwhile).
  std::unordered_map<HWND, LONG> passing;
};

HitShapes& hit_shapes() {
  static HitShapes* shapes = new HitShapes();  // lives as long as the windows may
  return *shapes;
}

bool inside(const std::vector<RegionRect>& rects, POINT p) {
  for (const RegionRect& r : rects) {
    if (p.x >= r.x && p.x - r.x < r.width && p.y >= r.y && p.y - r.y < r.height) return true;
  }
  return false;
}

// Whether a client point lies outside the window's input shape (false for a
// window without one).
bool lets_through(HWND window, POINT p) {
  HitShapes& shapes = hit_shapes();
  std::lock_guard<std::mutex> guard(shapes.lock);
  const auto it = shapes.input.find(window);
  return it != shapes.input.end() && !inside(it->second, p);
}

// Takes the window out of hit testing until the pointer leaves the part that
// lets the mouse through. Runs on the window's thread.
void pass_mouse_through(HWND window) {
  HitShapes& shapes = hit_shapes();
  {
    std::lock_guard<std::mutex> guard(shapes.lock);
    if (shapes.passing.count(window) != 0) return;
  }
  const LONG before = GetWindowLongW(window, GWL_EXSTYLE);
  const LONG added = (WS_EX_LAYERED | WS_EX_TRANSPARENT) & ~before;
  if (added == 0) return;  // the window lets the mouse through of its own
  SetWindowLongW(window, GWL_EXSTYLE, before | added);
  if ((added & WS_EX_LAYERED) != 0) SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
  if (SetTimer(window, kPassTimerId, kPassCheckMs, nullptr) == 0) {
    SetWindowLongW(window, GWL_EXSTYLE, before);  // nothing would give the mouse back
    return;
  }
  std::lock_guard<std::mutex> guard(shapes.lock);
  shapes.passing[window] = added;
}

// Gives the window the mouse back, unless `only_when_left` and the pointer is
// still where the mouse goes through.
void end_mouse_pass(HWND window, bool only_when_left) {
  if (only_when_left) {
    POINT p{};
    RECT client{};
    if (GetCursorPos(&p) && ScreenToClient(window, &p) && GetClientRect(window, &client) &&
        PtInRect(&client, p) && lets_through(window, p)) {
      return;
    }
  }
  HitShapes& shapes = hit_shapes();
  LONG added = 0;
  {
    std::lock_guard<std::mutex> guard(shapes.lock);
    const auto it = shapes.passing.find(window);
    if (it == shapes.passing.end()) return;
    added = it->second;
    shapes.passing.erase(it);
  }
  KillTimer(window, kPassTimerId);
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~added);
}

// The message that starts the pointer watch on the window's own thread.
UINT watch_message() {
  static const UINT message = RegisterWindowMessageW(L"QuillmarkWatchPointer");
  return message;
}

bool has_input_shape(HWND window) {
  HitShapes& shapes = hit_shapes();
  std::lock_guard<std::mutex> guard(shapes.lock);
  return shapes.input.count(window) != 0;
}

// The pointer watch, for a window covered by a child that answers the hit
// test itself: the pointer over the part of the inner area that lets the
// mouse through, on the window or one of its children, lets it through.
void watch_pointer(HWND window) {
  if (!has_input_shape(window) || !IsWindowVisible(window)) {
    // Started again when the window is shown.
    KillTimer(window, kWatchTimerId);
    return;
  }
  POINT screen{};
  if (!GetCursorPos(&screen)) return;
  const HWND under = WindowFromPoint(screen);
  if (under != window && !IsChild(window, under)) return;
  POINT p = screen;
  RECT client{};
  if (!ScreenToClient(window, &p) || !GetClientRect(window, &client) || !PtInRect(&client, p)) return;
  if (lets_through(window, p)) pass_mouse_through(window);
}

// Starts the pointer watch of a shown window with an input shape and a child.
void start_watch(HWND window) {
  if (IsWindowVisible(window) && has_input_shape(window) && GetWindow(window, GW_CHILD) != nullptr) {
    SetTimer(window, kWatchTimerId, kWatchMs, nullptr);
  }
}

LRESULT CALLBACK hit_test_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR) {
  if (message == WM_NCHITTEST) {
    const LRESULT r = DefSubclassProc(window, message, wparam, lparam);
    if (r >= HTLEFT && r <= HTBOTTOMRIGHT) return r;
    POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    if (!ScreenToClient(window, &p) || !lets_through(window, p)) return r;
    pass_mouse_through(window);
    return HTTRANSPARENT;
  }
  if (message == WM_TIMER && wparam == kPassTimerId) {
    end_mouse_pass(window, true);
    return 0;
  }
  if (message == WM_TIMER && wparam == kWatchTimerId) {
    watch_pointer(window);
    return 0;
  }
  if (message == watch_message()) {
    start_watch(window);
    return 0;
  }
  if (message == WM_WINDOWPOSCHANGED) {
    // The watch runs only while the window is shown; a hidden window has
    // no mouse to let through.
    const auto* change = reinterpret_cast<const WINDOWPOS*>(lparam);
    if ((change->flags & SWP_HIDEWINDOW) != 0) {
      KillTimer(window, kWatchTimerId);
      end_mouse_pass(window, false);
    }
    if ((change->flags & SWP_SHOWWINDOW) != 0) start_watch(window);
  }
  if (message == WM_NCDESTROY) {
    end_mouse_pass(window, false);
    {
      HitShapes& shapes = hit_shapes();
      std::lock_guard<std::mutex> guard(shapes.lock);
      shapes.input.erase(window);
      shapes.subclassed.erase(window);
    }
    RemoveWindowSubclass(window, &hit_test_proc, kSubclassId);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// The message that carries the install to the window's own thread.
UINT install_message() {
  static const UINT message = RegisterWindowMessageW(L"QuillmarkInstallHitTest");
  return message;
}

LRESULT CALLBACK install_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (sent->message == install_message()) {
      *reinterpret_cast<BOOL*>(sent->lParam) =
          SetWindowSubclass(sent->hwnd, &hit_test_proc, kSubclassId, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Installs the subclass on its window's thread; true when it is in place.
bool install_hit_test(HWND window) {
  HitShapes& shapes = hit_shapes();
  {
    std::lock_guard<std::mutex> guard(shapes.lock);
    if (shapes.subclassed.count(window) != 0) return true;
  }
  const DWORD owner = GetWindowThreadProcessId(window, nullptr);
  BOOL installed = FALSE;
  if (owner == GetCurrentThreadId()) {
    installed = SetWindowSubclass(window, &hit_test_proc, kSubclassId, 0);
  } else if (owner != 0) {
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &install_hook, nullptr, owner);
    if (hook == nullptr) return false;
    // Waits while the owner thread handles its messages; a thread that does
    // not do so within the time leaves the window as it was.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, install_message(), 0, reinterpret_cast<LPARAM>(&installed),
                        SMTO_NORMAL | SMTO_ABORTIFHUNG, 5000, &result);
    UnhookWindowsHookEx(hook);
  }
  if (!installed) return false;
  std::lock_guard<std::mutex> guard(shapes.lock);
  shapes.subclassed[window] = true;
  return true;
}

void set_input_shape(HWND window, const WindowShape& input) {
  HitShapes& shapes = hit_shapes();
  std::lock_guard<std::mutex> guard(shapes.lock);
  if (input) {
    shapes.input[window] = *input;
  } else {
    shapes.input.erase(window);
  }
}

// The union of the rectangles, or null when none has an area (nothing at all
// is then shown): a region of zero size.
HRGN region_of(const std::vector<RegionRect>& rects) {
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  if (out == nullptr) return nullptr;
  for (const RegionRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    HRGN part = CreateRectRgn(r.x, r.y, r.x + r.width, r.y + r.height);
    if (part == nullptr) {
      DeleteObject(out);
      return nullptr;
    }
    const int combined = CombineRgn(out, out, part, RGN_OR);
    DeleteObject(part);
    if (combined == ERROR) {
      DeleteObject(out);
      return nullptr;
    }
  }
  return out;
}

// Sets the region; the system owns it once that worked.
bool apply(HWND window, HRGN region) {
  if (SetWindowRgn(window, region, TRUE) != 0) return true;
  if (region != nullptr) DeleteObject(region);
  return false;
}

}  // namespace

bool set_window_shapes(NativeWindow window, const WindowShape& bounding, const WindowShape& input) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr || !IsWindow(hwnd)) return false;
  // The hit test first: a window that cannot take one keeps its old shapes.
  if (input && !install_hit_test(hwnd)) return false;
  if (bounding) {
    HRGN region = region_of(*bounding);
    if (region == nullptr || !apply(hwnd, region)) return false;
  } else if (!apply(hwnd, nullptr)) {
    return false;
  }
  set_input_shape(hwnd, input);
  // A child covering the window answers its own hit tests: the pointer is
  // watched from the window instead, while the window is shown.
  if (input && GetWindow(hwnd, GW_CHILD) != nullptr) PostMessageW(hwnd, watch_message(), 0, 0);
  return true;
}

bool set_window_polygon(NativeWindow window, const std::vector<RegionPoint>& points) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr || points.size() < 3 || !IsWindow(hwnd)) return false;
  std::vector<POINT> corners;
  corners.reserve(points.size());
  for (const RegionPoint& p : points) corners.push_back(POINT{p.x, p.y});
  HRGN region = CreatePolygonRgn(corners.data(), static_cast<int>(corners.size()), WINDING);
  if (region == nullptr) return false;
  if (!apply(hwnd, region)) return false;
  // The outline takes the mouse wherever it is drawn.
  set_input_shape(hwnd, std::nullopt);
  return true;
}

}  // namespace qm::platform
