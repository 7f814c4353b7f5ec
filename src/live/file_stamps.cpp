#include "live/file_stamps.h"

#include <mutex>
#include <system_error>

#include "common/path_text.h"
#include "platform/file_times.h"
#include "sessions/sessions_watcher.h"
#include "sessions/tracking_prefs.h"

namespace qm {
namespace fs = std::filesystem;

FileStamp file_stamp(const fs::path& path) {
  FileStamp stamp;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return stamp;
  const auto time = platform::file_modified_time(path);
  if (!time) return stamp;
  stamp.modified = time->time_since_epoch().count();
  if (fs::is_regular_file(st)) {
    stamp.kind = FileStamp::Kind::file;
    const auto size = fs::file_size(path, ec);
    if (ec) return FileStamp{};
    stamp.size = size;
  } else {
    stamp.kind = fs::is_directory(st) ? FileStamp::Kind::folder : FileStamp::Kind::other;
  }
  return stamp;
}

std::atomic<uint64_t>& sessions_change_count() {
  static std::atomic<uint64_t> count{0};
  return count;
}

namespace {

struct NotedChanges {
  std::mutex lock;
  uint64_t noted = 0;
  std::chrono::steady_clock::time_point last_at{};
};

NotedChanges& noted_changes() {
  static NotedChanges* noted = new NotedChanges;  // kept for the process
  return *noted;
}

}  // namespace

void note_sessions_change(std::chrono::steady_clock::time_point at) {
  NotedChanges& noted = noted_changes();
  std::lock_guard<std::mutex> guard(noted.lock);
  ++noted.noted;
  noted.last_at = at;
  sessions_change_count().fetch_add(1);
}

SessionsChanges sessions_changes_now() {
  NotedChanges& noted = noted_changes();
  std::lock_guard<std::mutex> guard(noted.lock);
  return SessionsChanges{sessions_change_count().load(), noted.noted, noted.last_at};
}

SessionFolderStamps session_folders(const fs::path& root) {
  SessionFolderStamps out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string raw = path_raw_text(it->path().filename());
    if (raw.size() < 8 || raw.compare(0, 8, "session_") != 0) continue;
    out.emplace_back(raw, file_stamp(it->path()));
  }
  return out;
}

ReplyInputs probe_reply_inputs(const fs::path& root, uint64_t art_changes) {
  ReplyInputs in;
  in.root = root;
  const SessionsChanges changes = sessions_changes_now();
  in.sessions_changes = changes.count;
  in.sessions_noted = changes.noted;
  in.sessions_noted_at = changes.last_noted_at;
  in.art_changes = art_changes;
  in.root_folder = file_stamp(root);
  in.current = file_stamp(root / "current");
  in.pending = file_stamp(root / "pending.json");
  if (const auto prefs = tracking_prefs_path()) in.tracking = file_stamp(*prefs);
  in.art_folder = file_stamp(card_art_folder(root));
  return in;
}

Moved what_moved(const ReplySource& kept, const ReplyInputs& now, uint64_t now_ms,
                 bool state_rereadable) {
  const ReplyInputs& was = kept.inputs;
  if (now.root != was.root || now.root_folder != was.root_folder || now.current != was.current ||
      now.pending != was.pending || now.tracking != was.tracking || now.art_folder != was.art_folder) {
    return Moved::more;
  }
  if (now_ms > kept.valid_until_ms) return Moved::more;
  if (!kept.by_current && session_folders(now.root) != was.folders) return Moved::more;
  const bool state_moved = kept.state_file && file_stamp(*kept.state_file) != kept.state;
  // A rewrite of state.json is itself a change event of the sessions folder.
  // Events whose every write came before the kept reply was read (a poll
  // read the rewrite before its event came) tell nothing new. Other events
  // alone, when every stamp stayed (a rewrite whose time did not move), are
  // settled by state.json's bytes.
  const bool events_moved = now.sessions_changes != was.sessions_changes;
  const bool events_read =
      events_moved && now.sessions_changes - was.sessions_changes == now.sessions_noted - was.sessions_noted &&
      now.sessions_noted_at <= kept.read_at + sessions::kSessionsQuietPeriod;
  const bool events_new = events_moved && !events_read;
  const bool rereadable = state_rereadable && kept.state_file;
  if (!state_moved && events_new && !rereadable) return Moved::more;
  if (now.art_watched && was.art_watched) {
    if (now.art_changes != was.art_changes) return Moved::more;
  } else if (card_art_signature(card_art_folder(now.root)) != kept.art) {
    // The art folder is not watched: only its signature tells.
    return Moved::more;
  }
  if (!state_moved && !events_new) return events_moved ? Moved::events_read : Moved::nothing;
  return rereadable ? Moved::state_file : Moved::more;
}

}  // namespace qm
