#pragma once
// `read_live` as the pages call it: one worker thread reads the sessions
// folder for every page, and the reply it last built is kept with what it was
// built from, so that a poll that finds nothing new is answered from it
// without reading any file again.
//
// What a reply is built from: the sessions folder, `current`, the match
// folder's `state.json`, `pending.json`, the tracking preferences and the
// card-art folder (each by its kind, size and modification time), the
// `session_` folders when no `current` names one, the sessions folder's
// change events (counted as the watcher reports them) and the card-art
// folder's, and, for an accepted `pending.json`, the time at which it grows
// stale. When none of these moved, the kept reply is the answer. When only
// `state.json` moved (and the change events its rewrite caused) and it holds
// the same bytes as before, as the plugin rewrites it, only that file is read
// and the kept reply is made again with its new time and size; the live
// flags are still worked out for every call (the game may have started or
// stopped), from `screen.json` only when that file moved or the game's
// start time changed.
//
// Threads: `LiveReplyCache::reply` is called by one thread at a time (the
// worker). `ReadLiveWorker::ask` may be called from any thread.

#include <atomic>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/match_commands.h"
#include "platform/file_watcher.h"
#include "platform/heap_memory.h"
#include "sessions/screen_state.h"
#include "sessions/session_status.h"
#include "shell/command_table.h"

namespace qm {

// What a file or folder looked like: whether it is there and of which kind,
// its size and its modification time at the system's resolution.
struct FileStamp {
  enum class Kind : uint8_t { none, file, folder, other };
  Kind kind = Kind::none;
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// Links at the name are followed.
FileStamp file_stamp(const std::filesystem::path& path);

// Counts the sessions folder's change events as the watcher reports them.
std::atomic<uint64_t>& sessions_change_count();

// One reply in the forms the callers receive, each as compact JSON text with
// the signature the bridge compares with the one a page holds.
//
// A caller that gives `heldState` (the digest of the state it holds, "" for
// none) gets the status with one more member at its end, `stateDigest`: the
// digest of the `state` member's text, null when there is no state. When that
// digest is the one the caller holds, the `state` member is left out and
// `"stateHeld":true` put before `stateDigest`, so that a state.json rewritten
// with the same bytes is neither sent nor parsed again. To such a caller the
// two forms mean the same, so they share one signature: a caller that holds
// either is answered "same". Every other caller gets the status as it is.
//
// A caller that holds the state before this one (the version the last
// change replaced) gets the status without `state` and, before
// `stateDigest`, `"stateBase"` (the digest it holds) and `"stateDelta"`: the
// steps that turn the state it holds into this one (sessions/state_document.h).
// Its signature is that of the form with the state, as it means the same.
struct LiveReply {
  std::string text;
  std::string signature;
  std::optional<std::string> state_digest;
  std::string digest_text;  // the status with `stateDigest`
  std::string digest_signature;
  std::string held_text;    // without `state`; empty when there is no state
  std::string held_signature;
  // Where the state's text lies in `text`.
  size_t state_offset = 0;
  size_t state_length = 0;
  // The status without `state` up to `stateDigest` (no closing brace), and
  // that last member with the closing brace.
  std::string held_head;
  std::string digest_member;
  // The parsed state, and the version before it, for the changes between them.
  std::shared_ptr<const StateTree> tree;
  std::optional<std::string> previous_digest;
  std::shared_ptr<const StateTree> previous_tree;

  // The form for a caller that holds the version before: made once, when it
  // is first asked for; empty when no changes can be given.
  const std::string& delta_text() const;

 private:
  mutable std::mutex m_delta_lock;
  mutable bool m_delta_made = false;
  mutable std::string m_delta_text;
};

// Builds the forms of one reply. `known_digest`: the digest of the state's
// text when it is already known (the same bytes as a reply made before).
// `before`: the reply this one replaces, whose state (or the one it kept as
// the version before, when it holds the same or none) becomes the version
// before this one.
// A form's signature is that of its text with the state's text stood in for
// by the state's digest, so that a large state is hashed once.
std::shared_ptr<const LiveReply> make_live_reply(
    const SessionStatus& status, const std::optional<std::string>& known_digest = std::nullopt,
    const LiveReply* before = nullptr);

// The form a caller receives: the text (sharing the reply) and its signature.
struct LiveReplyForm {
  std::shared_ptr<const std::string> text;
  std::string signature;
};
LiveReplyForm live_reply_form(const std::shared_ptr<const LiveReply>& reply,
                              const std::optional<std::string>& held_state);

class LiveReplyCache {
 public:
  // Watches a card-art folder; tests may put in their own. Without one (or
  // when it fails) the art signature is worked out on every call.
  using ArtWatcherFactory = std::function<Result<std::unique_ptr<platform::FileWatcher>>(
      platform::FileChangeHandler)>;

  LiveReplyCache();
  explicit LiveReplyCache(ArtWatcherFactory make_art_watcher);
  ~LiveReplyCache();
  LiveReplyCache(const LiveReplyCache&) = delete;
  LiveReplyCache& operator=(const LiveReplyCache&) = delete;

  // The `read_live` body with the kept reply: the same reply and the same
  // live flags as `read_live`, reading only when something moved.
  std::shared_ptr<const LiveReply> reply(const AppHandle& app, AppState& state,
                                         const MatchDataServices& services);

  // How many times the sessions folder was read whole, and how many times
  // only a state.json rewritten with the same bytes was read, for tests and
  // benches.
  uint64_t reads() const { return m_reads; }
  uint64_t state_rereads() const { return m_state_rereads; }

 private:
  struct Inputs;
  struct Kept;
  enum class Moved : uint8_t { nothing, state_file, more };

  Inputs probe(const std::filesystem::path& root) const;
  Moved what_moved(const Inputs& now, uint64_t now_ms) const;
  bool reread_same_state(const Inputs& now);
  void watch_art(const std::filesystem::path& folder);
  LiveFlags live_flags(const std::filesystem::path& root, std::optional<uint64_t> game_start);

  ArtWatcherFactory m_make_art_watcher;
  std::unique_ptr<platform::FileWatcher> m_art_watcher;
  std::optional<std::filesystem::path> m_art_watched;
  std::shared_ptr<std::atomic<uint64_t>> m_art_changes;
  std::unique_ptr<Kept> m_kept;
  uint64_t m_reads = 0;
  uint64_t m_state_rereads = 0;
};

// Answers `read_live` calls on one worker thread, started with the first
// call. Calls that come while a read runs wait for the next one, which then
// answers all of them with one reply. Made with std::make_shared; the
// thread keeps the worker alive until the process ends.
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
  void run();

  Read m_read;
  std::function<void()> m_release_memory;
  size_t m_largest_bytes = 0;  // the worker thread's own
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<Waiting> m_waiting;
  bool m_started = false;
};

}  // namespace qm
