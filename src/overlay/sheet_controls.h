#pragma once
// Collapsing a sheet to a small square and back, and the click-through hole
// the sheet page reports for its transparent gap.

#include <optional>

#include "overlay/sheet_window.h"

namespace qm::overlay {

// The body of `set_overlay_collapsed` for the calling window. Does nothing for
// a window that is no sheet or a device pixel ratio outside 0.5 to 4.
void collapse_overlay(OverlayHost& host, SheetWindow& window, bool collapsed, double dpr);

// Whether a side is collapsed.
bool overlay_collapsed(OverlayHost& host, Side side);

// The body of `set_overlay_hit_region` for the calling window: the gap in CSS
// pixels at a device pixel ratio. An invalid or empty gap forgets the hole;
// `suspend` draws the sheet whole while clicks still pass through the hole.
void set_overlay_hole(OverlayHost& host, SheetWindow& window, double x, double y, double width,
                      double height, double dpr, bool suspend);

// Gives a window its shapes, unless the same ones were applied last. Nothing
// is recorded when the window system refuses, so the next request retries.
void apply_overlay_region(OverlayHost& host, platform::NativeWindow window,
                          const SheetShapes& shapes);

// Gives the home badge its outline: its rectangle with the bottom-right corner
// cut by the line from 38/58 of the height on the right edge to 263/283 of
// the width on the bottom edge. The next shape request for the window is then
// applied afresh.
void shape_minimal_overlay(OverlayHost& host, SheetWindow& window, uint32_t width, uint32_t height);

}  // namespace qm::overlay
