// A stand-in for the game's window in display tests: one top-level window of
// class "UnityWndClass" owned by this process (the tests run a copy of this
// program named CorvaneTCG.exe). It takes line commands on stdin:
//   move X Y | resize W H | minimise | restore | activate | quit
// and prints on stdout:
//   ready WINDOW_ID            once the window is mapped
//   click X Y ROOT_X ROOT_Y    for each button press it receives
//   closed                     when asked to close by the window manager
// Options: --geometry WxH+X+Y (default 1280x720+0+0), --class NAME.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void send_active(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned int width = 1280;
  unsigned int height = 720;
  int x = 0;
  int y = 0;
  std::string klass = "UnityWndClass";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--geometry") == 0) {
      std::sscanf(argv[i + 1], "%ux%u+%d+%d", &width, &height, &x, &y);
    } else if (std::strcmp(argv[i], "--class") == 0) {
      klass = argv[i + 1];
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    say("no display");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width, height, 0,
                                       BlackPixel(d, screen), WhitePixel(d, screen));
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->x = x;
  hints->y = y;
  hints->width = static_cast<int>(width);
  hints->height = static_cast<int>(height);
  XSetWMNormalHints(d, w, hints);
  XFree(hints);
  std::string name = "CorvaneTCG";
  XClassHint class_hint{name.data(), klass.data()};
  XSetClassHint(d, w, &class_hint);
  XStoreName(d, w, "Corvane TCG");
  const long pid = static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &delete_window, 1);
  XSelectInput(d, w, ButtonPressMask | StructureNotifyMask | ExposureMask);
  XMapWindow(d, w);
  XFlush(d);

  bool ready = false;
  std::string pending;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (true) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && !ready) {
        ready = true;
        say("ready " + std::to_string(w));
      } else if (ev.type == ButtonPress) {
        say("click " + std::to_string(ev.xbutton.x) + " " + std::to_string(ev.xbutton.y) + " " +
            std::to_string(ev.xbutton.x_root) + " " + std::to_string(ev.xbutton.y_root));
      } else if (ev.type == ClientMessage &&
                 static_cast<Atom>(ev.xclient.data.l[0]) == delete_window) {
        say("closed");
      }
    }
    if (poll(fds, 2, 1000) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;  // the test went away
    pending.append(buf, static_cast<size_t>(n));
    size_t eol = 0;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::istringstream line(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      std::string cmd;
      line >> cmd;
      if (cmd == "move") {
        int nx = 0;
        int ny = 0;
        line >> nx >> ny;
        XMoveWindow(d, w, nx, ny);
      } else if (cmd == "resize") {
        unsigned int nw = 0;
        unsigned int nh = 0;
        line >> nw >> nh;
        XResizeWindow(d, w, nw, nh);
      } else if (cmd == "minimise") {
        XIconifyWindow(d, w, screen);
      } else if (cmd == "restore") {
        XMapRaised(d, w);
        send_active(d, w);
      } else if (cmd == "activate") {
        send_active(d, w);
      } else if (cmd == "quit") {
        XCloseDisplay(d);
        return 0;
      }
      XSync(d, False);
      say("done " + cmd);
    }
  }
  XCloseDisplay(d);
  return 0;
}
