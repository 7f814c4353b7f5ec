// The overlay's Z order with the topmost band: "keep above" is WS_EX_TOPMOST,
// and a restack puts the window directly above another one.

#include "platform/overlay_zorder.h"

#include "platform/win32/window_handles.h"

namespace qm::platform {
namespace {

// Never moves, sizes, shows or activates the window.
constexpr UINT kOrderOnly = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

bool topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

}  // namespace

OverlayStacking overlay_stacking() { return OverlayStacking::topmost_band; }

bool window_shown(NativeWindow window) {
  const HWND hwnd = win32::hwnd(window);
  return hwnd != nullptr && IsWindowVisible(hwnd) != FALSE;
}

bool window_kept_above(NativeWindow window) {
  const HWND hwnd = win32::hwnd(window);
  return hwnd != nullptr && IsWindow(hwnd) && topmost(hwnd);
}

void set_window_kept_above(NativeWindow window, bool above) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr) return;
  SetWindowPos(hwnd, above ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, kOrderOnly);
}

void set_window_owner(NativeWindow window, NativeWindow owner) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr || !IsWindow(hwnd)) return;
  // For a top-level window this slot is its owner, which the system keeps
  // it above, minimises with and hides with.
  SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, static_cast<LONG_PTR>(owner));
}

void restack_just_above(NativeWindow window, NativeWindow sibling) {
  const HWND hwnd = win32::hwnd(window);
  const HWND below = win32::hwnd(sibling);
  if (hwnd == nullptr || below == nullptr) return;
  // Windows places a window after (below) the one given: the window just
  // above the sibling, or the top of the non-topmost band.
  HWND after = GetWindow(below, GW_HWNDPREV);
  if (after == hwnd) return;  // already there
  if (after == nullptr || topmost(after)) after = HWND_TOP;
  SetWindowPos(hwnd, after, 0, 0, 0, 0, kOrderOnly);
}

}  // namespace qm::platform
