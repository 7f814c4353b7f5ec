#include "shell/headless_shell.h"

namespace qm::shell {

bool HeadlessShell::on_main_thread() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_running && std::this_thread::get_id() == m_main;
}

Status HeadlessShell::post(Job job) {
  if (on_main_thread()) {
    job();
    return ok();
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ended) return make_error("The event loop has ended.");
    m_queue.push_back(std::move(job));
  }
  m_wake.notify_one();
  return ok();
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_exit_code) m_exit_code = code;
  }
  m_wake.notify_one();
}

void HeadlessShell::emit(const std::string& event, const std::string& payload_json) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_emitted.emplace_back(event, payload_json);
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::emitted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_emitted;
}

Result<int> HeadlessShell::run(const std::function<Status()>& setup) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_main = std::this_thread::get_id();
    m_running = true;
  }
  auto finish = [this] {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_ended = true;
    m_queue.clear();
  };
  if (Status started = setup(); !started) {
    finish();
    return started.error();
  }
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [this] { return m_exit_code.has_value() || !m_queue.empty(); });
      if (m_exit_code) break;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    job();
  }
  const int code = *m_exit_code;
  finish();
  return code;
}

Status HeadlessShell::create_tray(TrayOptions options) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tray = std::move(options);
  return ok();
}

Status HeadlessShell::set_tray_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tray.menu = std::move(menu);
  return ok();
}

Status HeadlessShell::set_tray_tooltip(const std::string& tooltip) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_tray.tooltip = tooltip;
  return ok();
}

std::vector<TrayMenuItem> HeadlessShell::tray_menu() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_tray.menu;
}

void HeadlessShell::click_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    handler = m_tray.on_menu;
  }
  if (handler) handler(id);
}

}  // namespace qm::shell
