#pragma once
// The program's own resize and move drag of an undecorated sheet window. The
// shell feeds it the pointer: a press on the sheet's resize border starts a
// resize (the border stays usable over the click-through hole), a move is
// started by the page. Every proposed size keeps the sheet's aspect and width
// limits; when the button is released the new width or place is stored as
// the side's preference for its current mode.

#include <cstdint>
#include <optional>
#include <string>

#include "overlay/sheet_window.h"

namespace qm::overlay {

class SheetDrag {
 public:
  // A press at a client point (and the same point in screen pixels): starts a
  // resize when it lies on the resize border of an expanded sheet. False when
  // no drag starts (the page handles the press).
  bool press(OverlayHost& host, SheetWindow& window, int32_t client_x, int32_t client_y,
             int32_t screen_x, int32_t screen_y);
  // Starts a move from a screen point; a collapsed square can be moved too.
  bool begin_move(SheetWindow& window, int32_t screen_x, int32_t screen_y);
  // The pointer moved while the button is down.
  void motion(OverlayHost& host, SheetWindow& window, int32_t screen_x, int32_t screen_y);
  // The button was released: the drag ends and its result is stored.
  void release(OverlayHost& host, SheetWindow& window);

  bool active() const { return m_kind != Kind::none; }
  DragEdge edge() const { return m_edge; }

 private:
  enum class Kind { none, resize, move };
  bool start(SheetWindow& window, Kind kind, DragEdge edge, int32_t screen_x, int32_t screen_y);

  Kind m_kind = Kind::none;
  DragEdge m_edge = DragEdge::none;
  int32_t m_start_x = 0;
  int32_t m_start_y = 0;
  WindowRect m_start_rect;
  int32_t m_frame_w = 0;
  int32_t m_frame_h = 0;
  std::optional<uint32_t> m_client_width;  // last width asked for
  std::optional<WindowPoint> m_position;   // last place asked for
};

// What the end of a drag stores: the dragged client width (clamped, with its
// height) and/or the outer top-left corner, both for the side's current mode.
void save_drag_result(OverlayPrefsStore& prefs, Side side, std::optional<uint32_t> client_width,
                      std::optional<WindowPoint> outer_position);

// The pointer feed of one sheet window, for the shell to call with its
// events: a press on the resize border of an expanded sheet starts a resize,
// a move request from the page a move, and the release ends either; the
// border shows its resize cursor. The host must outlive the window.
SheetPointerHook sheet_pointer_hook(OverlayHost& host, std::string label);

// Gives a sheet window its pointer feed, once per window, and records its
// side. A window that refuses the hook is tried again on the next call.
void install_overlay_subclass(OverlayHost& host, SheetWindow& window, Side side);

}  // namespace qm::overlay
