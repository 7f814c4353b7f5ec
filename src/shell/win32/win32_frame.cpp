// The frame of windows without decorations. Such a window has no visible
// frame: its whole area is its inner area, so sizes, positions and window
// regions all count from its top-left corner. A resizable one is still sized
// from its edges: it keeps the sizing style, which lets the system's sizing
// loop run, and answers the hit test with the sizing codes within a thin
// strip along its edges.
//
// The web view's window covers the whole inner area and answers the hit tests
// there itself (it belongs to another process), so the strip is also covered
// by a child window of the host's own, standing above the view and shaped to
// the strip: it draws nothing and answers the hit test as the host's edge
// would, and hands a press on it to the host, where the window's pointer
// hook or the system's sizing loop takes it.

#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <dwmapi.h>
#include <windowsx.h>

namespace qm::shell::win32 {

namespace {

constexpr const wchar_t* kEdgesClass = L"QuillmarkSizingEdges";

// Window attributes of Windows 11 (build 22000) that the headers may lack.
constexpr DWORD kCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kBorderColour = 34;      // DWMWA_BORDER_COLOR
constexpr DWORD kDoNotRound = 1;         // DWMWCP_DONOTROUND
constexpr COLORREF kNoColour = 0xFFFFFFFE;  // DWMWA_COLOR_NONE

// The sizing code for a point in window coordinates of a window of the given
// size, or HTCLIENT off the strip.
LRESULT edge_code(LONG x, LONG y, LONG width, LONG height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return HTNOWHERE;
  const bool left = x < kSizingEdge;
  const bool right = !left && x >= width - kSizingEdge;
  const bool top = y < kSizingEdge;
  const bool bottom = !top && y >= height - kSizingEdge;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

// The code for a screen point over the host window.
LRESULT host_edge_code(HWND host, POINT screen) {
  RECT outer{};
  if (!GetWindowRect(host, &outer)) return HTNOWHERE;
  return edge_code(screen.x - outer.left, screen.y - outer.top, outer.right - outer.left,
                   outer.bottom - outer.top);
}

LRESULT CALLBACK edges_proc(HWND edges, UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND host = GetParent(edges);
  switch (message) {
    case WM_NCHITTEST: {
      const LRESULT code = host ? host_edge_code(host, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})
                                : HTNOWHERE;
      // Off the strip (its region keeps the pointer from there): the window
      // beneath answers.
      return code >= HTLEFT && code <= HTBOTTOMRIGHT ? code : HTTRANSPARENT;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The host sizes itself: its pointer hook first, else the system's
      // sizing loop, which runs until the button is released.
      if (host != nullptr && wparam >= HTLEFT && wparam <= HTBOTTOMRIGHT) {
        SendMessageW(host, WM_NCLBUTTONDOWN, wparam, lparam);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(edges, &paint);
      EndPaint(edges, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(edges, message, wparam, lparam);
}

bool register_edges_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &edges_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kEdgesClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The strip along the edges of a w x h area, or null when it would be all
// of it.
HRGN strip_region(LONG w, LONG h) {
  if (w <= 2 * kSizingEdge || h <= 2 * kSizingEdge) return nullptr;
  HRGN strip = CreateRectRgn(0, 0, w, h);
  HRGN inside = CreateRectRgn(kSizingEdge, kSizingEdge, w - kSizingEdge, h - kSizingEdge);
  if (strip == nullptr || inside == nullptr || CombineRgn(strip, strip, inside, RGN_DIFF) == ERROR) {
    if (strip != nullptr) DeleteObject(strip);
    strip = nullptr;
  }
  if (inside != nullptr) DeleteObject(inside);
  return strip;
}

}  // namespace

bool frameless(const WindowRecord& r) { return !r.decorations; }

bool frame_message(WindowRecord& r, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (!frameless(r)) return false;
  switch (message) {
    case WM_NCCALCSIZE:
      // The inner area is the whole window (the proposed rectangle, left as
      // it is), with or without the sizing style.
      result = 0;
      return true;
    case WM_NCHITTEST: {
      if (!r.resizable) return false;
      const LRESULT code = host_edge_code(r.hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      if (code == HTNOWHERE) return false;
      result = code;
      return true;
    }
    case WM_NCACTIVATE:
      // Nothing of a frame is drawn for the change of state.
      result = DefWindowProcW(r.hwnd, message, wparam, -1);
      return true;
    default:
      return false;
  }
}

void drop_system_border(const WindowRecord& r) {
  if (!frameless(r)) return;
  // Earlier systems refuse both attributes, which changes nothing there.
  const DWORD corners = kDoNotRound;
  const COLORREF border = kNoColour;
  (void)DwmSetWindowAttribute(r.hwnd, kCornerPreference, &corners, sizeof corners);
  (void)DwmSetWindowAttribute(r.hwnd, kBorderColour, &border, sizeof border);
}

void place_sizing_edges(WindowRecord& r) {
  const bool wanted = frameless(r) && r.resizable;
  if (!wanted) {
    if (r.sizing_edges != nullptr) ShowWindow(r.sizing_edges, SW_HIDE);
    return;
  }
  if (r.sizing_edges == nullptr) {
    if (!register_edges_class()) return;
    r.sizing_edges = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kEdgesClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 1, 1,
                                     r.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (r.sizing_edges == nullptr) return;
  }
  RECT client{};
  if (!GetClientRect(r.hwnd, &client)) return;
  const LONG w = client.right - client.left;
  const LONG h = client.bottom - client.top;
  // Above every other child (the web view's window comes later and below).
  SetWindowPos(r.sizing_edges, HWND_TOP, 0, 0, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The system owns the region once it is set.
  if (HRGN strip = strip_region(w, h)) {
    if (SetWindowRgn(r.sizing_edges, strip, TRUE) == 0) DeleteObject(strip);
  } else {
    SetWindowRgn(r.sizing_edges, nullptr, TRUE);
  }
}

}  // namespace qm::shell::win32
