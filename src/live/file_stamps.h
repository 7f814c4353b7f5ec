#pragma once
// What the files and folders a `read_live` reply is built from looked like,
// and what of them moved since a reply was kept (live/reply_cache.h).
//
// Threads: the sessions folder's change events are counted by the watcher's
// emitter thread and read by any; the rest is called by the thread that reads
// the replies (the read-live worker).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "carddb/card_art.h"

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

// Counts one change event as the watcher reports it, noting when it came
// (`at`, now unless told). The watcher sends an event once the folder has
// been quiet for sessions::kSessionsQuietPeriod, so every write it tells of
// came at least that long before the time noted.
void note_sessions_change(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

// The change events counted so far, how many of them were noted with their
// time (a count moved by other means has no time), and the time of the last
// one noted.
struct SessionsChanges {
  uint64_t count = 0;
  uint64_t noted = 0;
  std::chrono::steady_clock::time_point last_noted_at{};
};
SessionsChanges sessions_changes_now();

// The `session_` folders of a sessions folder with their stamps, for the
// newest-folder rule, which only a listing answers.
using SessionFolderStamps = std::vector<std::pair<std::string, FileStamp>>;
SessionFolderStamps session_folders(const std::filesystem::path& root);

// The stamps of what a reply is built from, taken before it is read.
struct ReplyInputs {
  std::filesystem::path root;
  FileStamp root_folder, current, pending, tracking, art_folder;
  SessionFolderStamps folders;  // only when no `current` is used
  uint64_t sessions_changes = 0;
  uint64_t sessions_noted = 0;  // of those, the ones noted with their time
  std::chrono::steady_clock::time_point sessions_noted_at{};  // the last one noted
  uint64_t art_changes = 0;
  bool art_watched = false;
};

// The stamps of the sessions folder `root` now; `art_changes` is the count of
// the card-art folder's change events. Leaves `folders` empty and
// `art_watched` false.
ReplyInputs probe_reply_inputs(const std::filesystem::path& root, uint64_t art_changes);

// What a kept reply was read from.
struct ReplySource {
  ReplyInputs inputs;
  bool by_current = false;                 // the match folder came from `current`
  std::optional<std::filesystem::path> state_file;  // the state.json the reply was read from
  FileStamp state;
  // When what the reply holds was last known to be what the files hold: a
  // moment before its stamps were taken and its files read.
  std::chrono::steady_clock::time_point read_at{};
  uint64_t valid_until_ms = std::numeric_limits<uint64_t>::max();
  std::optional<ArtInfo> art;              // checked on every call while the folder is not watched
};

enum class Moved : uint8_t { nothing, events_read, state_file, more };

// What moved since `kept` was read, at `now_ms`: nothing; only change events
// of the sessions folder whose every write came before the kept reply was
// read (each was noted a quiet period after the last write it tells of, at
// most that long after `kept.read_at`), which tell nothing new; only its
// state.json or other change events when `state_rereadable` (the kept reply
// can be made again from that file alone, whose bytes then tell); or more.
Moved what_moved(const ReplySource& kept, const ReplyInputs& now, uint64_t now_ms,
                 bool state_rereadable);

}  // namespace qm
