#include "overlay/sheet_drag.h"

#include <limits>
#include <memory>

#include "overlay/sheet_controls.h"

namespace qm::overlay {

bool SheetDrag::start(SheetWindow& window, Kind kind, DragEdge edge, int32_t screen_x,
                      int32_t screen_y) {
  const auto pos = window.outer_position();
  const auto inner = window.inner_size();
  if (!pos || !inner || inner->width == 0 || inner->height == 0) return false;
  const WindowSize outer = window.outer_size().value_or(*inner);
  m_kind = kind;
  m_edge = edge;
  m_start_x = screen_x;
  m_start_y = screen_y;
  m_start_rect = WindowRect{pos->x, pos->y, pos->x + static_cast<int32_t>(outer.width),
                            pos->y + static_cast<int32_t>(outer.height)};
  m_frame_w = static_cast<int32_t>(outer.width) - static_cast<int32_t>(inner->width);
  m_frame_h = static_cast<int32_t>(outer.height) - static_cast<int32_t>(inner->height);
  m_client_width.reset();
  m_position.reset();
  return true;
}

bool SheetDrag::press(OverlayHost& host, SheetWindow& window, int32_t client_x, int32_t client_y,
                      int32_t screen_x, int32_t screen_y) {
  const auto side = side_from_label(window.label());
  if (side && overlay_collapsed(host, *side)) return false;  // the square is not resizable
  const auto inner = window.inner_size();
  if (!inner) return false;
  const DragEdge edge = edge_at(client_x, client_y, inner->width, inner->height);
  if (edge == DragEdge::none) return false;
  return start(window, Kind::resize, edge, screen_x, screen_y);
}

bool SheetDrag::begin_move(SheetWindow& window, int32_t screen_x, int32_t screen_y) {
  return start(window, Kind::move, DragEdge::none, screen_x, screen_y);
}

void SheetDrag::motion(OverlayHost& host, SheetWindow& window, int32_t screen_x, int32_t screen_y) {
  const int32_t dx = screen_x - m_start_x;
  const int32_t dy = screen_y - m_start_y;
  if (m_kind == Kind::move) {
    const WindowPoint at{m_start_rect.left + dx, m_start_rect.top + dy};
    window.set_outer_position(at);
    m_position = at;
    return;
  }
  if (m_kind != Kind::resize) return;
  WindowRect proposed = m_start_rect;
  switch (m_edge) {
    case DragEdge::left: proposed.left += dx; break;
    case DragEdge::right: proposed.right += dx; break;
    case DragEdge::top: proposed.top += dy; break;
    case DragEdge::bottom: proposed.bottom += dy; break;
    case DragEdge::top_left: proposed.left += dx; proposed.top += dy; break;
    case DragEdge::top_right: proposed.right += dx; proposed.top += dy; break;
    case DragEdge::bottom_left: proposed.left += dx; proposed.bottom += dy; break;
    case DragEdge::bottom_right: proposed.right += dx; proposed.bottom += dy; break;
    case DragEdge::none: return;
  }
  // A window with no side counts as horizontal.
  const auto side = side_from_label(window.label());
  const SheetMode mode = side ? host.prefs().mode_pref(side_name(*side)) : SheetMode::horizontal;
  const WindowRect r = constrain_sizing(m_edge, proposed, m_frame_w, m_frame_h, mode);
  const uint32_t cw = static_cast<uint32_t>(r.right - r.left - m_frame_w);
  const uint32_t ch = static_cast<uint32_t>(r.bottom - r.top - m_frame_h);
  window.set_inner_size(WindowSize{cw, ch});
  window.set_outer_position(WindowPoint{r.left, r.top});
  m_client_width = cw;
}

void SheetDrag::release(OverlayHost& host, SheetWindow& window) {
  const Kind kind = m_kind;
  m_kind = Kind::none;
  m_edge = DragEdge::none;
  if (kind == Kind::none) return;
  const auto side = side_from_label(window.label());
  if (!side) return;
  save_drag_result(host.prefs(), *side, kind == Kind::resize ? m_client_width : std::nullopt,
                   kind == Kind::move ? m_position : std::nullopt);
}

void save_drag_result(OverlayPrefsStore& prefs, Side side, std::optional<uint32_t> client_width,
                      std::optional<WindowPoint> outer_position) {
  const std::string_view name = side_name(side);
  if (client_width && *client_width > 0) {
    prefs.set_width_pref(name, prefs.mode_pref(name), *client_width);
  }
  if (outer_position) {
    prefs.set_position_pref(name, prefs.mode_pref(name), outer_position->x, outer_position->y);
  }
}

namespace {

// The follow loop leaves a sheet the user drags where the user puts it.
void mark_user_placed(OverlayHost& host, const std::string& label) {
  if (const auto side = side_from_label(label)) host.sheets().mark_user_placed(*side);
}

}  // namespace

SheetPointerHook sheet_pointer_hook(OverlayHost& host, std::string label) {
  auto drag = std::make_shared<SheetDrag>();
  return [&host, label = std::move(label), drag](const SheetPointer& e) -> SheetPointerReply {
    auto window = host.window(label);
    if (!window) return {};
    // The resize edge under a client point of an expanded sheet.
    auto edge_under = [&]() {
      const auto side = side_from_label(label);
      if (side && overlay_collapsed(host, *side)) return DragEdge::none;
      const auto inner = window->inner_size();
      return inner ? edge_at(e.x, e.y, inner->width, inner->height) : DragEdge::none;
    };
    switch (e.kind) {
      case SheetPointer::Kind::press:
        if (drag->active()) drag->release(host, *window);  // a release we never saw
        if (drag->press(host, *window, e.x, e.y, e.screen_x, e.screen_y)) {
          mark_user_placed(host, label);
          return {true, drag->edge()};
        }
        return {};
      case SheetPointer::Kind::move_request:
        if (drag->active()) return {true, drag->edge()};
        if (!drag->begin_move(*window, e.screen_x, e.screen_y)) return {false, DragEdge::none};
        mark_user_placed(host, label);
        return {true, DragEdge::none};
      case SheetPointer::Kind::motion:
        if (drag->active()) {
          drag->motion(host, *window, e.screen_x, e.screen_y);
          return {true, drag->edge()};
        }
        {
          // The border's hover is the drag's, so that the page does not
          // put its own cursor over the resize cursor.
          const DragEdge edge = edge_under();
          return {edge != DragEdge::none, edge};
        }
      case SheetPointer::Kind::release: {
        const bool was = drag->active();
        drag->release(host, *window);
        return {was, edge_under()};
      }
    }
    return {};
  };
}

void install_overlay_subclass(OverlayHost& host, SheetWindow& window, Side side) {
  const auto handle = window.native_handle();
  if (!handle) return;
  SheetRegistry& sheets = host.sheets();
  if (!sheets.mark_hooked(*handle)) return;
  sheets.set_side(*handle, side);
  if (!window.set_pointer_hook(sheet_pointer_hook(host, window.label()))) {
    sheets.unmark_hooked(*handle);
  }
}

}  // namespace qm::overlay
