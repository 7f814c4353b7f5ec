#include "overlay/sheet_controls.h"

#include "overlay/sheet_drag.h"

namespace qm::overlay {

bool overlay_collapsed(OverlayHost& host, Side side) { return host.sheets().collapsed(side); }

void collapse_overlay(OverlayHost& host, SheetWindow& window, bool collapsed, double dpr) {
  const auto side = side_from_label(window.label());
  if (!side || !dpr_acceptable(dpr)) return;
  SheetRegistry& sheets = host.sheets();
  if (collapsed) {
    if (sheets.collapsed(*side)) return;
    const auto pos = window.outer_position();
    const auto inner = window.inner_size();
    if (!pos || !inner) return;
    // The frame is the same at every size (the square's too), and read as
    // such it does not depend on when the window system applies a size.
    const uint32_t frame = window.frame_size().value_or(WindowSize{}).width;
    const uint32_t ow = inner->width + frame;
    // The side is marked collapsed before the first window request, so that a
    // layout running meanwhile treats the window as the square and only moves
    // it, instead of sizing it back to a full sheet.
    if (!sheets.mark_collapsed(*side)) return;
    sheets.put_expanded(*side, ExpandedGeometry{pos->x, pos->y, inner->width, inner->height});
    const uint32_t s = collapsed_square_size(dpr);
    window.set_resizable(false);
    window.set_inner_size(WindowSize{s, s});
    // The square's outer width: its size with the sheet's frame. The width
    // read back now may still be the old one or one on the way to the square,
    // as the window system applies sizes later.
    const uint32_t os = s + frame;
    window.set_outer_position(WindowPoint{
        square_x(*side, pos->x, static_cast<int32_t>(ow), static_cast<int32_t>(os)), pos->y});
    return;
  }
  if (!sheets.clear_collapsed(*side)) return;
  // The size is asked while the window still takes exactly the size asked,
  // and then the limits are lifted: lifted first, the window system may
  // first grow the square to the minimum size and keep it there.
  const auto geometry = sheets.take_expanded(*side);
  if (geometry) window.set_inner_size(WindowSize{geometry->width, geometry->height});
  window.set_resizable(true);
  if (geometry) window.set_outer_position(WindowPoint{geometry->x, geometry->y});
}

void apply_overlay_region(OverlayHost& host, platform::NativeWindow window,
                          const SheetShapes& shapes) {
  SheetRegistry& sheets = host.sheets();
  if (sheets.applied(window) == shapes) return;
  const auto bounding = shape_rects(shapes.drawn, shapes.client_width, shapes.client_height);
  const auto input = shape_rects(shapes.input, shapes.client_width, shapes.client_height);
  if (!host.set_shapes(window, bounding, input)) return;
  sheets.set_applied(window, shapes);
}

void set_overlay_hole(OverlayHost& host, SheetWindow& window, double x, double y, double width,
                      double height, double dpr, bool suspend) {
  const auto handle = window.native_handle();
  if (!handle) return;
  SheetRegistry& sheets = host.sheets();
  // A sheet whose pointer feed could not be given at creation gets it now.
  if (const auto side = side_from_label(window.label())) install_overlay_subclass(host, window, *side);
  const auto client = window.inner_size();
  const bool usable = client && client->width >= 1 && client->height >= 1;
  const auto hole = hole_from_request(x, y, width, height, dpr);
  sheets.set_hole(*handle, hole);
  if (!hole) {
    apply_overlay_region(host, *handle, SheetShapes{});
    return;
  }
  apply_overlay_region(host, *handle,
                       shapes_for_hole(hole, suspend, usable, usable ? client->width : 0,
                                       usable ? client->height : 0));
}

void shape_minimal_overlay(OverlayHost& host, SheetWindow& window, uint32_t width, uint32_t height) {
  const auto handle = window.native_handle();
  if (!handle) return;
  const auto outline = badge_outline(width, height);
  if (!host.set_polygon(*handle, std::vector<platform::RegionPoint>(outline.begin(), outline.end()))) {
    return;
  }
  host.sheets().forget_applied(*handle);
}

}  // namespace qm::overlay
