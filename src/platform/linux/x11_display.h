#pragma once
// One X connection per thread (Xlib connections are not shared between
// threads here), opened on first use from DISPLAY and closed when the thread
// ends. Null when there is no display.

#include <X11/Xlib.h>

namespace qm::platform::x11 {

Display* thread_display();

// A connection of the caller's own (null when there is no display), with the
// same quiet handling of errors about windows that went away; closed with
// `close_own_display`.
Display* open_own_display();
void close_own_display(Display* display);

}  // namespace qm::platform::x11
