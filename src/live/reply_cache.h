#pragma once
// The `read_live` reply kept with what it was built from, so that a poll that
// finds nothing new is answered from it without reading any file again.
//
// What a reply is built from: the sessions folder, `current`, the match
// folder's `state.json`, `pending.json`, the tracking preferences and the
// card-art folder (each by its kind, size and modification time), the
// `session_` folders when no `current` names one, the sessions folder's
// change events (counted as the watcher reports them) and the card-art
// folder's, and, for an accepted `pending.json`, the time at which it grows
// stale (live/file_stamps.h). When none of these moved, the kept reply is the
// answer. When only `state.json` moved (and the change events its rewrite
// caused) and it holds the same bytes as before, as the plugin rewrites it,
// only that file is read and the kept reply is made again with its new time
// and size, sharing the kept state's text. When only the change events moved
// and every write they tell of came before the kept reply was read (a poll
// read the rewrite before its event came: the watcher sends an event only
// once the folder has been quiet for a while), nothing is read. When other
// events alone moved, the file's bytes are compared again: the same bytes
// keep the reply as it is. So a change is read whole, checked and signed
// once, however many pages ask and whenever its event comes. Bytes read again
// are checked as UTF-8 only when they differ from the kept ones (a whole read
// checks them as it parses them). The live flags are still worked out for
// every call (the game may have started or stopped), from `screen.json` only
// when that file moved or the game's start time changed.
//
// Threads: `LiveReplyCache::reply` is called by one thread at a time (the
// read-live worker, live/read_live_worker.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "live/file_stamps.h"
#include "live/live_reply.h"
#include "live/match_commands.h"
#include "platform/file_watcher.h"
#include "sessions/screen_state.h"

namespace qm {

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
  // How many times state.json's bytes were compared with the kept state's
  // and found the same.
  uint64_t state_compares() const { return m_state_compares; }

 private:
  struct Kept;

  ReplyInputs probe(const std::filesystem::path& root) const;
  bool reread_same_state(const ReplyInputs& now, std::chrono::steady_clock::time_point started);
  void watch_art(const std::filesystem::path& folder);
  LiveFlags live_flags(const std::filesystem::path& root, std::optional<uint64_t> game_start);

  ArtWatcherFactory m_make_art_watcher;
  std::unique_ptr<platform::FileWatcher> m_art_watcher;
  std::optional<std::filesystem::path> m_art_watched;
  std::shared_ptr<std::atomic<uint64_t>> m_art_changes;
  std::unique_ptr<Kept> m_kept;
  uint64_t m_reads = 0;
  uint64_t m_state_rereads = 0;
  uint64_t m_state_compares = 0;
};

}  // namespace qm
