#pragma once
// Keeping overlay windows above others: the window manager's "keep above"
// state, and restacking a window directly above another top-level window.
// Handles are top-level client windows; failures are ignored.

#include "platform/game_window.h"

namespace qm::platform {

// Whether the window is shown (mapped) now.
bool window_shown(NativeWindow window);
// Whether the window carries the keep-above state.
bool window_kept_above(NativeWindow window);
// Adds or removes the keep-above state; a hidden window keeps it for when it
// is shown. Never moves, sizes, shows or activates the window.
void set_window_kept_above(NativeWindow window, bool above);
// Puts the window directly above `sibling` in the stacking order.
void restack_just_above(NativeWindow window, NativeWindow sibling);

}  // namespace qm::platform
