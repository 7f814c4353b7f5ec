#pragma once
// Sizing and placing the two match sheets over the game window, and the
// sheet settings the user changes (mode, width, position, reset): each stores
// the preference at once and lays the sheets out on a short thread of its own,
// which then emits `overlay-layout`.

#include <memory>
#include <optional>
#include <string_view>

#include "overlay/sheet_window.h"

namespace qm::overlay {

// Sizes and places both sheets for one reading of the game window. A
// collapsed sheet keeps its square: only the square is moved and the place it
// returns to updated.
void layout_match_overlays(OverlayHost& host, const GameWindow& game);

// Whether each expanded sheet has the size and place that a layout for this
// reading gives it (a sheet whose window cannot be read counts as placed).
// While the user moves or resizes a sheet, and after that until the next
// layout, that sheet counts as placed: the user's placement is not undone.
// The other sheet is looked at all the same.
bool sheets_in_place(OverlayHost& host, const GameWindow& game);

// Lays out again the sheets that `sheets_in_place` looks at, leaving a sheet
// the user placed since its last layout where it stands.
void put_back_sheets(OverlayHost& host, const GameWindow& game);

// Reads the game window afresh, updates the size collapsed sheets return to,
// lays the sheets out and emits `overlay-layout`.
void apply_overlay_layout(OverlayHost& host);

// The sheet settings. The side must be "local" or "opponent" (the commands
// check it first).
void apply_overlay_mode(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                        SheetMode mode);
void apply_overlay_width(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                         SheetMode mode, std::optional<uint32_t> width);
void apply_overlay_position(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                            SheetMode mode, int32_t x, int32_t y);
void reset_overlay_layout(const std::shared_ptr<OverlayHost>& host);

}  // namespace qm::overlay
