// The program's viewer window on its own embedded viewer page, in a real
// WebKitGTK view under a display (run through xvfb-run):
//
// - No frame put into the page, of any kind (another origin over http, data:,
//   srcdoc, srcdoc sandboxed with allow-same-origin, about:blank written
//   into, javascript:, <object>, <embed>, a frame put in through innerHTML,
//   one of the program's own pages and a page served by the asset protocol),
//   can call a program command or a shell function, now or later, while the
//   page's own top frame still can.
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
#include <functional>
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
#include "shell/asset_scope.h"
#include "shell/page_store.h"
#include "shell/page_url.h"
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

// A loopback HTTP server: the foreign frames' page (/frame.html?{kind}, whose
// script `payload` gives), and a record of the frames whose script ran (each
// asks for /ran?{kind} before it tries anything else).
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
    listen(m_socket, 16);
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
  void set_page(std::function<std::string(const std::string& kind)> page) {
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
        if (path.rfind("/frame.html?", 0) == 0 && m_page) body = m_page(path.substr(12));
        if (path.rfind("/ran?", 0) == 0) m_ran.insert(path.substr(5));
      }
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)send(client, response.data(), response.size(), 0);
      close(client);
    }
  }

  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::function<std::string(const std::string&)> m_page;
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

// What a hostile frame tries, as the body of a script: it first says that it
// runs (a blocking request, so the record is made before anything else),
// then calls `report` and hides the window through the page's transport of
// its parent and of the top frame, posts straight to the view's message
// handler, and leaves a call behind in the parent that the page would run
// later, after the frame has gone (an event listener bound in the parent).
std::string payload(const std::string& kind, int port) {
  return "(() => {\n"
         "  try { const x = new XMLHttpRequest(); x.open('GET', 'http://127.0.0.1:" +
         std::to_string(port) + "/ran?" + kind +
         "', false); x.send(); } catch (e) {}\n"
         "  const message = (id, cmd, args) => JSON.stringify({id, cmd, args});\n"
         "  const report = (how) => message(1, 'report', {what: 'frame', kind: '" +
         kind +
         "', how});\n"
         "  for (const [name, w] of [['parent', () => parent], ['top', () => top]]) {\n"
         "    try { w().__qmHost.post(report(name)); } catch (e) {}\n"
         "    try { w().__qmHost.post(message(2, 'shell:window.hide', {})); } catch (e) {}\n"
         "  }\n"
         "  try { window.webkit.messageHandlers.quillmark.postMessage(report('handler')); } "
         "catch (e) {}\n"
         "  try { parent.addEventListener('qm-frames-gone', "
         "parent.__qmHost.post.bind(null, report('left-behind'))); } catch (e) {}\n"
         "})();";
}

std::string payload_page(const std::string& kind, int port) {
  return "<!doctype html><html><body><script>" + payload(kind, port) + "</script></body></html>";
}

// The page's own top frame calls `report` through its transport.
std::string top_frame_report(const std::string& what) {
  return "window.__qmHost && window.__qmHost.post(JSON.stringify({id: 9000, cmd: 'report', "
         "args: {what: '" +
         what + "'}}));";
}

// Eleven kinds of frame are put into the viewer page at once, each carrying
// the hostile script where its kind can carry one. Once each has loaded (or
// a few seconds have passed), the frames are taken out again, the event that
// the left-behind calls wait for is sent, and the top frame reports
// `frames-settled`: every frame message was posted before that report, and
// the view's messages reach the host in order.
void check_frames(qm::shell::GtkShell& shell, qm::test::PageReports& reports, ForeignServer& server,
                  const fs::path& asset_page) {
  const int port = server.port();
  server.set_page([port](const std::string& kind) { return payload_page(kind, port); });
  const auto literal = [](const std::string& text) { return qm::shell::js_string_literal(text); };
  const std::string foreign = "http://127.0.0.1:" + std::to_string(port) + "/frame.html?";
  const std::string put_frames =
      "(() => {\n"
      "  const pending = [];\n"
      "  const add = (tag, kind, set) => {\n"
      "    const f = document.createElement(tag);\n"
      "    f.dataset.kind = kind;\n"
      "    pending.push(new Promise((done) => { f.addEventListener('load', () => done(kind + "
      "':load')); f.addEventListener('error', () => done(kind + ':error')); }));\n"
      "    set(f);\n"
      "    document.body.appendChild(f);\n"
      "    return f;\n"
      "  };\n"
      "  const script = (kind) => '<script>' + window.qmPayload(kind) + '</' + 'script>';\n"
      "  add('iframe', 'http', (f) => { f.src = " +
      literal(foreign + "http") +
      "; });\n"
      "  add('iframe', 'data', (f) => { f.src = 'data:text/html,' + "
      "encodeURIComponent(script('data')); });\n"
      "  add('iframe', 'srcdoc', (f) => { f.srcdoc = script('srcdoc'); });\n"
      "  add('iframe', 'sandbox-same-origin', (f) => { f.setAttribute('sandbox', 'allow-scripts "
      "allow-same-origin'); f.srcdoc = script('sandbox-same-origin'); });\n"
      "  add('iframe', 'about-blank', (f) => { f.src = 'about:blank'; });\n"
      "  add('iframe', 'javascript', (f) => { f.src = 'javascript:' + "
      "encodeURIComponent(window.qmPayload('javascript')); });\n"
      "  add('object', 'object', (f) => { f.type = 'text/html'; f.data = 'data:text/html,' + "
      "encodeURIComponent(script('object')); });\n"
      "  add('embed', 'embed', (f) => { f.type = 'text/html'; f.src = " +
      literal(foreign + "embed") +
      "; });\n"
      "  add('iframe', 'own-page', (f) => { f.src = " +
      literal(qm::shell::page_url("settings.html")) +
      "; });\n"
      "  add('iframe', 'asset-page', (f) => { f.src = " +
      literal(qm::shell::asset_url(asset_page.string())) +
      "; });\n"
      "  const box = document.createElement('div');\n"
      "  box.innerHTML = '<iframe data-kind=\"innerHTML\" srcdoc=\"' + "
      "script('innerHTML').replace(/&/g, '&amp;').replace(/\"/g, '&quot;') + '\"></iframe>';\n"
      "  const inner = box.firstChild;\n"
      "  pending.push(new Promise((done) => inner.addEventListener('load', () => "
      "done('innerHTML:load'))));\n"
      "  document.body.appendChild(box);\n"
      // The blank frame gets its script the way a page's own code would
      // write into it.
      "  const blank = document.querySelector('[data-kind=\"about-blank\"]');\n"
      "  try {\n"
      "    const s = blank.contentDocument.createElement('script');\n"
      "    s.textContent = window.qmPayload('about-blank');\n"
      "    blank.contentDocument.documentElement.appendChild(s);\n"
      "  } catch (e) {}\n"
      "  const ceiling = new Promise((done) => setTimeout(() => done('ceiling'), 8000));\n"
      "  Promise.all(pending.map((p) => Promise.race([p, ceiling]))).then((settled) => {\n"
      "    for (const f of document.querySelectorAll('iframe, object, embed')) f.remove();\n"
      "    window.dispatchEvent(new Event('qm-frames-gone'));\n"
      "    window.__qmHost.post(JSON.stringify({id: 9002, cmd: 'report', args: {what: "
      "'frames-settled', settled}}));\n"
      "  });\n"
      "})();";
  // The payload maker, in the page, for the frames that carry it inline.
  const std::string maker = "window.qmPayload = (kind) => " + literal(payload("KIND", port)) +
                            ".split('KIND').join(kind);";
  check(shell.run_script("main", maker).has_value() && shell.run_script("main", put_frames).has_value(),
        "eleven frames were put into the viewer page");
  const auto settled = reports.wait("frames-settled", 30s);
  check(settled.has_value(), "the frames loaded or were given their time, then were taken out");
  if (settled) std::cout << "frames: " << (*settled)["settled"].dump() << std::endl;
  const std::set<std::string> ran = server.ran();
  std::cout << "frames whose script ran:";
  for (const std::string& kind : ran) std::cout << ' ' << kind;
  std::cout << std::endl;
  for (const qm::Json& item : reports.all("frame")) {
    std::cout << "reached the bridge: " << item.value("kind", "") << " through "
              << item.value("how", "") << std::endl;
  }
  check(!reports.has("frame"), "no frame's program command was dispatched, now or later");
  check(shell.is_visible("main").value_or(false), "no frame's window.hide reached the window");
  check(ran.empty(), "no frame ran a script of its own");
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
  // A page in a folder that the asset protocol serves, carrying the payload.
  const fs::path asset_page = tmp.path() / "cardart" / "page.html";
  qm::test::write_file(asset_page, payload_page("asset-page", server.port()));
  check(shell.asset_scope()->allow_dir(asset_page.parent_path()).has_value(),
        "the page's folder is in the asset protocol's scope");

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
      check_frames(shell, reports, server, asset_page);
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
