// Window styles, sizes, positions and monitors. Sizes and positions here
// are physical pixels; the monitor's scale is its DPI over 96.

#include <algorithm>
#include <cmath>

#include "shell/win32/win32_shell_impl.h"

namespace qm::shell::win32 {

DWORD style_of(const WindowRecord& r) {
  DWORD style = WS_CLIPCHILDREN;
  if (r.decorations) {
    style |= WS_OVERLAPPEDWINDOW;
    if (!r.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    style |= WS_POPUP;
    // Undecorated and resizable: the sizing style, which lets the system's
    // sizing loop run, without any frame drawn (win32_frame.cpp).
    if (r.resizable) style |= WS_THICKFRAME;
  }
  return style;
}

DWORD ex_style_of(const WindowRecord& r) {
  DWORD ex = 0;
  if (r.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  if (!r.focusable) ex |= WS_EX_NOACTIVATE;
  // A transparent window has no surface of its own: it shows only what its
  // web view composes, and the window beneath wherever the page leaves it
  // transparent. Given at creation only: it cannot be changed later.
  if (r.transparent) ex |= WS_EX_NOREDIRECTIONBITMAP;
  return ex;
}

RECT frame_of(const WindowRecord& r) {
  RECT outer{0, 0, 0, 0};
  if (frameless(r)) return outer;  // the whole window is its inner area
  const DWORD style = r.hwnd ? static_cast<DWORD>(GetWindowLongW(r.hwnd, GWL_STYLE)) : style_of(r);
  const DWORD ex = r.hwnd ? static_cast<DWORD>(GetWindowLongW(r.hwnd, GWL_EXSTYLE)) : ex_style_of(r);
  if (!AdjustWindowRectExForDpi(&outer, style, FALSE, ex, r.dpi)) return RECT{0, 0, 0, 0};
  return RECT{-outer.left, -outer.top, outer.right, outer.bottom};
}

double scale_of(const WindowRecord& r) { return r.dpi > 0 ? r.dpi / 96.0 : 1.0; }

// Sets the styles the record asks for, keeping the inner size and place.
void restyle(WindowRecord& r) {
  RECT client{};
  GetClientRect(r.hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(r.hwnd, &origin);
  const LONG old_ex = GetWindowLongW(r.hwnd, GWL_EXSTYLE);
  // The click-through toggle may have added WS_EX_TRANSPARENT and the
  // layered style for a moment: kept, as is the surface chosen at creation.
  const LONG keep = old_ex & (WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_NOREDIRECTIONBITMAP);
  const LONG visible = GetWindowLongW(r.hwnd, GWL_STYLE) & WS_VISIBLE;
  SetWindowLongW(r.hwnd, GWL_STYLE, static_cast<LONG>(style_of(r)) | visible);
  SetWindowLongW(r.hwnd, GWL_EXSTYLE, static_cast<LONG>(ex_style_of(r)) | keep);
  const RECT frame = frame_of(r);
  SetWindowPos(r.hwnd, nullptr, origin.x - frame.left, origin.y - frame.top,
               client.right + frame.left + frame.right, client.bottom + frame.top + frame.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  place_sizing_edges(r);
}

Monitor describe_monitor(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  Monitor m;
  if (!GetMonitorInfoW(monitor, &info)) return m;
  UINT dpi_x = 96, dpi_y = 96;
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get_dpi = reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(
      GetProcAddress(LoadLibraryW(L"shcore.dll"), "GetDpiForMonitor")));
  if (get_dpi == nullptr || FAILED(get_dpi(monitor, 0 /* effective */, &dpi_x, &dpi_y))) {
    dpi_x = GetDpiForSystem();
  }
  m.scale = dpi_x > 0 ? dpi_x / 96.0 : 1.0;
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.size = {static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  m.work_position = {info.rcWork.left, info.rcWork.top};
  m.work_size = {static_cast<uint32_t>(info.rcWork.right - info.rcWork.left),
                 static_cast<uint32_t>(info.rcWork.bottom - info.rcWork.top)};
  return m;
}

Status Win32Shell::set_inner_size(const std::string& label, Size size) {
  return m_impl->request(label, [size](WindowRecord& r) {
    const RECT frame = frame_of(r);
    SetWindowPos(r.hwnd, nullptr, 0, 0,
                 static_cast<int>(std::max<uint32_t>(1, size.width)) + frame.left + frame.right,
                 static_cast<int>(std::max<uint32_t>(1, size.height)) + frame.top + frame.bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  });
}

Status Win32Shell::set_min_inner_size(const std::string& label, std::optional<Size> size) {
  return m_impl->request(label, [size](WindowRecord& r) {
    r.min_inner = size;
    if (!size || !r.resizable) return;
    // A window smaller than its new minimum grows to it.
    RECT client{};
    GetClientRect(r.hwnd, &client);
    const uint32_t w = std::max<uint32_t>(static_cast<uint32_t>(client.right), size->width);
    const uint32_t h = std::max<uint32_t>(static_cast<uint32_t>(client.bottom), size->height);
    if (w != static_cast<uint32_t>(client.right) || h != static_cast<uint32_t>(client.bottom)) {
      const RECT frame = frame_of(r);
      SetWindowPos(r.hwnd, nullptr, 0, 0, static_cast<int>(w) + frame.left + frame.right,
                   static_cast<int>(h) + frame.top + frame.bottom,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
  });
}

Status Win32Shell::set_outer_position(const std::string& label, Position position) {
  return m_impl->request(label, [position](WindowRecord& r) {
    SetWindowPos(r.hwnd, nullptr, position.x, position.y, 0, 0,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  });
}

Status Win32Shell::set_resizable(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.resizable == on) return;
    r.resizable = on;
    restyle(r);
  });
}

Status Win32Shell::set_decorations(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.decorations == on) return;
    r.decorations = on;
    restyle(r);
  });
}

Status Win32Shell::set_skip_taskbar(const std::string& label, bool on) {
  return m_impl->request(label, [on](WindowRecord& r) {
    if (r.skip_taskbar == on) return;
    r.skip_taskbar = on;
    // The taskbar reads the style when the window is shown.
    const bool shown = IsWindowVisible(r.hwnd) != FALSE;
    if (shown) ShowWindow(r.hwnd, SW_HIDE);
    restyle(r);
    if (shown) ShowWindow(r.hwnd, SW_SHOWNOACTIVATE);
  });
}

Result<Size> Win32Shell::inner_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    RECT client{};
    if (!GetClientRect(r->hwnd, &client)) return make_error("The window " + label + " has no size.");
    return Size{static_cast<uint32_t>(std::max<LONG>(0, client.right)),
                static_cast<uint32_t>(std::max<LONG>(0, client.bottom))};
  });
}

Result<Size> Win32Shell::outer_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    RECT outer{};
    if (!GetWindowRect(r->hwnd, &outer)) return make_error("The window " + label + " has no size.");
    return Size{static_cast<uint32_t>(std::max<LONG>(0, outer.right - outer.left)),
                static_cast<uint32_t>(std::max<LONG>(0, outer.bottom - outer.top))};
  });
}

Result<Size> Win32Shell::frame_size(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Size>([impl, label]() -> Result<Size> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    const RECT frame = frame_of(*r);
    return Size{static_cast<uint32_t>(frame.left + frame.right),
                static_cast<uint32_t>(frame.top + frame.bottom)};
  });
}

Result<Position> Win32Shell::outer_position(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Position>([impl, label]() -> Result<Position> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    RECT outer{};
    if (!GetWindowRect(r->hwnd, &outer)) return make_error("The window " + label + " has no place.");
    return Position{outer.left, outer.top};
  });
}

Result<Monitor> Win32Shell::current_monitor(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([impl, label]() -> Result<Monitor> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    HMONITOR monitor = MonitorFromWindow(r->hwnd, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return make_error("The window " + label + " is on no monitor.");
    return describe_monitor(monitor);
  });
}

Result<Monitor> Win32Shell::primary_monitor() const {
  Impl* impl = m_impl.get();
  return impl->call<Monitor>([]() -> Result<Monitor> {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) return make_error("There is no monitor.");
    return describe_monitor(monitor);
  });
}

}  // namespace qm::shell::win32
