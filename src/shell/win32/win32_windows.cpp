// The top-level windows: their class and procedure, building one from its
// options, its web view or the sentence in its place, and the requests that
// show, hide and focus it.

#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "platform/win32/wide.h"
#include "shell/page_url.h"

namespace qm::shell::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"QuillmarkWindow";
// The room left around the sentence shown in place of a page, logical pixels.
constexpr int kFallbackMargin = 16;

using platform::win32::wide;

WindowRecord* record_of(HWND window) {
  return reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void window_event(WindowRecord& r, WindowEventKind kind, WindowEvent* out = nullptr) {
  WindowEvent event{kind};
  if (r.impl->listener) r.impl->listener(r.label, event);
  if (out) *out = event;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowRecord* r = record_of(window);
  if (r == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  LRESULT handled = 0;
  if (frame_message(*r, message, wparam, lparam, handled)) return handled;
  if (pointer_message(*r, message, wparam, lparam, handled)) return handled;
  switch (message) {
    case WM_CLOSE: {
      WindowEvent event;
      window_event(*r, WindowEventKind::close_requested, &event);
      if (event.close_prevented) {
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      // The close goes ahead: the record goes once the window is destroyed.
      Win32Shell::Impl* impl = r->impl;
      const std::string label = r->label;
      r->view.reset();
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
      impl->windows.erase(label);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !r->focusable) {
        // A window that takes no focus gives it back to the one it came from
        // (the game, for the sheets over it). The system names that window
        // only when it belongs to this thread; otherwise it is the one last
        // seen in front of this thread's windows.
        HWND previous = reinterpret_cast<HWND>(lparam);
        if (previous == nullptr) previous = r->impl->front_elsewhere;
        if (previous != nullptr && previous != window && IsWindow(previous)) {
          SetForegroundWindow(previous);
        }
        return 0;
      }
      window_event(*r, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::unfocused
                                                      : WindowEventKind::focused);
      if (LOWORD(wparam) != WA_INACTIVE && r->view) r->view->focus();
      return 0;
    case WM_MOUSEACTIVATE:
      if (!r->focusable) {
        // Pressed while another window is in front: should the window be
        // activated all the same, that one gets the focus back.
        r->impl->note_front_elsewhere();
        return MA_NOACTIVATE;
      }
      break;
    case WM_SIZE:
      r->impl->layout_content(*r);
      // Minimised and restored: the view is told as for hidden and shown.
      r->impl->tell_view_visibility(*r);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      // Shown or hidden, by ShowWindow or SetWindowPos alike.
      const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (pos && (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
        if (WindowRecord* still = record_of(window)) still->impl->tell_view_visibility(*still);
      }
      return result;
    }
    case WM_MOVE:
      if (r->view) r->view->parent_moved();
      return 0;
    case WM_PARENTNOTIFY:
      // A child made later (the web view's window) goes under the sizing
      // strip.
      if (LOWORD(wparam) == WM_CREATE && r->sizing_edges != nullptr &&
          reinterpret_cast<HWND>(lparam) != r->sizing_edges) {
        place_sizing_edges(*r);
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (r->resizable && r->min_inner) {
        const RECT frame = frame_of(*r);
        info->ptMinTrackSize.x =
            static_cast<LONG>(r->min_inner->width) + frame.left + frame.right;
        info->ptMinTrackSize.y =
            static_cast<LONG>(r->min_inner->height) + frame.top + frame.bottom;
      } else if (!r->decorations) {
        // A window without a frame takes any size asked (the collapsed
        // square is smaller than the system's smallest track size).
        info->ptMinTrackSize.x = 1;
        info->ptMinTrackSize.y = 1;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const UINT dpi = HIWORD(wparam);
      if (r->min_inner && r->dpi != 0) {
        r->min_inner = Size{static_cast<uint32_t>(std::lround(r->min_inner->width * 1.0 * dpi / r->dpi)),
                            static_cast<uint32_t>(std::lround(r->min_inner->height * 1.0 * dpi / r->dpi))};
      }
      r->dpi = dpi;
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, r->background_brush);
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      // The sentence in place of the page, on the window's own background.
      const HDC dc = reinterpret_cast<HDC>(wparam);
      const Rgba c = r->background.value_or(Rgba{255, 255, 255, 255});
      const bool dark = c.red * 299 + c.green * 587 + c.blue * 114 < 128000;
      SetTextColor(dc, dark ? RGB(240, 240, 240) : RGB(20, 20, 20));
      SetBkColor(dc, RGB(c.red, c.green, c.blue));
      return reinterpret_cast<LRESULT>(r->background_brush);
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon (resource 32512), where the build gives one.
    window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

WindowRecord::~WindowRecord() {
  view.reset();
  if (hwnd != nullptr && IsWindow(hwnd)) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  if (background_brush != nullptr) DeleteObject(background_brush);
}

Status Win32Shell::Impl::create(const std::string& label, const WindowOptions& options) {
  if (windows.count(label)) return make_error("A window labelled " + label + " already exists.");
  if (!register_window_class()) return make_error("The window class could not be registered.");
  auto record = std::make_unique<WindowRecord>();
  WindowRecord& r = *record;
  r.impl = this;
  r.label = label;
  r.page = options.page;
  r.transparent = options.transparent;
  r.background = options.background;
  if (r.transparent && !r.background) r.background = Rgba{0, 0, 0, 0};
  r.navigation = options.navigation;
  r.decorations = options.decorations;
  r.resizable = options.resizable;
  r.focusable = options.focusable;
  r.skip_taskbar = options.skip_taskbar;
  const Rgba c = r.background.value_or(Rgba{255, 255, 255, 255});
  r.background_brush = CreateSolidBrush(RGB(c.red, c.green, c.blue));

  HWND window = CreateWindowExW(ex_style_of(r), kWindowClass, wide(options.title).c_str(),
                                style_of(r), CW_USEDEFAULT, CW_USEDEFAULT, 200, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return make_error("The window " + label + " could not be made: " +
                      platform::win32::error_text(GetLastError()));
  }
  r.hwnd = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&r));
  drop_system_border(r);
  r.dpi = GetDpiForWindow(window);
  if (r.dpi == 0) r.dpi = 96;
  const double scale = scale_of(r);
  if (options.min_inner_size) {
    r.min_inner = Size{static_cast<uint32_t>(std::lround(options.min_inner_size->width * scale)),
                       static_cast<uint32_t>(std::lround(options.min_inner_size->height * scale))};
  }
  const LONG width = std::max<LONG>(1, std::lround(options.inner_size.width * scale));
  const LONG height = std::max<LONG>(1, std::lround(options.inner_size.height * scale));
  const RECT frame = frame_of(r);
  const LONG outer_w = width + frame.left + frame.right;
  const LONG outer_h = height + frame.top + frame.bottom;
  RECT at{};
  GetWindowRect(window, &at);
  LONG x = at.left;
  LONG y = at.top;
  if (options.centered) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) {
      x = info.rcWork.left + ((info.rcWork.right - info.rcWork.left) - outer_w) / 2;
      y = info.rcWork.top + ((info.rcWork.bottom - info.rcWork.top) - outer_h) / 2;
    }
  }
  SetWindowPos(window, nullptr, x, y, outer_w, outer_h,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  windows.emplace(label, std::move(record));

  if (runtime == Runtime::ready) {
    attach_view(r);
  } else if (runtime == Runtime::failed) {
    show_fallback(r, runtime_failure);
  }
  layout_content(r);
  if (options.visible) ShowWindow(window, r.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
  return ok();
}

void Win32Shell::Impl::attach_view(WindowRecord& r) {
  if (r.view || !environment) return;
  ViewSpec spec;
  spec.label = r.label;
  spec.url = page_url(r.page);
  spec.transparent = r.transparent;
  spec.background = r.background;
  spec.navigation = r.navigation;
  // The overlay's windows (those that take no focus) are hidden while their
  // pages go on polling.
  spec.runs_hidden = !r.focusable;
  ViewCallbacks callbacks;
  const std::string label = r.label;
  callbacks.message = [this, label](std::string text, bool own_origin) {
    on_page_message(label, text, own_origin);
  };
  // The page's alert and confirm: the window's message box, shown from the
  // shell's queue once the web view's event has returned.
  callbacks.script_dialog = [this, label](const std::string& text, bool confirm,
                                          std::function<void(bool)> answer) {
    MessageDialogOptions box;
    box.title = "Quillmark";
    box.message = text;
    box.buttons = confirm ? MessageButtons::ok_cancel : MessageButtons::ok;
    box.parent_window = label;
    self->message_dialog(box, std::move(answer));
  };
  callbacks.focus_changed = [this, label](bool focused) {
    if (WindowRecord* w = find(label)) {
      window_event(*w, focused ? WindowEventKind::focused : WindowEventKind::unfocused);
    }
  };
  callbacks.failed = [this, label](const std::string& sentence) {
    if (WindowRecord* w = find(label)) show_fallback(*w, sentence);
  };
  r.view = environment->create_view(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r.hwnd)),
                                    spec, std::move(callbacks));
  layout_content(r);
  tell_view_visibility(r);
}

void Win32Shell::Impl::tell_view_visibility(WindowRecord& r) {
  if (r.view) r.view->set_visible(IsWindowVisible(r.hwnd) && !IsIconic(r.hwnd));
}

void Win32Shell::Impl::show_fallback(WindowRecord& r, const std::string& sentence) {
  r.view.reset();
  r.fallback_text = sentence;
  if (r.fallback == nullptr) {
    r.fallback = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 1, 1,
                                 r.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (r.fallback != nullptr) {
      SendMessageW(r.fallback, WM_SETFONT,
                   reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
  }
  if (r.fallback != nullptr) SetWindowTextW(r.fallback, wide(sentence).c_str());
  layout_content(r);
}

void Win32Shell::Impl::layout_content(WindowRecord& r) {
  RECT client{};
  if (!GetClientRect(r.hwnd, &client)) return;
  const LONG w = std::max<LONG>(0, client.right - client.left);
  const LONG h = std::max<LONG>(0, client.bottom - client.top);
  if (r.view) r.view->set_bounds(ViewBounds{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  place_sizing_edges(r);
  if (r.fallback != nullptr) {
    const int margin = static_cast<int>(std::lround(kFallbackMargin * scale_of(r)));
    MoveWindow(r.fallback, margin, margin, std::max<LONG>(1, w - 2 * margin),
               std::max<LONG>(1, h - 2 * margin), TRUE);
  }
}

void Win32Shell::Impl::runtime_started(const Status& started) {
  if (runtime != Runtime::starting) return;
  if (started) {
    runtime = Runtime::ready;
    for (auto& [label, record] : windows) attach_view(*record);
    return;
  }
  runtime = Runtime::failed;
  runtime_failure = started.error().message;
  log_line("companion", runtime_failure);
  for (auto& [label, record] : windows) show_fallback(*record, runtime_failure);
  PostMessageW(message_window, kShowFailure, 0, 0);
}

void Win32Shell::Impl::destroy_all() {
  for (auto& [label, record] : windows) record->view.reset();
  windows.clear();
}

// ------------------------------------------------------------------ requests

Status Win32Shell::create_window(const std::string& label, const WindowOptions& options) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, label, options] { return impl->create(label, options); });
}

Status Win32Shell::show(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) {
    if (r.focusable) {
      ShowWindow(r.hwnd, IsIconic(r.hwnd) ? SW_RESTORE : SW_SHOW);
      return;
    }
    // Shown without taking the focus; should the system hand it over all
    // the same, it goes back to the window that had it.
    r.impl->note_front_elsewhere();
    const HWND front = GetForegroundWindow();
    ShowWindow(r.hwnd, SW_SHOWNOACTIVATE);
    if (front != nullptr && GetForegroundWindow() != front) SetForegroundWindow(front);
  });
}

Status Win32Shell::hide(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) { ShowWindow(r.hwnd, SW_HIDE); });
}

Status Win32Shell::unminimize(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) {
    if (IsIconic(r.hwnd)) ShowWindow(r.hwnd, r.focusable ? SW_RESTORE : SW_SHOWNOACTIVATE);
  });
}

Status Win32Shell::focus(const std::string& label) {
  return m_impl->request(label, [](WindowRecord& r) {
    if (!r.focusable) return;
    SetForegroundWindow(r.hwnd);
    if (r.view) r.view->focus();
  });
}

Result<bool> Win32Shell::is_visible(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<bool>([impl, label]() -> Result<bool> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    return IsWindowVisible(r->hwnd) != FALSE;
  });
}

}  // namespace qm::shell::win32
