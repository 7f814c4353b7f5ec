// The program's viewer window on its own embedded viewer page, in a real
// WebKitGTK view under a display (run through xvfb-run):
//
// - Frames put into the page (a page of another origin over http, a
//   sandboxed srcdoc frame and a data: frame) can call neither a program
//   command nor a shell function, while the page's own top frame still can.
// - The link-click rule: links that open a new window, or are clicked with
//   Ctrl or Shift, with an http, https, mailto or tel address, are opened with
//   the system's default handler (here a test handler registered through the
//   XDG folders that writes down what it was given); other clicks are not.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/basic_commands.h"
#include "app/startup_services.h"
#include "app/window_lifecycle.h"
#include "common/json_reader.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_shell.h"
#include "shell/page_store.h"
#include "test_support/files.h"
#include "test_support/page_reports.h"
#include "test_support/temp_dir.h"

// Last: Xlib defines macros (Status, None, ...) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qm::test::check;

// A loopback HTTP server: the foreign frame's page, and a record of the
// frames whose script ran (each loads /ran?{kind}).
class ForeignServer {
 public:
  ForeignServer() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_socket, 8);
    m_thread = std::thread([this] { serve(); });
  }
  ~ForeignServer() {
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
  }
  int port() const { return m_port; }
  std::set<std::string> ran() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ran;
  }
  void set_page(std::string page) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_page = std::move(page);
  }

 private:
  void serve() {
    for (;;) {
      const int client = accept(m_socket, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      const ssize_t n = recv(client, buffer, sizeof buffer - 1, 0);
      const std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      const size_t end = request.find(' ', 4);
      const std::string path = end == std::string::npos ? "" : request.substr(4, end - 4);
      std::string body;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (path.rfind("/frame.html", 0) == 0) body = m_page;
        if (path.rfind("/ran?", 0) == 0) m_ran.insert(path.substr(5));
      }
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)send(client, response.data(), response.size(), 0);
      close(client);
    }
  }

  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::string m_page;
  std::set<std::string> m_ran;
};

// The default handler for the four schemes: a script that writes each
// address it is started with into `log`, one a line.
void register_test_opener(const fs::path& root, const fs::path& log) {
  const fs::path script = root / "opener.sh";
  qm::test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  qm::test::write_file(root / "data" / "applications" / "qm-test-opener.desktop",
                       "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" +
                           script.string() +
                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                           "x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n");
  std::string defaults = "[Default Applications]\n";
  for (const char* scheme : {"http", "https", "mailto", "tel"}) {
    defaults += std::string("x-scheme-handler/") + scheme + "=qm-test-opener.desktop\n";
  }
  qm::test::write_file(root / "config" / "mimeapps.list", defaults);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
}

std::set<std::string> opened_lines(const fs::path& log) {
  std::set<std::string> lines;
  std::istringstream in(qm::test::read_file(log));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

void click_at(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
  std::this_thread::sleep_for(150ms);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

// A frame's script: it calls a program command and a shell function straight
// through the view's message handler, then says that it ran.
std::string frame_script(const std::string& kind, int port) {
  return "<script>const post = (m) => { try { "
         "window.webkit.messageHandlers.quillmark.postMessage(JSON.stringify(m)); } catch (e) {} };"
         "post({id: 1, cmd: 'report', args: {what: 'frame', kind: '" +
         kind +
         "'}});"
         "post({id: 2, cmd: 'shell:window.hide', args: {}});"
         "new Image().src = 'http://127.0.0.1:" +
         std::to_string(port) + "/ran?" + kind + "';</script>";
}

// The page's own top frame calls `report` through its transport.
std::string top_frame_report(const std::string& what) {
  return "window.__qmHost && window.__qmHost.post(JSON.stringify({id: 9000, cmd: 'report', "
         "args: {what: '" +
         what + "'}}));";
}

void check_frames(qm::shell::GtkShell& shell, qm::test::PageReports& reports, ForeignServer& server) {
  const int port = server.port();
  server.set_page("<!doctype html>" + frame_script("http", port));
  const std::string put_frames =
      "(() => {\n"
      "  const add = (set) => { const f = document.createElement('iframe'); set(f);\n"
      "    document.body.appendChild(f); };\n"
      "  add((f) => { f.src = 'http://127.0.0.1:" + std::to_string(port) + "/frame.html'; });\n"
      "  add((f) => { f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = " +
      qm::shell::js_string_literal(frame_script("srcdoc", port)) + "; });\n"
      "  add((f) => { f.src = 'data:text/html,' + encodeURIComponent(" +
      qm::shell::js_string_literal(frame_script("data", port)) + "); });\n"
      "})();";
  check(shell.run_script("main", put_frames).has_value(), "three frames were put into the viewer page");
  // Give each frame time to load and run.
  std::this_thread::sleep_for(3s);
  const std::set<std::string> ran = server.ran();
  std::cout << "frames whose script ran:";
  for (const std::string& kind : ran) std::cout << ' ' << kind;
  std::cout << std::endl;
  check(!reports.has("frame"), "no frame's program command was dispatched");
  check(shell.is_visible("main").value_or(false), "no frame's window.hide reached the window");
  check(!ran.count("http") && !ran.count("data"),
        "the page's policy keeps the http and data: frames from loading");
  const size_t before = reports.size();
  check(shell.run_script("main", top_frame_report("top-after-frames")).has_value() &&
            reports.wait("top-after-frames", 5s, before).has_value(),
        "the page's own top frame still reaches the bridge");
}

void check_links(qm::shell::GtkShell& shell, qm::test::PageReports& reports, const fs::path& log) {
  // Each link is clicked by a script as given, except the first, which gets
  // a real click.
  const std::string put_links = R"JS((() => {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff';
  const links = [
    ['real', 'https://example.invalid/new-window', '_blank'],
    ['mail', 'mailto:team@example.invalid?subject=Hi', '_blank'],
    ['tel', 'tel:+15550100', '_blank'],
    ['ctrl', 'https://example.invalid/ctrl', ''],
    ['shift', 'http://example.invalid/shift', ''],
    ['file', 'file:///etc/hostname', '_blank'],
    ['alt', 'https://example.invalid/alt', '_blank'],
    ['meta', 'https://example.invalid/meta', '_blank'],
    ['middle', 'https://example.invalid/middle', '_blank'],
    ['handled', 'https://example.invalid/handled', '_blank'],
  ];
  for (const [id, href, target] of links) {
    const a = document.createElement('a');
    a.id = 'qm-link-' + id;
    a.href = href;
    if (target) a.target = target;
    a.textContent = 'link ' + id;
    a.style.cssText = 'display:block;padding:6px 10px;font-size:16px';
    box.appendChild(a);
  }
  document.body.appendChild(box);
  document.getElementById('qm-link-handled').addEventListener('click', (e) => e.preventDefault());
  const r = document.getElementById('qm-link-real').getBoundingClientRect();
  window.__qmHost.post(JSON.stringify({id: 9001, cmd: 'report', args: {what: 'links',
    x: r.left + 10, y: r.top + r.height / 2}}));
})();)JS";
  check(shell.run_script("main", put_links).has_value(), "links were put into the viewer page");
  auto links = reports.wait("links", 5s);
  check(links.has_value(), "the links are in place");
  auto where = shell.outer_position("main");
  if (links && where) {
    click_at(where->x + static_cast<int>((*links)["x"].get<double>()),
             where->y + static_cast<int>((*links)["y"].get<double>()));
  }
  const std::string clicks = R"JS((() => {
  const click = (id, init) => document.getElementById('qm-link-' + id).dispatchEvent(
    new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, button: 0}, init)));
  click('mail', {});
  click('tel', {});
  click('ctrl', {ctrlKey: true});
  click('shift', {shiftKey: true});
  click('file', {});
  click('alt', {altKey: true});
  click('meta', {metaKey: true});
  click('middle', {button: 1});
  click('handled', {});
})();)JS";
  check(shell.run_script("main", clicks).has_value(), "the links were clicked");
  const std::set<std::string> expected = {
      "https://example.invalid/new-window", "mailto:team@example.invalid?subject=Hi",
      "tel:+15550100", "https://example.invalid/ctrl", "http://example.invalid/shift"};
  wait_until([&] { return opened_lines(log).size() >= expected.size(); }, 10s);
  std::this_thread::sleep_for(1s);  // anything opened by mistake comes in too
  const std::set<std::string> opened = opened_lines(log);
  for (const std::string& url : opened) std::cout << "opened: " << url << std::endl;
  check(opened == expected,
        "new-window links (https, mailto, tel), Ctrl- and Shift-clicks open with the default "
        "handler; file:, Alt, Meta, middle-button and links the page handled do not");
  check(shell.current_url("main").value_or("") == "quillmark://localhost/index.html",
        "the viewer stayed on its page");
}

}  // namespace

int main() {
  qm::test::TempDir tmp;
  const fs::path opened_log = tmp.path() / "opened.txt";
  register_test_opener(tmp.path(), opened_log);

  qm::shell::GtkShell shell(qm::shell::embedded_pages());
  qm::StartupServices services;
  const qm::AppHandle app(
      std::make_shared<qm::AppRuntime>(qm::AppRuntime{&shell, &services, nullptr}));
  qm::shell::CommandTable commands;
  qm::register_basic_commands(commands, app);
  qm::test::PageReports reports("what");
  commands.add("report", [&](const qm::shell::CommandArgs& a,
                             const qm::shell::CommandContext& c) -> qm::shell::Reply {
    qm::Json item = a.raw();
    item["window"] = c.window;
    reports.add(item);
    return qm::OrderedJson(nullptr);
  });
  shell.set_commands(&commands);
  shell.set_permissions(qm::app_permission_set());
  shell.set_window_listener([&](const std::string& label, qm::shell::WindowEvent& event) {
    qm::handle_window_event(shell, label, event);
  });
  ForeignServer server;

  std::thread driver([&] {
    // The page is up once its transport answers.
    const bool up = wait_until(
        [&] {
          (void)shell.run_script("main", top_frame_report("top"));
          return reports.wait("top", 300ms).has_value();
        },
        30s);
    check(up, "the viewer page loaded and its top frame reaches the bridge");
    if (up) {
      check_frames(shell, reports, server);
      check_links(shell, reports, opened_log);
    }
    shell.exit(0);
  });

  qm::Result<int> ended = shell.run([&]() -> qm::Status {
    return shell.create_window("main", qm::main_window_options("0.2.78"));
  });
  driver.join();
  check(ended.has_value() && *ended == 0, "the loop ended with the code asked for");
  std::cout << (qm::test::check_failures() == 0 ? "PASSED" : "FAILED") << std::endl;
  return qm::test::check_failures() == 0 ? 0 : 1;
}
