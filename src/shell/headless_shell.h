#pragma once
// An event loop with no windows: the main-thread queue, events recorded and
// dropped, and `exit`. It serves as the shell of the start-up tests.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace qm::shell {

class HeadlessShell : public Shell {
 public:
  bool on_main_thread() const override;
  Status post(Job job) override;
  void exit(int code) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  Result<int> run(const std::function<Status()>& setup) override;

  // The tray step succeeds and shows nothing; the last menu is kept for tests.
  Status create_tray(TrayOptions options) override;
  Status set_tray_menu(std::vector<TrayMenuItem> menu) override;
  Status set_tray_tooltip(const std::string& tooltip) override;
  std::vector<TrayMenuItem> tray_menu() const;
  // Runs the tray's menu handler as a click on the item would (main thread).
  void click_tray_item(const std::string& id);

  // Events emitted so far (name, payload), for tests.
  std::vector<std::pair<std::string, std::string>> emitted() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Job> m_queue;
  std::optional<int> m_exit_code;
  bool m_running = false;
  bool m_ended = false;
  std::thread::id m_main;
  std::vector<std::pair<std::string, std::string>> m_emitted;
  TrayOptions m_tray;
};

}  // namespace qm::shell
