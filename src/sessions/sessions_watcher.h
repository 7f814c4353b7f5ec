#pragma once
// The sessions folder watcher: tells every page with `sessions-changed` when
// one of the plugin's files that matter (`current`, `state.json`,
// `screen.json`, `pending.json`, names compared without regard to ASCII case)
// has changed anywhere under the sessions folder.
//
// The platform watcher's handler only puts an empty message on an unbounded
// channel; the emitter thread (detached, never joined) turns each burst of
// messages into one event, sent once 120 ms have passed without a further
// message. Dropping the watcher drops the sending end, and the emitter thread
// ends on its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/result.h"
#include "platform/file_watcher.h"
#include "platform/worker.h"

namespace qm::sessions {

inline constexpr std::chrono::milliseconds kSessionsQuietPeriod{120};

// Sends `sessions-changed` (payload null) to every window. Failures are the
// callee's to ignore.
using EmitSessionsChanged = std::function<void()>;

// Makes the platform watcher (the real one by default; tests may wrap it).
using FileWatcherFactory =
    std::function<Result<std::unique_ptr<platform::FileWatcher>>(platform::FileChangeHandler)>;

// The notification channel: an unbounded queue of empty messages. A send never
// blocks. The channel is disconnected once every sending end is gone.
class ChangeChannel {
 public:
  enum class Received { message, timed_out, disconnected };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<ChangeChannel> channel);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void send() const;

   private:
    std::shared_ptr<ChangeChannel> m_channel;
  };

  // Takes one message; waits at most until `deadline` when one is given.
  // Messages already queued are taken before a disconnection is reported.
  Received receive(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex m_lock;
  std::condition_variable m_ready;
  uint64_t m_queued = 0;
  int m_senders = 0;
};

// The running watcher. Lives in the application state from its start until
// the process ends. It owns its emitter's worker: when it goes, the platform
// watcher goes first, taking the only sending end along, so the emitter
// returns and its worker is joined.
class SessionsWatcher {
 public:
  SessionsWatcher(std::unique_ptr<platform::FileWatcher> watcher,
                  std::unique_ptr<platform::Worker> emitter = nullptr)
      : m_emitter(std::move(emitter)), m_watcher(std::move(watcher)) {}

  platform::FileWatcher& platform_watcher() { return *m_watcher; }

 private:
  std::unique_ptr<platform::Worker> m_emitter;
  std::unique_ptr<platform::FileWatcher> m_watcher;  // goes before the emitter
};

// True when one of the paths names a file that matters: its last component,
// compared without regard to ASCII case, is one of the four names. A path
// without a final name (ending in "..") or whose final name is not valid
// Unicode is passed over.
bool is_sessions_change(const std::vector<std::filesystem::path>& paths);

// The change handler: one message for a change that matters; a fault of the
// watcher is dropped.
void on_sessions_fs_event(const ChangeChannel::Sender& sender, const platform::FileChange& change);

// The body of the emitter thread: returns when the channel is disconnected.
void sessions_changed_emitter(std::shared_ptr<ChangeChannel> channel,
                              const EmitSessionsChanged& emit,
                              std::chrono::milliseconds quiet = kSessionsQuietPeriod);

// Starts the emitter thread and the platform watcher, and watches `folder`
// when one is given. The error is the watcher's.
Result<std::shared_ptr<SessionsWatcher>> start_sessions_watcher(
    EmitSessionsChanged emit, const std::optional<std::filesystem::path>& folder,
    const FileWatcherFactory& make_watcher = platform::create_file_watcher);

// Moves the watch: stops watching `previous` (a failure is dropped, the folder
// may be gone) and watches `next`. When `next` cannot be watched, prints
// "[companion] cannot watch {path}: {error}"; the watcher then watches nothing.
void rewatch_sessions_root(SessionsWatcher& watcher,
                           const std::optional<std::filesystem::path>& previous,
                           const std::optional<std::filesystem::path>& next);

}  // namespace qm::sessions
