#pragma once
// Keeping overlay windows above others: the window manager's "keep above"
// state, and restacking a window directly above another top-level window.
// Handles are top-level client windows; failures are ignored.

#include "platform/game_window.h"

namespace qm::platform {

// How overlays stand over the game on this system: as the game's own
// windows, which the window manager keeps just above it (X11); or in the
// topmost band while the game is in front and just above the game otherwise
// (Windows, where an owner in another program would join the two programs'
// input, so that a busy companion stalls the game's).
enum class OverlayStacking { owned_by_game, topmost_band };
OverlayStacking overlay_stacking();

// Whether the window is shown (mapped) now.
bool window_shown(NativeWindow window);
// Whether the window carries the keep-above state.
bool window_kept_above(NativeWindow window);
// Adds or removes the keep-above state; a hidden window keeps it for when it
// is shown. Never moves, sizes, shows or activates the window.
void set_window_kept_above(NativeWindow window, bool above);
// Marks the window as standing for `owner` (0: for none). Window managers keep
// such a window above its owner: raised with it and never left under it, and
// below a program raised over the owner. Some also raise the owner with it
// when it is shown or its keep-above state changes.
void set_window_owner(NativeWindow window, NativeWindow owner);
// Puts the window directly above `sibling` in the stacking order, unless it
// stands above `sibling` and below the active window already.
void restack_just_above(NativeWindow window, NativeWindow sibling);

}  // namespace qm::platform
