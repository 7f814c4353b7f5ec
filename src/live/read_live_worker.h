#pragma once
// `read_live` as the pages call it: one worker thread reads the sessions
// folder for every page (through the kept reply, live/reply_cache.h) and
// answers each page in the form it asked for.
//
// Threads: `ReadLiveWorker::ask` may be called from any thread; the reads and
// the answers run on the worker's thread, "qm-read-live".

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live/live_reply.h"
#include "platform/heap_memory.h"
#include "platform/worker.h"
#include "shell/command_table.h"

namespace qm {

// Answers `read_live` calls on one worker thread, started with the first
// call. Calls that come while a read runs wait for the next one, which then
// answers all of them with one reply. Made with std::make_shared; its thread
// lives as long as the worker, which stops and joins it when it goes.
//
// Once a reply of at least kLargeReplyBytes has been answered and a reply of
// less than half the largest since takes its place (a large match ended or
// was replaced), the worker calls `release_memory` after answering, so that
// the heap the large document took goes back to the system.
class ReadLiveWorker : public std::enable_shared_from_this<ReadLiveWorker> {
 public:
  using Read = std::function<std::shared_ptr<const LiveReply>()>;
  static constexpr size_t kLargeReplyBytes = size_t{1} << 20;

  explicit ReadLiveWorker(Read read,
                          std::function<void()> release_memory = platform::release_free_memory);
  ReadLiveWorker(const ReadLiveWorker&) = delete;
  ReadLiveWorker& operator=(const ReadLiveWorker&) = delete;

  // `held_state`: the caller's `heldState` argument, when it gave one.
  void ask(shell::Responder responder, std::optional<std::string> held_state = std::nullopt);

 private:
  struct Waiting {
    shell::Responder responder;
    std::optional<std::string> held_state;
  };
  void run(const platform::WorkerStop& stop);

  Read m_read;
  std::function<void()> m_release_memory;
  size_t m_largest_bytes = 0;  // the worker thread's own
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<Waiting> m_waiting;
  bool m_started = false;
  platform::Worker m_thread{"qm-read-live"};  // last: joined before the rest goes
};

}  // namespace qm
