#pragma once
// Runs a function on a shell's main thread and waits for its answer: the one
// way both shells carry queries and window requests made on other threads.
// A job that is dropped because the loop ended answers `ended`.

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "common/result.h"
#include "shell/shell.h"

namespace qm::shell {

// `post` queues a job for the main thread (as Shell::post); `on_main` is
// whether the caller already is on it.
template <class T>
Result<T> call_on_main_thread(bool on_main, const std::function<Status(Job)>& post,
                              std::function<Result<T>()> fn, Error ended) {
  if (on_main) return fn();
  struct Completion {
    std::promise<Result<T>> promise;
    Error ended;
    bool done = false;
    ~Completion() {
      if (!done) promise.set_value(Result<T>(ended));
    }
  };
  auto completion = std::make_shared<Completion>();
  completion->ended = std::move(ended);
  std::future<Result<T>> answer = completion->promise.get_future();
  Status posted = post([completion, fn = std::move(fn)] {
    completion->done = true;
    completion->promise.set_value(fn());
  });
  if (!posted) return posted.error();
  completion.reset();
  return answer.get();
}

inline Status call_status_on_main_thread(bool on_main, const std::function<Status(Job)>& post,
                                         std::function<Status()> fn, Error ended) {
  Result<bool> r = call_on_main_thread<bool>(
      on_main, post,
      [fn = std::move(fn)]() -> Result<bool> {
        Status s = fn();
        if (!s) return s.error();
        return true;
      },
      std::move(ended));
  if (!r) return r.error();
  return ok();
}

}  // namespace qm::shell
