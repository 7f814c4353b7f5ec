#pragma once
// The game-window readings over one given X connection, for a watch that
// reads and takes its events on a connection of its own.

#include <X11/Xlib.h>

#include <memory>

#include "platform/game_window.h"

namespace qm::platform::x11 {

// Readings through `display`; with a null display every reading is empty.
std::unique_ptr<GameWindowSystem> window_system_on(Display* display);

}  // namespace qm::platform::x11
