#pragma once
// One X connection per thread (Xlib connections are not shared between
// threads here), opened on first use from DISPLAY and closed when the thread
// ends. Null when there is no display.

#include <X11/Xlib.h>

namespace qm::platform::x11 {

Display* thread_display();

}  // namespace qm::platform::x11
