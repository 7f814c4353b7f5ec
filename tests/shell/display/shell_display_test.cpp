// Drives the GTK shell under a real display (run through xvfb-run): a web view
// on a test page from the page store calls commands through the bridge, gets
// events, loads pictures through the asset protocol; a page of another origin
// tries to call; a close request hides a window; the settings window refuses
// to leave the program's pages.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/basic_commands.h"
#include "app/startup_services.h"
#include "app/window_lifecycle.h"
#include "common/json_reader.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_shell.h"
#include "test_support/page_reports.h"
#include "test_support/temp_dir.h"

// Last: Xlib defines macros (Status, None, ...) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

// posix_spawnp in check_tray passes this, so the tray program gets this process's environment, the
// display it should join among it.
extern char** environ;

namespace qm::shell {
// The page set that the shell in main serves its windows' pages from, in place of the program's
// embedded pages.
std::span<const PageEntry> test_pages();
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qm::test::check;
using Reports = qm::test::PageReports;

// A loopback HTTP server for the page of another origin.
class ForeignServer {
 public:
  // Binding to port 0 on loopback lets the kernel pick a free port; getsockname reads the pick
  // back, and the socket is listening before the serving thread starts, so a connection made at
  // once waits in the backlog.
  ForeignServer() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_socket, 8);
    m_thread = std::thread([this] { serve(); });
  }
  // shutdown makes the accept blocked in serve fail, so serve returns and join can finish; without
  // it join would wait for a connection that never comes.
  ~ForeignServer() {
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
  }
  int port() const { return m_port; }
  // The query text of the last /done request, or empty until one arrives; serve writes it on its
  // own thread, hence the lock.
  std::string done_query() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_done;
  }

 private:
  // Serves one request per connection: a single recv of at most 4095 bytes, one answer, then
  // close.
  void serve() {
    for (;;) {
      int client = accept(m_socket, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      const ssize_t n = recv(client, buffer, sizeof buffer - 1, 0);
      // A failed or empty recv (n <= 0) leaves the request empty.
      std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // Skips the four bytes of "GET " up to the next space: "GET /done?host=undefined HTTP/1.1"
      // gives "/done?host=undefined".
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      std::string body;
      std::string type = "text/html";
      // The page notes typeof window.__qmHost when it loads, posts a report and a hide straight to
      // the view's message handler, then 300 ms later asks for /done?host=..., so the query
      // carries "undefined" when the page had no bridge.
      if (path == "/foreign.html") {
        body =
            "<!doctype html><script>\n"
            "const host = typeof window.__qmHost;\n"
            "const post = (m) => { try { window.webkit.messageHandlers.quillmark.postMessage("
            "JSON.stringify(m)); } catch (e) {} };\n"
            "post({id: 1, cmd: 'report', args: {what: 'foreign'}});\n"
            "post({id: 2, cmd: 'shell:window.hide', args: {}});\n"
            "setTimeout(() => { new Image().src = '/done?host=' + host; }, 300);\n"
            "</script>";
      } else if (path.rfind("/done?", 0) == 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Drops the six bytes of "/done?", e.g. "/done?host=undefined" becomes "host=undefined";
        // the answer body stays empty.
        m_done = path.substr(6);
        type = "text/plain";
      }
      // Content-Length and Connection: close tell the view where the body ends, since each
      // connection is closed after one answer.
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                   "\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)send(client, response.data(), response.size(), 0);
      close(client);
    }
  }

  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  // Guarded by m_lock; read through done_query.
  std::string m_done;
};

// Sends the window manager's close request (WM_DELETE_WINDOW), as a title
// bar's close button would.
bool send_close_request(uint64_t xid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(xid);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The protocol message names WM_DELETE_WINDOW in its first data word, with format 32 so the
  // words are read as longs.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the client message goes to the client that made the window, here the
  // shell.
  XSendEvent(display, static_cast<Window>(xid), False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

// Fakes a click (press and release) at a screen point.
void click_at(int x, int y, unsigned button) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // Screen -1 means the display's current screen; press and release follow with no pause, unlike
  // the drag steps below.
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

// Moves the pointer to a screen point, or presses or releases a button.
void fake_motion(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XFlush(display);
  XCloseDisplay(display);
}

void fake_button(unsigned button, bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeButtonEvent(display, button, down ? True : False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

void press_key(KeySym key) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // The key symbol is mapped through this display's keyboard map; the press and release then use
  // that code.
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// A pointer hook on the main window: it sees presses before the page and can
// keep them from it; the page's request to move the window reaches it with
// the press's point, and the motions and the release of that move follow. A
// request to move once the button is up is refused.
void check_pointer_hook(qm::shell::GtkShell& shell, Reports& reports) {
  using Kind = qm::shell::PointerEvent::Kind;
  // The hook and the count and check code both touch seen, so every access takes this lock.
  std::mutex lock;
  std::vector<qm::shell::PointerEvent> seen;
  auto hook = [&](const qm::shell::PointerEvent& e) {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(e);
    qm::shell::PointerReply reply;
    // The left strip of the window is the hook's own; so is a move.
    reply.taken = (e.kind == Kind::press && e.x < 20) || e.kind == Kind::move_request;
    if (e.kind == Kind::motion && e.x < 20) reply.cursor = "ew-resize";
    return reply;
  };
  check(shell.set_pointer_hook("main", hook).has_value(), "a pointer hook can be set");
  // The checks treat the outer position as the client origin, so client point (5, 50) is screen
  // point (x0 + 5, y0 + 50).
  auto where = shell.outer_position("main");
  check(where.has_value(), "the window's place is known");
  if (!where) return;
  auto count = [&](Kind kind) {
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& e : seen) n += e.kind == kind;
    return n;
  };
  const int x0 = where->x;
  const int y0 = where->y;

  // A press in the strip: the hook takes it, the page never sees it.
  fake_motion(x0 + 5, y0 + 50);
  // Lets the motion reach the window before the press, so the press lands at the new point.
  std::this_thread::sleep_for(200ms);
  fake_button(1, true);
  check(wait_until([&] { return count(Kind::press) == 1; }, 3s), "the hook sees a press");
  fake_button(1, false);
  check(wait_until([&] { return count(Kind::release) == 1; }, 3s), "the hook sees the release");
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto& press = seen.front();
    // With the window at (x0, y0), a press at screen (x0 + 5, y0 + 50) must come as client (5,
    // 50).
    check(press.x == 5 && press.y == 50 && press.screen_x == x0 + 5 && press.screen_y == y0 + 50,
          "the press comes in client and screen pixels");
  }
  // Gives a press that slipped through time to reach the page before its absence is checked.
  std::this_thread::sleep_for(500ms);
  check(!reports.has("page-press"), "a press the hook took does not reach the page");
  check(!reports.has("late-move"), "nor does its click");

  // A press on the page's handle reaches the page, which asks to move.
  {
    std::lock_guard<std::mutex> guard(lock);
    // Clears the first gesture's events so the counts below start again from zero.
    seen.clear();
  }
  // At client x 150, past the 20-pixel strip, so the hook leaves this press to the page.
  fake_motion(x0 + 150, y0 + 150);
  std::this_thread::sleep_for(200ms);
  fake_button(1, true);
  check(reports.wait("page-press", 3s).has_value(), "a press the hook leaves reaches the page");
  check(wait_until([&] { return count(Kind::move_request) == 1; }, 3s),
        "the page's move request reaches the hook");
  // Two motions with the button still down; the last one ends at screen x x0 + 190.
  fake_motion(x0 + 170, y0 + 160);
  fake_motion(x0 + 190, y0 + 175);
  check(wait_until([&] { return count(Kind::motion) >= 1; }, 3s), "the move's motions follow");
  fake_button(1, false);
  check(wait_until([&] { return count(Kind::release) == 1; }, 3s), "and its release");
  {
    std::lock_guard<std::mutex> guard(lock);
    bool request_at_press = false;
    int last_x = 0;
    // request_at_press comes from the last move request seen and last_x from the last motion, here
    // x0 + 190.
    for (const auto& e : seen) {
      if (e.kind == Kind::move_request) {
        request_at_press = e.screen_x == x0 + 150 && e.screen_y == y0 + 150;
      }
      if (e.kind == Kind::motion) last_x = e.screen_x;
    }
    check(request_at_press, "the move request carries the press's screen point");
    check(last_x == x0 + 190, "the motions carry screen points");
  }
  check(shell.outer_position("main").value_or(qm::shell::Position{}) == *where,
        "a move the hook took is left to the hook");

  // A click elsewhere (left of the settings window, which stands centred
  // over this one): the page's late request to move is refused.
  fake_motion(x0 + 60, y0 + 300);
  // Press and release come with no pause, so a move the page asks for after the click comes once
  // the button is up.
  std::this_thread::sleep_for(200ms);
  fake_button(1, true);
  fake_button(1, false);
  auto late = reports.wait("late-move", 3s);
  check(late && (*late)["moved"]["ok"] == false &&
            (*late)["moved"]["error"] == "The window cannot be moved now.",
        "a move asked for after the release is refused");
  // Passing nullptr takes the hook away.
  check(shell.set_pointer_hook("main", nullptr).has_value(), "the hook can be taken away");
}

// The tray icon in a real XEmbed tray: left click and a menu item reach the
// program's handlers.
// The web processes below this one (through any sandbox between).
int web_processes(pid_t pid = getpid()) {
  int count = 0;
  const fs::path task_dir = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  // The error_code form yields no entries, and so a count of 0, when the process has gone or its
  // folder cannot be read.
  for (const auto& task : fs::directory_iterator(task_dir, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::ifstream comm(fs::path("/proc") / std::to_string(child) / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("WebKitWebProces", 0) == 0) ++count;  // the name as cut to 15 bytes
      count += web_processes(child);
    }
  }
  return count;
}

// A hidden 200 by 100 window on index.html; main uses it for "aux" and check_shared_process for
// "late".
qm::shell::WindowOptions hidden_probe_window() {
  qm::shell::WindowOptions options;
  options.page = "index.html";
  options.title = "probe";
  options.inner_size = {200, 100};
  options.visible = false;
  return options;
}

// The windows share one web process and each keeps its own bridge: a call is
// answered in the window that made it and arrives as that window's. Closing
// the window whose view the others were made beside leaves them working.
void check_shared_process(qm::shell::GtkShell& shell, Reports& reports) {
  auto aux = reports.wait("hello", 20s);
  auto settings = reports.wait("settings-ready", 20s);
  auto answered = reports.wait("settings-answered", 5s);
  check(aux && (*aux)["window"] == "aux" && (*aux)["label"] == "aux",
        "the first window's page calls as its own window");
  check(settings && (*settings)["window"] == "settings" && (*settings)["label"] == "settings",
        "a later window's page knows its own label and calls as its own window");
  check(settings && (*settings)["facts"] == qm::Json::parse(
            R"({"site":"https://sync.test","platform":"linux","note":"</script>\");x=1;(\""})") &&
            (*settings)["factsFrozen"] == true,
        "the page reads the program's facts, as data, frozen");
  check(answered && (*answered)["window"] == "settings",
        "a later window's page gets its own answers");
  auto ready = reports.wait("ready", 1s);
  check(ready && (*ready)["window"] == "main", "the main page calls as the main window");
  check(!reports.has("forged"), "a call without the transport's secret is dropped");
  // The three windows are aux, main and settings.
  check(web_processes() == 1, "three windows share one web process");

  auto xid = shell.native_handle("aux");
  // Unlike main further on, whose close request only hides it, aux is checked to be gone through
  // has_window.
  check(xid && send_close_request(*xid), "a close request was sent to the first window");
  check(wait_until([&] { return !shell.has_window("aux"); }, 3s), "the first window is gone");
  // Later waits start here, so aux's earlier "hello" report is not matched again.
  const size_t from = reports.size();
  check(shell.create_window("late", hidden_probe_window()).has_value(),
        "a window can be made after the first one is gone");
  auto late = reports.wait("hello", 20s, from);
  check(late && (*late)["window"] == "late" && (*late)["label"] == "late",
        "the new window's page calls as its own window");
  check(web_processes() == 1, "the new window joins the same web process");

  const size_t before_ping = reports.size();
  // Sends the event to every window; each page that listens answers with a "pong" report.
  shell.emit("ping", "null");
  // Steps through the "pong" reports from before_ping on, one index further each time, until one
  // carries the label; true only if that report also came from the window of the same name. False
  // once no further pong comes within 10 s.
  auto pong_of = [&](const std::string& label) {
    for (size_t i = before_ping;; ++i) {
      auto pong = reports.wait("pong", 10s, i);
      if (!pong) return false;
      if ((*pong)["label"] == label) return (*pong)["window"] == label;
    }
  };
  check(pong_of("main"), "the main window still answers, as itself");
  check(pong_of("late"), "the new window answers, as itself");
}

void check_tray(qm::shell::GtkShell& shell) {
  // posix_spawnp takes mutable char pointers, hence the arrays; the tray sits on the bottom edge,
  // right-aligned, 32 pixels high.
  char arg0[] = "trayer";
  char a1[] = "--edge", a2[] = "bottom", a3[] = "--align", a4[] = "right", a5[] = "--height",
       a6[] = "32", a7[] = "--widthtype", a8[] = "request";
  char* argv[] = {arg0, a1, a2, a3, a4, a5, a6, a7, a8, nullptr};
  pid_t tray = 0;
  // A tray that cannot be started skips these checks instead of failing them.
  if (posix_spawnp(&tray, "trayer", nullptr, nullptr, argv, environ) != 0) {
    std::cout << "skip the tray checks: trayer could not be started" << std::endl;
    return;
  }
  // Gives the tray time to start before the icon is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // The handlers write left_clicks and picked while the checks poll them, hence the atomic and the
  // lock.
  std::atomic<int> left_clicks{0};
  std::mutex lock;
  std::vector<std::string> picked;
  qm::shell::TrayOptions options;
  options.tooltip = "Quillmark v0.2.78";
  using Item = qm::shell::TrayMenuItem;
  options.menu = {Item{Item::Kind::normal, "settings-window", "Settings\xE2\x80\xA6"},
                  Item{Item::Kind::check, "toggle-overlay", "Overlay", true, true},
                  Item{Item::Kind::separator},
                  Item{Item::Kind::normal, "quit", "Quit"}};
  options.on_left_click = [&] { ++left_clicks; };
  options.on_menu = [&](const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    picked.push_back(id);
  };
  check(shell.create_tray(options).has_value(), "the tray icon was created");
  // Only one tray icon may exist at a time.
  check(!shell.create_tray(options).has_value(), "a second tray icon is refused");
  qm::Result<qm::shell::GtkShell::ScreenArea> area = shell.tray_icon_area();
  // The tray sizes the icon in steps: wait for a size that holds.
  wait_until(
      [&] {
        // Stable once two reads 300 ms apart agree on x, width and height, with a width over 4
        // pixels.
        auto before = shell.tray_icon_area();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        area = shell.tray_icon_area();
        return before && area && area->width > 4 && before->x == area->x &&
               before->width == area->width && before->height == area->height;
      },
      std::chrono::seconds(5));
  check(area.has_value(), "a tray took in the icon");
  if (area) std::cout << "tray icon at " << area->x << "," << area->y << " " << area->width << "x" << area->height << std::endl;
  if (area) {
    // Clicks at the icon's centre, e.g. an area at (1000, 740) sized 24 by 24 gives (1012, 752).
    const int x = area->x + area->width / 2;
    const int y = area->y + area->height / 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the tray map the icon
    click_at(x, y, 1);
    check(wait_until([&] { return left_clicks.load() == 1; }, std::chrono::seconds(3)),
          "a left click on the icon reaches its handler once");
    // Button 3 opens the menu; Down highlights its first item and Return picks it, so picked must
    // be exactly {"settings-window"}.
    click_at(x, y, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    press_key(XK_Down);
    press_key(XK_Return);
    check(wait_until(
              [&] {
                std::lock_guard<std::mutex> guard(lock);
                return picked == std::vector<std::string>{"settings-window"};
              },
              std::chrono::seconds(3)),
          "a menu item reaches its handler with its id");
  }
  check(shell.set_tray_tooltip("Quillmark v0.2.78").has_value(), "the tooltip can be changed");
  check(shell.set_tray_menu({Item{Item::Kind::normal, "quit", "Quit"}}).has_value(),
        "the menu can be rebuilt");
  // Ends the tray and reaps it so no child is left behind.
  kill(tray, SIGTERM);
  waitpid(tray, nullptr, 0);
}

std::string read_file(const fs::path& path) {
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The picture written to the allowed file and to the one outside the served folder.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
    0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

int main() {
  qm::test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  fs::create_directories(art);
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  // Card_A.png lies inside the served folder, outside.png beside it, and link.png is a symbolic
  // link inside pointing out, so the asset checks cover a path in scope, one outside and a link
  // leading outside.
  std::ofstream(art / "Card_A.png", std::ios::binary) << png;
  std::ofstream(tmp.path() / "outside.png", std::ios::binary) << png;
  fs::create_symlink(tmp.path() / "outside.png", art / "link.png");

  // The shell's log lines go to a file that the checks read.
  const fs::path log_path = tmp.path() / "stderr.txt";
  // Flushes first so earlier output is not written into the file; fd 2 is then pointed at the log
  // file, and saved_stderr lets it be put back at the end.
  std::fflush(stderr);
  const int saved_stderr = dup(2);
  FILE* log_file = std::fopen(log_path.c_str(), "w");
  dup2(fileno(log_file), 2);

  qm::shell::GtkShell shell(qm::shell::test_pages());
  qm::StartupServices services;
  const qm::AppHandle app(std::make_shared<qm::AppRuntime>(qm::AppRuntime{&shell, &services, nullptr}));
  qm::shell::CommandTable commands;
  qm::register_basic_commands(commands, app);
  Reports reports("what");
  std::atomic<int> typed_ran{0};
  commands.add("typed", [&](const qm::shell::CommandArgs& a, const qm::shell::CommandContext&)
                            -> qm::shell::Reply {
    // A value that is not an i32, such as 1.5, returns the error before the counter moves, which
    // the check on typed_ran relies on.
    auto x = a.i32("x");
    if (!x) return x.error();
    ++typed_ran;
    return qm::OrderedJson(*x);
  });
  commands.add("asset_paths", [&](const qm::shell::CommandArgs&, const qm::shell::CommandContext&)
                                  -> qm::shell::Reply {
    qm::OrderedJson paths;
    paths["allowed"] = (art / "Card_A.png").string();
    paths["outside"] = (tmp.path() / "outside.png").string();
    paths["link"] = (art / "link.png").string();
    return paths;
  });
  commands.add("report", [&](const qm::shell::CommandArgs& a, const qm::shell::CommandContext& c)
                             -> qm::shell::Reply {
    // The window label comes from the call's context, not from the page, so the checks on "window"
    // show which window the shell took the call to come from.
    qm::Json item = a.raw();
    item["window"] = c.window;
    reports.add(item);
    return qm::OrderedJson(nullptr);
  });
  shell.set_commands(&commands);
  shell.set_permissions(qm::app_permission_set());
  // Text that would end a script string is data here too.
  shell.set_page_facts(R"({"site":"https://sync.test","platform":"linux","note":"\u003c/script\u003e\");x=1;(\""})");
  shell.set_window_listener([&](const std::string& label, qm::shell::WindowEvent& event) {
    qm::handle_window_event(shell, label, event);
  });
  (void)shell.asset_scope()->allow_dir(art);
  ForeignServer foreign;

  // Text made to end a script string or a script element; the checks want it back unchanged as a
  // string and window.__pwned never set.
  const std::string script_text = "\");window.__pwned=true;(\"</script><script>window.__pwned=true</script>";
  // The checks run on this thread while shell.run holds the main thread; exit(0) ends the loop
  // whether or not the checks passed.
  std::thread driver([&] {
    auto ready = reports.wait("ready", 30s);
    check(ready.has_value(), "the test page loaded and reported");
    if (ready) {
      const qm::Json& r = (*ready)["results"];
      check(r["label"] == "main", "the page knows its window label");
      check(r["version"]["ok"] == true && r["version"]["value"] == "0.2.78",
            "get_version answers \"0.2.78\"");
      check(r["nope"]["ok"] == false && r["nope"]["error"] == "Command nope not found",
            "an unknown command gets \"Command nope not found\"");
      check(r["bad"]["ok"] == false &&
                r["bad"]["error"] ==
                    "invalid args `x` for command `typed`: invalid type: floating point `1.5`, "
                    "expected i32",
            "a bad argument gets the invalid-args text");
      check(typed_ran == 0, "the body of a badly called command did not run");
      check(r["close"]["ok"] == false &&
                r["close"]["error"] == "The shell function window.close is not allowed.",
            "an ungranted shell function is refused");
      check(r["assets"]["allowed"] == true, "the asset protocol serves a picture in scope");
      check(r["assets"]["outside"] == false, "the asset protocol refuses a path outside");
      check(r["assets"]["link"] == false, "the asset protocol refuses a link leading outside");
      check(r["dotdot"] == false, "the asset protocol refuses a path with ..");
    }

    check_pointer_hook(shell, reports);
    check_shared_process(shell, reports);

    check(reports.wait("settings-ready", 20s).has_value(), "the settings page loaded");
    // The payload is the JSON encoding of script_text, a quoted string.
    shell.emit("probe", qm::to_compact(qm::Json(script_text)));
    auto event = reports.wait("event", 10s);
    check(event && (*event)["type"] == "string" && (*event)["payload"] == script_text,
          "an event payload of script text arrives as a string");
    check(event && (*event)["pwned"] == false, "the event's script text did not run");
    // Gives the settings page time to report the event if it wrongly got it.
    std::this_thread::sleep_for(300ms);
    check(!reports.has("settings-event"), "an event reaches only the windows whose pages listen to it");

    // A page of another origin in the same window cannot call.
    shell.emit("go", qm::to_compact(qm::Json("http://127.0.0.1:" + std::to_string(foreign.port()) +
                                             "/foreign.html")));
    // Polls up to 100 times at 100 ms, about 10 s, for the foreign page's /done request.
    for (int i = 0; i < 100 && foreign.done_query().empty(); ++i) std::this_thread::sleep_for(100ms);
    // Leaves time for any call the foreign page made to arrive before the checks look for it.
    std::this_thread::sleep_for(500ms);
    check(foreign.done_query() == "host=undefined", "a foreign page gets no bridge of its own");
    check(!reports.has("foreign"), "a foreign page's command call was not dispatched");
    check(shell.is_visible("main").value_or(false), "a foreign page's shell call was refused");

    // A close request hides the window; the process runs on.
    auto xid = shell.native_handle("main");
    check(xid && send_close_request(*xid), "a close request was sent");
    // Gives the window time to act on the close request.
    std::this_thread::sleep_for(800ms);
    check(shell.has_window("main"), "the closed window still exists");
    check(!shell.is_visible("main").value_or(true), "the closed window is hidden");
    check(shell.show("main").has_value(), "the hidden window can be shown again");

    // The settings window stays on the program's pages.
    auto settings = reports.wait("settings-ready", 20s);
    check(settings.has_value(), "the settings page loaded");
    std::string log;
    // Flushes stderr on each try so the shell's buffered lines reach the file; gives up after
    // about 5 s.
    for (int i = 0; i < 50; ++i) {
      std::fflush(stderr);
      log = read_file(log_path);
      if (log.find("[settings] refused navigation to") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    check(log.find("[settings] refused navigation to https://example.invalid/away\n") !=
              std::string::npos,
          "leaving the settings window's pages is refused with its log line");
    auto url = shell.current_url("settings");
    check(url && *url == "quillmark://localhost/settings.html", "the settings page stayed");
    check(!shell.create_window("settings", qm::settings_window_options("0.2.78")),
          "a second window with the same label is refused");
    check_tray(shell);
    shell.exit(0);
  });

  // Windows are made on the loop's thread in the order aux, main, settings; the first one that
  // fails ends run with its status.
  qm::Result<int> ended = shell.run([&]() -> qm::Status {
    // Made first, so that the later windows' views are made beside its own.
    if (auto s = shell.create_window("aux", hidden_probe_window()); !s) return s;
    qm::shell::WindowOptions main_options;
    main_options.page = "index.html";
    main_options.title = "probe";
    if (auto s = shell.create_window("main", main_options); !s) return s;
    return shell.create_window("settings", qm::settings_window_options("0.2.78"));
  });
  driver.join();
  std::fflush(stderr);
  // Puts the saved stderr back and echoes the captured log, so the shell's lines still appear in
  // the test's output.
  dup2(saved_stderr, 2);
  std::cerr << read_file(log_path);
  check(ended.has_value() && *ended == 0, "the loop ended with the code asked for");
  std::cout << (qm::test::check_failures() == 0 ? "PASSED" : "FAILED") << std::endl;
  return qm::test::check_failures() == 0 ? 0 : 1;
}
