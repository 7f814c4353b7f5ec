#pragma once
// The desktop web-view shell as the application sees it: an event loop on the
// main thread, posting work to it, events to the pages, and ending the
// process. Windows, the command bridge, the page store, dialogs and the tray
// are reached through the facilities declared beside this header.
//
// Thread rule: `run` is called once, on the main thread. `post`, `exit`,
// `emit` and `on_main_thread` may be called from any thread.

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace qm::shell {

using Job = std::function<void()>;

class Shell {
 public:
  virtual ~Shell() = default;

  // True on the thread that runs the event loop.
  virtual bool on_main_thread() const = 0;

  // Runs the job at once when called on the main thread; otherwise queues it
  // for the main thread (jobs run one at a time, in the order posted). Once
  // the loop has ended the job is dropped and an error is returned.
  virtual Status post(Job job) = 0;

  // Asks the loop to end; `run` then returns `code`.
  virtual void exit(int code) = 0;

  // Sends a named event with a JSON payload (text) to every page.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Enters the event loop on the calling (main) thread, calls `setup` once
  // when the loop is ready, and returns the exit code asked for with `exit`.
  // A failed `setup` ends the loop: its error is returned.
  virtual Result<int> run(const std::function<Status()>& setup) = 0;
};

}  // namespace qm::shell
