#pragma once
// The shape of a window: which parts of it are drawn (the bounding shape) and
// which parts take the mouse (the input shape; clicks elsewhere go to the
// window beneath). Rectangles are in the window's client coordinates.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/game_window.h"

namespace qm::platform {

struct RegionRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const RegionRect&) const = default;
};

struct RegionPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A shape as a list of rectangles, or nothing for the whole window.
using WindowShape = std::optional<std::vector<RegionRect>>;

// Sets both shapes of a window. False when the window or the shape facility
// is not there; the earlier shapes then stay.
bool set_window_shapes(NativeWindow window, const WindowShape& bounding, const WindowShape& input);

// Gives a window the outline of a polygon (filled by the winding rule), drawn
// and taking the mouse alike.
bool set_window_polygon(NativeWindow window, const std::vector<RegionPoint>& points);

}  // namespace qm::platform
