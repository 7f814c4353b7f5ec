#include "platform/linux/x11_display.h"

#include <mutex>
#include <set>

namespace qm::platform::x11 {
namespace {

std::mutex g_lock;
std::set<Display*> g_own;  // connections opened here
XErrorHandler g_previous = nullptr;

// A window that has gone away between two requests is a normal event on our
// own connections; errors on other connections (the toolkit's) go to the
// handler that was there before.
int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_own.count(display) != 0) return 0;
    previous = g_previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard<std::mutex> guard(g_lock);
    g_previous = previous;
  });
}

struct ThreadConnection {
  Display* display = nullptr;
  bool tried = false;
  ~ThreadConnection() { close_own_display(display); }
};

}  // namespace

Display* open_own_display() {
  install_handler_once();
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_own.insert(display);
  }
  return display;
}

void close_own_display(Display* display) {
  if (display == nullptr) return;
  XCloseDisplay(display);
  std::lock_guard<std::mutex> guard(g_lock);
  g_own.erase(display);
}

Display* thread_display() {
  thread_local ThreadConnection connection;
  if (!connection.tried) {
    connection.tried = true;
    connection.display = open_own_display();
  }
  return connection.display;
}

}  // namespace qm::platform::x11
