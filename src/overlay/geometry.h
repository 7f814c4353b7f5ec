#pragma once
// The overlay's geometry, free of any window system: default sheet widths,
// sheet and badge sizes, where a sheet stands over the game, the collapsed
// square, the click-through hole and the aspect-kept resize. Sizes and
// positions are physical pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gamewindow/game_window.h"
#include "overlay_prefs/overlay_prefs.h"
#include "platform/window_region.h"

namespace qm::overlay {

inline constexpr std::string_view kLocalLabel = "overlay-local";
inline constexpr std::string_view kOpponentLabel = "overlay-opponent";
inline constexpr std::string_view kBadgeLabel = "overlay-minimal";
inline constexpr std::string_view kViewerLabel = "main";
inline constexpr std::string_view kLayoutEvent = "overlay-layout";

enum class Side : uint8_t { local, opponent };

std::string_view side_name(Side side);
std::string_view side_label(Side side);
// "overlay-local" -> local, "overlay-opponent" -> opponent, else none.
std::optional<Side> side_from_label(std::string_view label);

// A monitor's work area with its scale factor (physical per logical pixel).
struct MonitorArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const MonitorArea&) const = default;
};

// The monitor that stands in without a game window: the viewer window's, else
// the primary one, else 0, 0, 1920 x 1040 at scale 1.
MonitorArea fallback_monitor_from(const std::optional<MonitorArea>& viewer_monitor,
                                  const std::optional<MonitorArea>& primary_monitor);

// The default width of a sheet for a base height: 253/1080 of it, 200 to 620
// for the tall sheet; 7/3 of that, 373 to 1447, for the wide strip.
uint32_t default_sheet_width(SheetMode mode, uint32_t base_height);

// The base height for default widths: the game's client height when the game
// window is found, else the fallback work area's height.
uint32_t base_height(const GameWindow& game, const MonitorArea& fallback);

// The stored size for the mode, else the default width with its height.
SheetSize sheet_size(SheetMode mode, const std::optional<SheetSize>& stored, uint32_t base_height);

// A physical length in logical pixels for a monitor's scale factor (window
// sizes at creation are logical).
double logical_pixels(uint32_t physical, double scale);

// The smallest sheet of a mode: 160 x 290 or 373 x 126.
SheetSize sheet_min_size(SheetMode mode);

// The badge's size, its offset below the client's top and its outline.
SheetSize badge_size(const GameWindow& game);
platform::RegionPoint badge_position(const GameWindow& game);
std::array<platform::RegionPoint, 5> badge_outline(uint32_t width, uint32_t height);

// A rectangle in screen pixels with right = left + width (32-bit arithmetic).
struct Bounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t right() const { return left + width; }
  int32_t bottom() const { return top + height; }
};

// The work area of the game's monitor when found, else the fallback's.
Bounds layout_bounds(const GameWindow& game, const MonitorArea& fallback);

// Where a sheet of outer size w x h stands: a stored position brought into
// the bounds; else at the game client's left (local) or right (opponent)
// edge, vertical sheets centred on its height, horizontal at its top; else at
// the bounds' edges.
platform::RegionPoint place_sheet(Side side, SheetMode mode, int32_t w, int32_t h,
                                  const Bounds& bounds, const GameWindow& game,
                                  const std::optional<SheetPosition>& stored);

// The collapsed square keeps the expanded opponent sheet's right edge and the
// local sheet's left edge.
int32_t square_x(Side side, int32_t x, int32_t expanded_outer_width, int32_t square_outer_width);

// The square's inner size for a device pixel ratio: 28 x dpr.
uint32_t collapsed_square_size(double dpr);

// A device pixel ratio the sheet commands accept: 0.5 to 4, NaN refused.
bool dpr_acceptable(double dpr);

// The click-through hole in client pixels: left <= x < right, top <= y < bottom.
struct OverlayHole {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool contains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
  bool operator==(const OverlayHole&) const = default;
};

// The hole a page's gap rectangle (CSS pixels) gives at a device pixel ratio;
// none for a request that is not finite, empty or at an unusable ratio.
std::optional<OverlayHole> hole_from_request(double x, double y, double width, double height,
                                             double dpr);

// Margin at the client's edges that stays usable for resizing even over a hole.
inline constexpr int32_t kResizeBorder = 6;

// The shapes a sheet gets: the drawn hole (none: drawn whole) and the input
// hole (none: takes the mouse everywhere), for a client size.
struct SheetShapes {
  std::optional<OverlayHole> drawn;
  std::optional<OverlayHole> input;
  uint32_t client_width = 0;
  uint32_t client_height = 0;
  bool operator==(const SheetShapes&) const = default;
};

// The shapes for a recorded hole. `usable` says the client size was read and
// is at least 1 x 1. While suspended the sheet is drawn whole but the hole
// still lets clicks through; a hole that covers the whole client area cuts
// nothing from the drawing, and the resize border always takes the mouse.
SheetShapes shapes_for_hole(const std::optional<OverlayHole>& hole, bool suspend, bool usable,
                            uint32_t client_width, uint32_t client_height);

// The client area less a hole, as at most four rectangles; none for the
// whole window.
platform::WindowShape shape_rects(const std::optional<OverlayHole>& hole, uint32_t client_width,
                                  uint32_t client_height);

// The edge a drag moves.
enum class DragEdge : uint8_t {
  none = 0,
  left = 1,
  right = 2,
  top = 3,
  top_left = 4,
  top_right = 5,
  bottom = 6,
  bottom_left = 7,
  bottom_right = 8,
};

// The edge under a client point within the resize border, or none.
DragEdge edge_at(int32_t x, int32_t y, uint32_t client_width, uint32_t client_height);

// A window rectangle: left, top, right, bottom in screen pixels.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

// The aspect-kept outer rectangle for a proposed one: fw, fh are the frame's
// extra width and height. A drag of a left or right edge (corners included)
// lets the width lead; a top or bottom drag the height (capped at the mode's
// tallest sheet). The edge opposite the dragged one stays.
WindowRect constrain_sizing(DragEdge edge, const WindowRect& proposed, int32_t fw, int32_t fh,
                            SheetMode mode);

}  // namespace qm::overlay
