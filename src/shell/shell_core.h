#pragma once
// The half of a desktop shell's state that touches no toolkit, shared by the
// GTK and the Windows shell: the bridge's settings, the jobs posted to the
// main thread, whether the loop runs, the exit code asked for, the windows by
// label, and the calls and events carried to the main thread. Each shell's
// own record derives from it and says how the main thread is woken, which
// thread it is, and how a message reaches a page.
//
// Threads: `post`, `call`, `call_status`, `request` and `emit` from any
// thread; `windows`, `find` and `deliver` on the main thread only.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/main_thread_call.h"
#include "shell/page_store.h"
#include "shell/shell.h"

namespace qm::shell {

inline Error no_window(const std::string& label) {
  return make_error("There is no window labelled " + label + ".");
}

inline Error loop_ended() { return make_error("The event loop has ended."); }

// What every shell keeps of one window beside its toolkit's objects.
struct ShellWindow {
  std::string label;
  NavigationHandler navigation;
  // Sees the primary button's events before the page does.
  PointerHook pointer_hook;
};

template <class Record>
struct ShellCore {
  explicit ShellCore(std::span<const PageEntry> pages) : store(pages) {}
  virtual ~ShellCore() = default;
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  PageStore store;
  AssetScope assets;
  const CommandTable* commands = nullptr;
  CommandTable shell_functions;
  PermissionSet permissions;
  std::string page_facts = "{}";
  WindowListener listener;

  // The loop.
  mutable std::mutex lock;
  std::deque<Job> queue;
  bool drain_pending = false;  // the main thread was asked to run the queue
  bool running = false;
  bool ended = false;
  std::optional<int> exit_code;

  // Main thread only.
  std::map<std::string, std::unique_ptr<Record>> windows;

  // Whether the calling thread is the one that runs the loop; asked with
  // `lock` held.
  virtual bool on_loop_thread() const = 0;
  // Asks the main thread to run the queue at its loop's next turn; called
  // with `lock` held. False when it cannot be asked (yet).
  virtual bool ask_drain() = 0;
  // Hands one host message to the page of a window.
  virtual void deliver(const std::string& label, const std::string& message) = 0;

  bool on_main() const {
    std::lock_guard<std::mutex> guard(lock);
    return running && on_loop_thread();
  }

  Status post(Job job) {
    if (on_main()) {
      job();
      return ok();
    }
    std::lock_guard<std::mutex> guard(lock);
    if (ended) return loop_ended();
    queue.push_back(std::move(job));
    if (!drain_pending) drain_pending = ask_drain();
    return ok();
  }

  // Runs `fn` on the main thread and waits for its answer.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    return call_on_main_thread<T>(
        on_main(), [this](Job job) { return post(std::move(job)); }, std::move(fn), loop_ended());
  }

  Status call_status(std::function<Status()> fn) {
    return call_status_on_main_thread(
        on_main(), [this](Job job) { return post(std::move(job)); }, std::move(fn), loop_ended());
  }

  // Posts a window request; fails only when the loop has ended or, on the
  // main thread, when the window does not exist.
  Status request(const std::string& label, std::function<void(Record&)> fn) {
    if (on_main()) {
      Record* record = find(label);
      if (!record) return no_window(label);
      fn(*record);
      return ok();
    }
    return post([this, label, fn = std::move(fn)] {
      if (Record* record = find(label)) fn(*record);
    });
  }

  Record* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Sends a named event to every window whose page listens to it.
  void emit(const std::string& event, const std::string& payload_json) {
    const std::string message = event_message(event, payload_json);
    (void)post([this, event, message] {
      for (const auto& [label, record] : windows) {
        if (page_event_listeners().listens(label, event)) deliver(label, message);
      }
    });
  }
};

}  // namespace qm::shell
