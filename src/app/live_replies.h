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
// stale. When none of these moved, the kept reply is the answer; the live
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

#include "app/match_commands.h"
#include "platform/file_watcher.h"
#include "platform/heap_memory.h"
#include "sessions/screen_state.h"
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

// One reply as every page receives it: its compact JSON text and the
// signature the bridge compares with the one a page holds.
struct LiveReply {
  std::string text;
  std::string signature;
};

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

  // How many times the sessions folder was read whole, for tests and benches.
  uint64_t reads() const { return m_reads; }

 private:
  struct Inputs;
  struct Kept;

  Inputs probe(const std::filesystem::path& root) const;
  bool still_valid(const Inputs& now, uint64_t now_ms) const;
  void watch_art(const std::filesystem::path& folder);
  LiveFlags live_flags(const std::filesystem::path& root, std::optional<uint64_t> game_start);

  ArtWatcherFactory m_make_art_watcher;
  std::unique_ptr<platform::FileWatcher> m_art_watcher;
  std::optional<std::filesystem::path> m_art_watched;
  std::shared_ptr<std::atomic<uint64_t>> m_art_changes;
  std::unique_ptr<Kept> m_kept;
  uint64_t m_reads = 0;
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

  void ask(shell::Responder responder);

 private:
  void run();

  Read m_read;
  std::function<void()> m_release_memory;
  size_t m_largest_bytes = 0;  // the worker thread's own
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<shell::Responder> m_waiting;
  bool m_started = false;
};

}  // namespace qm
