#include "live/live_replies.h"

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

}  // namespace

std::shared_ptr<const LiveReply> make_live_reply(const SessionStatus& status,
                                                 const std::optional<std::string>& known_digest,
                                                 const LiveReply* before) {
  auto reply = std::make_shared<LiveReply>();
  SessionReplyParts parts = session_status_reply_parts(status);
  if (status.state) reply->state_digest = known_digest ? *known_digest : shell::reply_signature(parts.state);
  const std::string digest_member =
      reply->state_digest ? R"(,"stateDigest":")" + *reply->state_digest + "\"}" : R"(,"stateDigest":null})";
  // The tail without its closing brace.
  const std::string_view rest(parts.tail.data(), parts.tail.size() - 1);
  // A form's signature: the signature of its text with the state's text
  // stood in for by the state's digest, so that a large state is hashed once.
  const auto signature_of = [&](std::string_view after_state) {
    if (!reply->state_digest) return std::string();
    std::string stand_in = parts.head;
    stand_in += R"(,"state":)";
    stand_in += *reply->state_digest;
    stand_in += ',';
    stand_in += after_state;
    return shell::reply_signature(stand_in);
  };

  if (reply->state_digest) {
    reply->held_head.reserve(parts.head.size() + rest.size() + 1);
    reply->held_head += parts.head;
    reply->held_head += ',';
    reply->held_head += rest;
    reply->digest_member = digest_member;
    std::string& held = reply->held_text;
    held.reserve(reply->held_head.size() + digest_member.size() + 20);
    held += reply->held_head;
    held += R"(,"stateHeld":true)";
    held += digest_member;
    reply->tree = status.state_tree;
  }
  if (before) {
    // The state `before` held becomes the version before this one, unless it
    // is this one (or it held none): then the one it had kept before it.
    if (before->state_digest && before->tree && before->state_digest != reply->state_digest) {
      reply->previous_digest = before->state_digest;
      reply->previous_tree = before->tree;
    } else {
      reply->previous_digest = before->previous_digest;
      reply->previous_tree = before->previous_tree;
    }
  }

  std::string& text = reply->text;
  text.reserve(parts.head.size() + parts.state.size() + parts.tail.size() + 16);
  text += parts.head;
  text += R"(,"state":)";
  reply->state_offset = text.size();
  reply->state_length = parts.state.size();
  text += parts.state;
  parts.state = std::string();
  text += ',';
  text += parts.tail;

  std::string& digest = reply->digest_text;
  digest.reserve(text.size() + digest_member.size());
  digest.append(text, 0, text.size() - 1);
  digest += digest_member;

  if (reply->state_digest) {
    reply->signature = signature_of(parts.tail);
    reply->digest_signature = signature_of(std::string(rest) + digest_member);
  } else {
    reply->signature = shell::reply_signature(text);
    reply->digest_signature = shell::reply_signature(digest);
  }
  // To a caller that holds the state, both forms are the same reply.
  reply->held_signature = reply->digest_signature;
  return reply;
}

const std::string& LiveReply::delta_text() const {
  std::lock_guard<std::mutex> guard(m_delta_lock);
  if (!m_delta_made) {
    m_delta_made = true;
    if (tree && previous_tree && previous_digest && state_digest) {
      if (const auto steps = state_delta(*previous_tree, *tree)) {
        m_delta_text.reserve(held_head.size() + steps->size() + digest_member.size() + 40);
        m_delta_text += held_head;
        m_delta_text += R"(,"stateBase":)";
        m_delta_text += to_compact(Json(*previous_digest));
        m_delta_text += R"(,"stateDelta":)";
        m_delta_text += *steps;
        m_delta_text += digest_member;
      }
    }
  }
  return m_delta_text;
}

LiveReplyForm live_reply_form(const std::shared_ptr<const LiveReply>& reply,
                              const std::optional<std::string>& held_state) {
  if (!held_state) return {std::shared_ptr<const std::string>(reply, &reply->text), reply->signature};
  if (reply->state_digest && *held_state == *reply->state_digest) {
    return {std::shared_ptr<const std::string>(reply, &reply->held_text), reply->held_signature};
  }
  if (reply->previous_digest && *held_state == *reply->previous_digest) {
    const std::string& delta = reply->delta_text();
    if (!delta.empty()) {
      return {std::shared_ptr<const std::string>(reply, &delta), reply->digest_signature};
    }
  }
  return {std::shared_ptr<const std::string>(reply, &reply->digest_text), reply->digest_signature};
}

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

LiveReplyCache::Moved LiveReplyCache::what_moved(const Inputs& now, uint64_t now_ms) const {
  if (!m_kept || !m_kept->reply) return Moved::more;
  const Inputs& was = m_kept->inputs;
  if (now.root != was.root || now.root_folder != was.root_folder || now.current != was.current ||
      now.pending != was.pending || now.tracking != was.tracking || now.art_folder != was.art_folder) {
    return Moved::more;
  }
  if (now_ms > m_kept->valid_until_ms) return Moved::more;
  if (!m_kept->by_current && session_folders(now.root) != was.folders) return Moved::more;
  const bool state_moved = m_kept->state_file && file_stamp(*m_kept->state_file) != m_kept->state;
  // A rewrite of state.json is itself a change event of the sessions folder.
  if (!state_moved && now.sessions_changes != was.sessions_changes) return Moved::more;
  if (now.art_watched && was.art_watched) {
    if (now.art_changes != was.art_changes) return Moved::more;
  } else if (card_art_signature(card_art_folder(now.root)) != m_kept->art) {
    // The art folder is not watched: only its signature tells.
    return Moved::more;
  }
  if (!state_moved) return Moved::nothing;
  return m_kept->rest ? Moved::state_file : Moved::more;
}

bool LiveReplyCache::reread_same_state(const Inputs& now) {
  Kept& kept = *m_kept;
  const FileStamp stamp = file_stamp(*kept.state_file);
  if (stamp.kind != FileStamp::Kind::file) return false;
  Result<std::string> text = read_state_text(*kept.state_file);
  if (!text) return false;
  const LiveReply& was = *kept.reply;
  if (std::string_view(was.text).substr(was.state_offset, was.state_length) != *text) return false;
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
  status.state = Json::object();  // the text below is the state
  status.state_text = std::move(*text);
  status.state_tree = was.tree;
  // The same bytes: the same digest.
  kept.reply = make_live_reply(status, was.state_digest, &was);
  kept.state = stamp;
  kept.inputs.sessions_changes = now.sessions_changes;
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
  // stamps that differ from the next call's, which then reads again.
  const Inputs now = probe(*root);
  const Moved moved = what_moved(now, now_unix_ms());
  if (moved == Moved::more || (moved == Moved::state_file && !reread_same_state(now))) {
    watch_art(card_art_folder(*root));
    Inputs inputs = probe(*root);
    ++m_reads;
    // The art signature of the reply before, while the art folder has been
    // watched since and nothing in it moved.
    const bool art_known = m_kept && m_kept->reply && inputs.root == m_kept->inputs.root &&
                           inputs.art_folder == m_kept->inputs.art_folder && inputs.art_watched &&
                           m_kept->inputs.art_watched &&
                           inputs.art_changes == m_kept->inputs.art_changes;
    SessionStatus status = services.read_status(*root, art_known ? &m_kept->art : nullptr);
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
    kept->reply = make_live_reply(status, std::nullopt, m_kept ? m_kept->reply.get() : nullptr);
    if (status.state && !status.state_text.empty() && !status.error) {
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

// ---------------------------------------------------------------- worker

ReadLiveWorker::ReadLiveWorker(Read read, std::function<void()> release_memory)
    : m_read(std::move(read)), m_release_memory(std::move(release_memory)) {}

void ReadLiveWorker::ask(shell::Responder responder, std::optional<std::string> held_state) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.push_back(Waiting{std::move(responder), std::move(held_state)});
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
    std::vector<Waiting> batch;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [&] { return !m_waiting.empty(); });
      batch.swap(m_waiting);
    }
    try {
      const std::shared_ptr<const LiveReply> reply = m_read();
      for (const Waiting& waiting : batch) {
        LiveReplyForm form = live_reply_form(reply, waiting.held_state);
        waiting.responder.answer_signed(std::move(form.text), std::move(form.signature));
      }
      const size_t bytes = reply->text.size();
      if (m_largest_bytes >= kLargeReplyBytes && bytes < m_largest_bytes / 2) {
        if (m_release_memory) m_release_memory();
        m_largest_bytes = bytes;
      } else {
        m_largest_bytes = std::max(m_largest_bytes, bytes);
      }
    } catch (const std::exception& e) {
      for (const Waiting& waiting : batch) waiting.responder.reject(e.what());
    }
  }
}

}  // namespace qm
