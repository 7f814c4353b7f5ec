#include "app/live_replies.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>

#include "app_core/fatal.h"
#include "carddb/card_art.h"
#include "common/file_time.h"
#include "common/path_text.h"
#include "platform/file_times.h"
#include "platform/threads.h"
#include "sessions/session_status.h"
#include "sessions/tracking_prefs.h"
#include "shell/bridge.h"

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

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The `session_` folders of a sessions folder with their stamps, for the
// newest-folder rule, which only a listing answers.
std::vector<std::pair<std::string, FileStamp>> session_folders(const fs::path& root) {
  std::vector<std::pair<std::string, FileStamp>> out;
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

// The status kept for the live flags: the state reduced to its `ended`
// member, which is all the flags read of it.
SessionStatus flags_status(const SessionStatus& status) {
  SessionStatus light;
  light.state_modified_ms = status.state_modified_ms;
  light.pending = status.pending;
  if (status.state) {
    Json state = Json::object();
    if (status.state->is_object()) {
      const auto ended = status.state->find("ended");
      if (ended != status.state->end()) state["ended"] = *ended;
    }
    light.state = std::move(state);
  }
  return light;
}

std::shared_ptr<const LiveReply> make_reply(std::string text) {
  auto reply = std::make_shared<LiveReply>();
  reply->signature = shell::reply_signature(text);
  reply->text = std::move(text);
  return reply;
}

}  // namespace

struct LiveReplyCache::Inputs {
  fs::path root;
  FileStamp root_folder, current, pending, tracking, art_folder;
  std::vector<std::pair<std::string, FileStamp>> folders;  // only when no `current` is used
  uint64_t sessions_changes = 0;
  uint64_t art_changes = 0;
  bool art_watched = false;
};

struct LiveReplyCache::Kept {
  Inputs inputs;
  bool by_current = false;                 // the match folder came from `current`
  std::optional<fs::path> state_file;      // the state.json the reply was read from
  FileStamp state;
  uint64_t valid_until_ms = std::numeric_limits<uint64_t>::max();
  std::optional<ArtInfo> art;              // checked on every call while the folder is not watched
  std::shared_ptr<const LiveReply> reply;
  SessionStatus for_flags;
  // The live flags last worked out, with what they came from.
  FileStamp screen;
  std::optional<uint64_t> game_start;
  std::optional<LiveFlags> flags;
};

LiveReplyCache::LiveReplyCache() : LiveReplyCache(platform::create_file_watcher) {}

LiveReplyCache::LiveReplyCache(ArtWatcherFactory make_art_watcher)
    : m_make_art_watcher(std::move(make_art_watcher)),
      m_art_changes(std::make_shared<std::atomic<uint64_t>>(0)) {}

LiveReplyCache::~LiveReplyCache() = default;

LiveReplyCache::Inputs LiveReplyCache::probe(const fs::path& root) const {
  Inputs in;
  in.root = root;
  in.sessions_changes = sessions_change_count().load();
  in.art_changes = m_art_changes->load();
  in.root_folder = file_stamp(root);
  in.current = file_stamp(root / "current");
  in.pending = file_stamp(root / "pending.json");
  if (const auto prefs = tracking_prefs_path()) in.tracking = file_stamp(*prefs);
  const fs::path art = card_art_folder(root);
  in.art_folder = file_stamp(art);
  in.art_watched = m_art_watcher && m_art_watched && *m_art_watched == art &&
                   m_art_watcher->watching(art);
  return in;
}

bool LiveReplyCache::still_valid(const Inputs& now, uint64_t now_ms) const {
  if (!m_kept || !m_kept->reply) return false;
  const Inputs& was = m_kept->inputs;
  if (now.root != was.root || now.root_folder != was.root_folder || now.current != was.current ||
      now.pending != was.pending || now.tracking != was.tracking ||
      now.art_folder != was.art_folder || now.sessions_changes != was.sessions_changes) {
    return false;
  }
  if (now_ms > m_kept->valid_until_ms) return false;
  if (!m_kept->by_current && session_folders(now.root) != was.folders) return false;
  if (m_kept->state_file && file_stamp(*m_kept->state_file) != m_kept->state) return false;
  if (now.art_watched && was.art_watched) return now.art_changes == was.art_changes;
  // The art folder is not watched: only its signature tells.
  return card_art_signature(card_art_folder(now.root)) == m_kept->art;
}

void LiveReplyCache::watch_art(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  if (m_art_watcher && m_art_watched && *m_art_watched == folder && m_art_watcher->watching(folder)) {
    return;
  }
  m_art_watcher.reset();
  m_art_watched.reset();
  if (!m_make_art_watcher) return;
  auto changes = m_art_changes;
  auto made = m_make_art_watcher([changes](const platform::FileChange&) { changes->fetch_add(1); });
  if (!made) return;
  if (!(*made)->watch(folder)) return;
  m_art_watcher = std::move(made).value();
  m_art_watched = folder;
}

LiveFlags LiveReplyCache::live_flags(const fs::path& root, std::optional<uint64_t> game_start) {
  const FileStamp screen = file_stamp(root / "screen.json");
  Kept& kept = *m_kept;
  if (!kept.flags || kept.screen != screen || kept.game_start != game_start) {
    kept.flags = read_screen_state(root, kept.for_flags, game_start);
    kept.screen = screen;
    kept.game_start = game_start;
  }
  return *kept.flags;
}

std::shared_ptr<const LiveReply> LiveReplyCache::reply(const AppHandle& app, AppState& state,
                                                       const MatchDataServices& services) {
  const OptionalFolder root = state.sessions_root.get();
  ensure_sessions_watch(app, state, root);
  if (!root) {
    m_kept.reset();
    state.live_flags.set(StoredLiveFlags{false, 0});
    return make_reply(session_status_json(session_status_error(fs::path(), kNoSessionsFolderText)));
  }

  // Stamps first, then the read: a file that moves while it is read leaves
  // stamps that differ from the next call's, which then reads again.
  const Inputs now = probe(*root);
  if (!still_valid(now, now_unix_ms())) {
    watch_art(card_art_folder(*root));
    Inputs inputs = probe(*root);
    ++m_reads;
    SessionStatus status = services.read_status(*root);
    auto kept = std::make_unique<Kept>();
    kept->by_current = status.session_source == SessionSource::current;
    if (!kept->by_current) inputs.folders = session_folders(*root);
    if (status.state_path && status.state_path->find(kReplacementCharacter) == std::string::npos) {
      kept->state_file = path_from_utf8(*status.state_path);
      kept->state = file_stamp(*kept->state_file);
      // Rewritten between the read's own look at it and this one: keep the
      // reply for this call only.
      if (status.state_modified_ms && kept->state.kind == FileStamp::Kind::file &&
          (kept->state.size != status.state_size.value_or(0) ||
           unix_ms(fs::file_time_type(fs::file_time_type::duration(kept->state.modified))) !=
               *status.state_modified_ms)) {
        kept->valid_until_ms = 0;
      }
    } else if (status.state_path) {
      kept->valid_until_ms = 0;  // a name the stamps cannot follow
    }
    if (status.pending) {
      const auto at = status.pending->find("atMs");
      if (at != status.pending->end()) {
        if (const auto at_ms = json_u64(*at)) {
          kept->valid_until_ms = std::min(
              kept->valid_until_ms,
              *at_ms > std::numeric_limits<uint64_t>::max() - kPendingMaxAgeMs
                  ? std::numeric_limits<uint64_t>::max()
                  : *at_ms + kPendingMaxAgeMs);
        }
      }
    }
    kept->art = status.art;
    kept->reply = make_reply(session_status_reply_text(status));
    kept->for_flags = flags_status(status);
    kept->inputs = std::move(inputs);
    m_kept = std::move(kept);
  }

  const LiveFlags flags = live_flags(*root, services.game_start_ms());
  state.live_flags.set(StoredLiveFlags{flags.live, static_cast<uint8_t>(flags.screen)});
  return m_kept->reply;
}

// ---------------------------------------------------------------- worker

ReadLiveWorker::ReadLiveWorker(Read read, std::function<void()> release_memory)
    : m_read(std::move(read)), m_release_memory(std::move(release_memory)) {}

void ReadLiveWorker::ask(shell::Responder responder) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.push_back(std::move(responder));
    start = !m_started;
    m_started = true;
  }
  if (start) {
    spawn_detached([self = shared_from_this()] { self->run(); });
  } else {
    m_wake.notify_one();
  }
}

void ReadLiveWorker::run() {
  platform::name_this_thread("qm-read-live");
  for (;;) {
    std::vector<shell::Responder> batch;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [&] { return !m_waiting.empty(); });
      batch.swap(m_waiting);
    }
    try {
      const std::shared_ptr<const LiveReply> reply = m_read();
      for (const shell::Responder& responder : batch) {
        responder.answer_signed(std::shared_ptr<const std::string>(reply, &reply->text),
                                reply->signature);
      }
      const size_t bytes = reply->text.size();
      if (m_largest_bytes >= kLargeReplyBytes && bytes < m_largest_bytes / 2) {
        if (m_release_memory) m_release_memory();
        m_largest_bytes = bytes;
      } else {
        m_largest_bytes = std::max(m_largest_bytes, bytes);
      }
    } catch (const std::exception& e) {
      for (const shell::Responder& responder : batch) responder.reject(e.what());
    }
  }
}

}  // namespace qm
