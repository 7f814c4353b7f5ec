#include "overlay/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::overlay {
namespace {

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A value brought into [low, high], the lower bound winning when the range is empty.
int64_t into_range(int64_t v, int64_t low, int64_t high) { return std::max(std::min(v, high), low); }

}  // namespace

std::string_view side_name(Side side) { return side == Side::local ? kLocalSide : kOpponentSide; }
std::string_view side_label(Side side) { return side == Side::local ? kLocalLabel : kOpponentLabel; }

std::optional<Side> side_from_label(std::string_view label) {
  if (label == kLocalLabel) return Side::local;
  if (label == kOpponentLabel) return Side::opponent;
  return std::nullopt;
}

MonitorArea fallback_monitor_from(const std::optional<MonitorArea>& viewer_monitor,
                                  const std::optional<MonitorArea>& primary_monitor) {
  if (viewer_monitor) return *viewer_monitor;
  if (primary_monitor) return *primary_monitor;
  return MonitorArea{0, 0, 1920, 1040, 1.0};
}

uint32_t default_sheet_width(SheetMode mode, uint32_t base) {
  const uint32_t v = round_to_u32(static_cast<double>(base) * 0.23425925925925925);
  const uint32_t vertical = std::clamp<uint32_t>(v, 200, 620);
  if (mode == SheetMode::vertical) return vertical;
  const uint32_t horizontal = round_to_u32(static_cast<double>(uint64_t{vertical} * 7) / 3.0);
  return std::clamp<uint32_t>(horizontal, 373, 1447);
}

uint32_t base_height(const GameWindow& game, const MonitorArea& fallback) {
  if (game.found && game.height > 0) return static_cast<uint32_t>(game.height);
  return fallback.height;
}

SheetSize sheet_size(SheetMode mode, const std::optional<SheetSize>& stored, uint32_t base) {
  if (stored) return *stored;
  const uint32_t w = default_sheet_width(mode, base);
  return SheetSize{w, mode_height_for_width(mode, w)};
}

double logical_pixels(uint32_t physical, double scale) {
  return static_cast<double>(physical) / scale;
}

SheetSize sheet_min_size(SheetMode mode) {
  const uint32_t w = mode_min_width(mode);
  return SheetSize{w, mode_height_for_width(mode, w)};
}

namespace {
double badge_ratio(const GameWindow& game) {
  const double f = game.found ? static_cast<double>(game.height) / 1080.0 : 1.0;
  return std::clamp(f, 0.35, 4.0);
}
}  // namespace

SheetSize badge_size(const GameWindow& game) {
  const double f = badge_ratio(game);
  return SheetSize{std::max<uint32_t>(1, round_to_u32(283.0 * f)),
                   std::max<uint32_t>(1, round_to_u32(58.0 * f))};
}

platform::RegionPoint badge_position(const GameWindow& game) {
  if (!game.found) return {0, 0};
  const int32_t offset = round_to_i32(72.0 * (static_cast<double>(game.height) / 1080.0));
  const uint32_t y = static_cast<uint32_t>(game.y) + static_cast<uint32_t>(offset);  // wraps
  return {game.x, static_cast<int32_t>(y)};
}

std::array<platform::RegionPoint, 5> badge_outline(uint32_t width, uint32_t height) {
  const double fx = static_cast<double>(width) / 283.0;
  const double fy = static_cast<double>(height) / 58.0;
  return {{{0, 0},
           {round_to_i32(283.0 * fx), 0},
           {round_to_i32(283.0 * fx), round_to_i32(38.0 * fy)},
           {round_to_i32(263.0 * fx), round_to_i32(58.0 * fy)},
           {0, round_to_i32(58.0 * fy)}}};
}

Bounds layout_bounds(const GameWindow& game, const MonitorArea& fallback) {
  if (game.found) return Bounds{game.work_x, game.work_y, game.work_width, game.work_height};
  return Bounds{fallback.x, fallback.y, clamp_i32(fallback.width), clamp_i32(fallback.height)};
}

platform::RegionPoint place_sheet(Side side, SheetMode mode, int32_t w, int32_t h,
                                  const Bounds& b, const GameWindow& game,
                                  const std::optional<SheetPosition>& stored) {
  const int64_t left = b.left;
  const int64_t top = b.top;
  const int64_t right = int64_t{b.left} + b.width;
  const int64_t bottom = int64_t{b.top} + b.height;
  auto clamp_x = [&](int64_t x) { return clamp_i32(into_range(x, left, right - w)); };
  auto clamp_y = [&](int64_t y) { return clamp_i32(into_range(y, top, bottom - h)); };
  if (stored) return {clamp_x(stored->x), clamp_y(stored->y)};
  if (game.found) {
    const int64_t x0 = side == Side::local ? int64_t{game.x} : int64_t{game.x} + game.width - w;
    const int64_t y0 = mode == SheetMode::horizontal
                           ? int64_t{game.y}
                           : int64_t{game.y} + (int64_t{game.height} - h) / 2;
    return {clamp_x(x0), clamp_y(y0)};
  }
  const int64_t x = side == Side::local ? left : right - w;
  const int64_t y =
      mode == SheetMode::horizontal ? top : std::max(top + (int64_t{b.height} - h) / 2, top);
  return {clamp_i32(x), clamp_i32(y)};
}

int32_t square_x(Side side, int32_t x, int32_t expanded_outer_width, int32_t square_outer_width) {
  if (side == Side::local) return x;
  return clamp_i32(int64_t{x} + expanded_outer_width - square_outer_width);
}

uint32_t collapsed_square_size(double dpr) { return round_to_u32(28.0 * dpr); }

bool dpr_acceptable(double dpr) { return dpr >= 0.5 && dpr <= 4.0; }

std::optional<OverlayHole> hole_from_request(double x, double y, double width, double height,
                                             double dpr) {
  for (double v : {x, y, width, height, dpr}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  if (width <= 0 || height <= 0 || !dpr_acceptable(dpr)) return std::nullopt;
  OverlayHole hole{round_to_i32(x * dpr), round_to_i32(y * dpr), round_to_i32((x + width) * dpr),
                   round_to_i32((y + height) * dpr)};
  if (hole.right <= hole.left || hole.bottom <= hole.top) return std::nullopt;
  return hole;
}

SheetShapes shapes_for_hole(const std::optional<OverlayHole>& hole, bool suspend, bool usable,
                            uint32_t cw, uint32_t ch) {
  if (!hole || !usable) return {};
  SheetShapes out{std::nullopt, std::nullopt, cw, ch};
  const int64_t w = cw;
  const int64_t h = ch;
  // Clicks pass through the hole except over the resize border.
  OverlayHole input{clamp_i32(std::clamp<int64_t>(hole->left, kResizeBorder, w - kResizeBorder)),
                    clamp_i32(std::clamp<int64_t>(hole->top, kResizeBorder, h - kResizeBorder)),
                    clamp_i32(std::clamp<int64_t>(hole->right, kResizeBorder, w - kResizeBorder)),
                    clamp_i32(std::clamp<int64_t>(hole->bottom, kResizeBorder, h - kResizeBorder))};
  if (w > 2 * kResizeBorder && h > 2 * kResizeBorder && input.right > input.left &&
      input.bottom > input.top) {
    out.input = input;
  }
  if (suspend) return out;
  OverlayHole drawn{clamp_i32(std::clamp<int64_t>(hole->left, 0, w)),
                    clamp_i32(std::clamp<int64_t>(hole->top, 0, h)),
                    clamp_i32(std::clamp<int64_t>(hole->right, 0, w)),
                    clamp_i32(std::clamp<int64_t>(hole->bottom, 0, h))};
  const bool empty = drawn.right <= drawn.left || drawn.bottom <= drawn.top;
  const bool whole = drawn == OverlayHole{0, 0, clamp_i32(w), clamp_i32(h)};
  if (!empty && !whole) out.drawn = drawn;
  return out;
}

platform::WindowShape shape_rects(const std::optional<OverlayHole>& hole, uint32_t cw, uint32_t ch) {
  if (!hole || cw == 0 || ch == 0) return std::nullopt;
  const int32_t w = clamp_i32(cw);
  const int32_t h = clamp_i32(ch);
  std::vector<platform::RegionRect> rects;
  const int32_t l = std::clamp(hole->left, 0, w);
  const int32_t t = std::clamp(hole->top, 0, h);
  const int32_t r = std::clamp(hole->right, 0, w);
  const int32_t b = std::clamp(hole->bottom, 0, h);
  if (t > 0) rects.push_back({0, 0, w, t});                  // above
  if (b < h) rects.push_back({0, b, w, h - b});              // below
  if (l > 0 && b > t) rects.push_back({0, t, l, b - t});     // left
  if (r < w && b > t) rects.push_back({r, t, w - r, b - t});  // right
  return rects;
}

DragEdge edge_at(int32_t x, int32_t y, uint32_t cw, uint32_t ch) {
  const int64_t w = cw;
  const int64_t h = ch;
  const bool left = x < kResizeBorder;
  const bool right = !left && x >= w - kResizeBorder;
  const bool top = y < kResizeBorder;
  const bool bottom = !top && y >= h - kResizeBorder;
  if (top && left) return DragEdge::top_left;
  if (top && right) return DragEdge::top_right;
  if (bottom && left) return DragEdge::bottom_left;
  if (bottom && right) return DragEdge::bottom_right;
  if (left) return DragEdge::left;
  if (right) return DragEdge::right;
  if (top) return DragEdge::top;
  if (bottom) return DragEdge::bottom;
  return DragEdge::none;
}

WindowRect constrain_sizing(DragEdge edge, const WindowRect& proposed, int32_t fw, int32_t fh,
                            SheetMode mode) {
  const int64_t pw = int64_t{proposed.right} - proposed.left - fw;
  const int64_t ph = std::max<int64_t>(int64_t{proposed.bottom} - proposed.top - fh, 1);
  const int64_t min_w = mode_min_width(mode);
  const int64_t max_w = mode_max_width(mode);
  int64_t w = 0;
  switch (edge) {
    case DragEdge::left:
    case DragEdge::right:
    case DragEdge::top_left:
    case DragEdge::top_right:
    case DragEdge::bottom_left:
    case DragEdge::bottom_right:
      w = std::clamp(pw, min_w, max_w);
      break;
    default: {
      const double ratio = mode == SheetMode::vertical ? 280.0 / 507.0 : 780.0 / 263.0;
      const int64_t lead = std::min<int64_t>(ph, mode_max_height(mode));
      w = std::clamp<int64_t>(round_to_u32(static_cast<double>(lead) * ratio), min_w, max_w);
      break;
    }
  }
  const int64_t h = mode_height_for_width(mode, static_cast<uint32_t>(w));
  const int64_t outer_w = fw + w;
  const int64_t outer_h = fh + h;
  WindowRect out = proposed;
  if (edge == DragEdge::left || edge == DragEdge::top_left || edge == DragEdge::bottom_left) {
    out.left = clamp_i32(int64_t{proposed.right} - outer_w);
  } else {
    out.right = clamp_i32(int64_t{proposed.left} + outer_w);
  }
  if (edge == DragEdge::top || edge == DragEdge::top_left || edge == DragEdge::top_right) {
    out.top = clamp_i32(int64_t{proposed.bottom} - outer_h);
  } else {
    out.bottom = clamp_i32(int64_t{proposed.top} + outer_h);
  }
  return out;
}

}  // namespace qm::overlay
