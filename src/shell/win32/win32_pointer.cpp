// The pointer feed of windows that size and move themselves (the sheets).
//
// The web view's own window covers the whole inner area and takes the mouse
// there; the host sees nothing of it. What the host does see is its frame:
// an undecorated resizable window has a sizing border around the web view.
// A press on that border goes to the window's hook as a press on the inner
// area's edge, and the drag then runs under the host's mouse capture, so the
// hook sizes the window with the aspect and limits it keeps and stores the
// result once, at the release. A move asked by the page (window dragging)
// runs the system's own move loop; the hook is told of its start and, when
// the loop ends (WM_EXITSIZEMOVE), of the final pointer place and the
// release, which again stores the result once per drag.

#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <windowsx.h>

#include <optional>

namespace qm::shell::win32 {

namespace {

// `at`: the client point the event stands for, when it is not the pointer's.
PointerReply feed(WindowRecord& r, PointerEvent::Kind kind, POINT screen,
                  std::optional<POINT> at = std::nullopt) {
  if (!r.pointer_hook) return {};
  POINT client = screen;
  ScreenToClient(r.hwnd, &client);
  if (at) client = *at;
  PointerEvent event;
  event.kind = kind;
  event.x = client.x;
  event.y = client.y;
  event.screen_x = screen.x;
  event.screen_y = screen.y;
  PointerHook hook = r.pointer_hook;  // copied: the hook may replace itself
  PointerReply reply = hook(event);
  r.hook_cursor = reply.cursor;
  return reply;
}

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

// The point on the inner area's edge that a press on the sizing border
// stands for, in client pixels.
POINT edge_point(HWND window, WPARAM hit, POINT screen) {
  RECT client{};
  GetClientRect(window, &client);
  POINT at = screen;
  ScreenToClient(window, &at);
  const LONG right = client.right > 0 ? client.right - 1 : 0;
  const LONG bottom = client.bottom > 0 ? client.bottom - 1 : 0;
  at.x = at.x < 0 ? 0 : at.x > right ? right : at.x;
  at.y = at.y < 0 ? 0 : at.y > bottom ? bottom : at.y;
  switch (hit) {
    case HTLEFT: at.x = 0; break;
    case HTRIGHT: at.x = right; break;
    case HTTOP: at.y = 0; break;
    case HTBOTTOM: at.y = bottom; break;
    case HTTOPLEFT: at = POINT{0, 0}; break;
    case HTTOPRIGHT: at = POINT{right, 0}; break;
    case HTBOTTOMLEFT: at = POINT{0, bottom}; break;
    case HTBOTTOMRIGHT: at = POINT{right, bottom}; break;
    default: break;
  }
  return at;
}

LPCWSTR cursor_resource(const std::string& name) {
  if (name == "ew-resize") return IDC_SIZEWE;
  if (name == "ns-resize") return IDC_SIZENS;
  if (name == "nwse-resize") return IDC_SIZENWSE;
  if (name == "nesw-resize") return IDC_SIZENESW;
  if (name == "move") return IDC_SIZEALL;
  return nullptr;
}

void end_resize(WindowRecord& r) {
  if (!r.hook_resizing) return;
  r.hook_resizing = false;
  (void)feed(r, PointerEvent::Kind::release, cursor());
}

}  // namespace

bool pointer_message(WindowRecord& r, UINT message, WPARAM wparam, LPARAM lparam,
                     LRESULT& result) {
  switch (message) {
    case WM_NCLBUTTONDOWN: {
      if (!r.pointer_hook || !r.resizable || wparam < HTLEFT || wparam > HTBOTTOMRIGHT) return false;
      const POINT screen{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // The hook sees a press on the inner area's edge, where the pointer is
      // on the screen, so that the drag follows the pointer from there.
      if (!feed(r, PointerEvent::Kind::press, screen, edge_point(r.hwnd, wparam, screen)).taken) {
        return false;
      }
      r.hook_resizing = true;
      SetCapture(r.hwnd);
      result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (!r.hook_resizing) return false;
      (void)feed(r, PointerEvent::Kind::motion, cursor());
      if (LPCWSTR shape = cursor_resource(r.hook_cursor)) SetCursor(LoadCursorW(nullptr, shape));
      result = 0;
      return true;
    case WM_LBUTTONUP:
      if (!r.hook_resizing) return false;
      ReleaseCapture();  // WM_CAPTURECHANGED ends the drag
      end_resize(r);
      result = 0;
      return true;
    case WM_CAPTURECHANGED:
      end_resize(r);
      return false;
    case WM_SETCURSOR:
      if (!r.hook_resizing) return false;
      if (LPCWSTR shape = cursor_resource(r.hook_cursor)) {
        SetCursor(LoadCursorW(nullptr, shape));
        result = TRUE;
        return true;
      }
      return false;
    case WM_EXITSIZEMOVE:
      if (r.hook_moving) {
        r.hook_moving = false;
        const POINT at = cursor();
        (void)feed(r, PointerEvent::Kind::motion, at);
        (void)feed(r, PointerEvent::Kind::release, at);
      }
      return false;
    default:
      return false;
  }
}

Reply start_dragging(WindowRecord& r) {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(button) & 0x8000) == 0) return make_error("The window cannot be moved now.");
  const POINT at = cursor();
  if (r.pointer_hook && feed(r, PointerEvent::Kind::move_request, at).taken) r.hook_moving = true;
  // The web view holds the mouse since the press: the system's move loop
  // takes it over. Posted, so that the page's call is answered first.
  ReleaseCapture();
  PostMessageW(r.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  return OrderedJson(nullptr);
}

Status Win32Shell::set_pointer_hook(const std::string& label, PointerHook hook) {
  return m_impl->request(label, [hook = std::move(hook)](WindowRecord& r) {
    if (r.hook_resizing) {
      r.hook_resizing = false;
      ReleaseCapture();
    }
    r.hook_moving = false;
    r.pointer_hook = hook;
  });
}

}  // namespace qm::shell::win32
