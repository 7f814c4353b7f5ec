#include "live/reply_cache.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "carddb/card_art.h"
#include "common/file_time.h"
#include "common/path_text.h"
#include "platform/safe_files.h"
#include "sessions/session_status.h"
#include "sessions/state_text.h"
#include "sessions/tracking_prefs.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

// Below the size from which the program gives a block pages of its own.
constexpr size_t kComparePieceBytes = 128 * 1024;

// Whether the file holds `bytes` (after a byte-order mark, which the read of
// the state drops), read in pieces no larger than the compare needs.
bool file_holds(const fs::path& file, std::string_view bytes) {
  Result<platform::RegularFileReader> reader = platform::RegularFileReader::open(file);
  if (!reader) return false;
  const uint64_t size = reader->identity().size;
  if (size > kStateMaxBytes) return false;
  uint64_t at = 0;
  if (size == bytes.size() + kBom.size()) {
    Result<std::string> head = reader->read_at(0, kBom.size());
    if (!head || *head != kBom) return false;
    at = kBom.size();
  } else if (size != bytes.size() || bytes.substr(0, kBom.size()) == kBom) {
    return false;  // a leading mark in the file would be dropped from what it holds
  }
  size_t done = 0;
  for (;;) {
    Result<std::string> piece = reader->read_at(at, kComparePieceBytes);
    if (!piece) return false;
    if (piece->empty()) return done == bytes.size();
    if (bytes.substr(done, piece->size()) != *piece) return false;
    done += piece->size();
    at += piece->size();
  }
}

// The change events `now` counted, taken into the inputs of the kept reply.
void take_changes(ReplyInputs& kept, const ReplyInputs& now) {
  kept.sessions_changes = now.sessions_changes;
  kept.sessions_noted = now.sessions_noted;
  kept.sessions_noted_at = now.sessions_noted_at;
}

}  // namespace

struct LiveReplyCache::Kept : ReplySource {
  std::shared_ptr<const LiveReply> reply;
  // The status the reply was made from without its state, when the state's
  // text is the one read from state.json: made again when only its time moved.
  std::optional<SessionStatus> rest;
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

ReplyInputs LiveReplyCache::probe(const fs::path& root) const {
  ReplyInputs in = probe_reply_inputs(root, m_art_changes->load());
  const fs::path art = card_art_folder(root);
  in.art_watched = m_art_watcher && m_art_watched && *m_art_watched == art &&
                   m_art_watcher->watching(art);
  return in;
}

bool LiveReplyCache::reread_same_state(const ReplyInputs& now, std::chrono::steady_clock::time_point started) {
  Kept& kept = *m_kept;
  const FileStamp stamp = file_stamp(*kept.state_file);
  if (stamp.kind != FileStamp::Kind::file) return false;
  // The kept state's bytes were found to be UTF-8 when they were read: the
  // same bytes need no check again, and other bytes are read whole. They are
  // compared piece by piece as they are read, so that settling a change
  // already read, or finding one, holds no second copy of a large file.
  const LiveReply& was = *kept.reply;
  if (!was.state_text || !file_holds(*kept.state_file, *was.state_text)) return false;
  ++m_state_compares;
  kept.read_at = started;
  if (stamp == kept.state) {
    // Only the change events moved: the kept reply stands as it is.
    take_changes(kept.inputs, now);
    if (file_stamp(*kept.state_file) != stamp) kept.valid_until_ms = 0;
    return true;
  }
  ++m_state_rereads;

  SessionStatus status = *kept.rest;
  status.state_modified_ms =
      unix_ms(fs::file_time_type(fs::file_time_type::duration(stamp.modified)));
  status.state_size = stamp.size;
  // A loading match counts only while it is newer than the state.
  if (status.pending && !pending_accepted(*status.pending, status.state_modified_ms, now_unix_ms())) {
    status.pending.reset();
  }
  kept.rest->state_modified_ms = status.state_modified_ms;
  kept.rest->state_size = status.state_size;
  kept.rest->pending = status.pending;
  kept.for_flags.state_modified_ms = status.state_modified_ms;
  kept.for_flags.pending = status.pending;
  kept.flags.reset();
  status.state = Json::object();  // the text given below is the state
  status.state_tree = was.tree;
  // The same bytes, shared with the reply before: the same digest.
  kept.reply = make_live_reply(status, was.state_text, was.state_digest, &was);
  kept.state = stamp;
  take_changes(kept.inputs, now);
  // Rewritten while it was read: keep the reply for this call only.
  if (file_stamp(*kept.state_file) != stamp) kept.valid_until_ms = 0;
  return true;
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
    return make_live_reply(session_status_error(fs::path(), kNoSessionsFolderText));
  }

  // Stamps first, then the read: a file that moves while it is read leaves
  // stamps that differ from the next call's, which then reads again. What
  // is read from here on was in the files at least since `started`.
  const auto started = std::chrono::steady_clock::now();
  const ReplyInputs now = probe(*root);
  const Moved moved = m_kept && m_kept->reply
                          ? what_moved(*m_kept, now, now_unix_ms(), m_kept->rest.has_value())
                          : Moved::more;
  if (moved == Moved::events_read) take_changes(m_kept->inputs, now);
  if (moved == Moved::more || (moved == Moved::state_file && !reread_same_state(now, started))) {
    watch_art(card_art_folder(*root));
    ReplyInputs inputs = probe(*root);
    ++m_reads;
    // The art signature of the reply before, while the art folder has been
    // watched since and nothing in it moved.
    const bool art_known = m_kept && m_kept->reply && inputs.root == m_kept->inputs.root &&
                           inputs.art_folder == m_kept->inputs.art_folder && inputs.art_watched &&
                           m_kept->inputs.art_watched &&
                           inputs.art_changes == m_kept->inputs.art_changes;
    SessionStatus status = services.read_status(*root, art_known ? &m_kept->art : nullptr);
    auto kept = std::make_unique<Kept>();
    kept->read_at = started;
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
    // The text read is the reply's own from here, shared, not copied; it
    // goes back to be read into once no reply holds it.
    const bool state_read = status.state && !status.state_text.empty();
    std::shared_ptr<const std::string> state_text;
    if (state_read) state_text = share_state_text(std::move(status.state_text));
    kept->reply = make_live_reply(status, std::move(state_text), std::nullopt,
                                  m_kept ? m_kept->reply.get() : nullptr);
    if (state_read && !status.error) {
      kept->rest = SessionStatus{status.sessions_root, status.session, status.session_source,
                                 status.session_dir, status.state_path, status.state_modified_ms,
                                 status.state_size, std::nullopt, {}, nullptr, status.pending, status.art,
                                 status.hide_opponent, status.error};
    }
    kept->for_flags = flags_status(status);
    kept->inputs = std::move(inputs);
    m_kept = std::move(kept);
  }

  const LiveFlags flags = live_flags(*root, services.game_start_ms());
  state.live_flags.set(StoredLiveFlags{flags.live, static_cast<uint8_t>(flags.screen)});
  return m_kept->reply;
}

}  // namespace qm
