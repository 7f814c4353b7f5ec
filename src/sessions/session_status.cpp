#include "sessions/session_status.h"

#include <system_error>

#include "common/file_time.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/file_times.h"
#include "platform/safe_files.h"
#include "sessions/state_text.h"
#include "sessions/tracking_prefs.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

constexpr std::string_view kNoSession =
    "No session yet. Start a match in the game and this window follows it.";
constexpr std::string_view kNoState =
    "The session folder exists but has no state.json yet. The plugin writes it as the match "
    "starts.";

// Decodes the next scalar value of valid UTF-8 text.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 < 0xE0) {
    const char32_t c = ((b0 & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    const char32_t c = ((b0 & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    i += 3;
    return c;
  }
  const char32_t c = ((b0 & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) |
                     ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
  i += 4;
  return c;
}

// A regular file as UTF-8 text, up to `max_bytes`; a pipe or a device is
// refused rather than waited for.
Result<std::string> read_text(const fs::path& path, size_t max_bytes) {
  auto bytes = platform::read_regular_file(path, max_bytes);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return make_error("stream did not contain valid UTF-8");
  return bytes;
}

struct Candidate {
  fs::path path;     // the raw name joined to the sessions folder
  std::string name;  // its display text
  fs::file_time_type::rep key = 0;
};

// The newest `session_` folder in the listing, the first listed on a tie.
std::optional<Candidate> newest_session_folder(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::optional<Candidate> best;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string raw = path_raw_text(entry.path().filename());
    if (raw.size() < 8 || raw.compare(0, 8, "session_") != 0) continue;
    std::error_code entry_ec;
    if (!fs::is_directory(fs::status(entry.path(), entry_ec))) continue;
    const auto time = platform::file_modified_time(entry.path());
    if (!time) continue;
    const auto key = time->time_since_epoch().count();
    if (!best || key > best->key) best = Candidate{entry.path(), to_utf8_lossy(raw), key};
  }
  return best;
}

std::optional<Json> read_pending(const fs::path& root, std::optional<uint64_t> state_modified_ms,
                                 uint64_t now_ms) {
  auto text = read_text(root / "pending.json", kSmallFileMaxBytes);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text, {.bom = Bom::strip_one});
  if (!parsed || !pending_accepted(*parsed, state_modified_ms, now_ms)) return std::nullopt;
  return std::move(*parsed);
}

// Steps that need the match folder: fills the state or the error.
void read_state(SessionStatus& status, const fs::path& state_file) {
  std::error_code ec;
  const fs::file_status st = fs::status(state_file, ec);
  if (ec || !fs::exists(st)) {
    status.error = std::string(kNoState);
    return;
  }
  const auto time = platform::file_modified_time(state_file);
  if (!time) {
    status.error = std::string(kNoState);
    return;
  }
  uint64_t size = 0;
  if (fs::is_regular_file(st)) {
    size = fs::file_size(state_file, ec);
    if (ec) {
      status.error = std::string(kNoState);
      return;
    }
  }
  status.state_modified_ms = unix_ms(*time);
  status.state_size = size;

  // The parse checks that the text is UTF-8 as it reads it: the check of
  // its own runs only for a text the parse did not take whole, to tell one
  // that is not UTF-8 from one that is not JSON. Read into the buffer of a
  // state no longer held (sessions/state_text.h).
  auto text = read_state_file(state_file, kStateMaxBytes);
  if (!text) {
    status.error = "state.json could not be read: " + text.message();
    return;
  }
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (std::string_view(*text).substr(0, kBom.size()) == kBom) text->erase(0, kBom.size());
  CheckedState checked = check_read_state_text(*text);
  if (!checked.tree && !is_valid_utf8(*text)) {
    status.error = "state.json could not be read: stream did not contain valid UTF-8";
    return;
  }
  if (checked.fault == CheckedState::Fault::not_json) {
    status.error = "state.json is not valid JSON (" + checked.message +
                   "). A replace can be retried; if this persists, redeploy the plugin.";
    return;
  }
  if (checked.fault == CheckedState::Fault::not_object) {
    status.error = "state.json is not a JSON object.";
    return;
  }
  status.state = Json::object();
  if (checked.ended) (*status.state)["ended"] = std::move(*checked.ended);
  status.state_text = std::move(*text);
  status.state_tree = std::move(checked.tree);
}

}  // namespace

Result<std::string> read_state_text(const fs::path& state_file) {
  auto text = read_text(state_file, kStateMaxBytes);
  if (!text) return text;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (std::string_view(*text).substr(0, kBom.size()) == kBom) text->erase(0, kBom.size());
  return text;
}

SessionStatus session_status_error(const fs::path& root, std::string text) {
  SessionStatus status;
  status.sessions_root = path_display(root);
  status.error = std::move(text);
  status.hide_opponent = true;
  return status;
}

std::optional<std::string> session_name_from_current(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view name = trim_unicode(text);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t i = 0;
  while (i < name.size()) {
    const char32_t c = next_scalar(name, i);
    if (c == U'/' || c == U'\\' || c == U':') return std::nullopt;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  return std::string(name);
}

bool pending_accepted(const Json& document, std::optional<uint64_t> state_modified_ms,
                      uint64_t now_ms) {
  if (!document.is_object()) return false;
  const auto state = document.find("state");
  if (state == document.end() || !state->is_string() || state->get_ref<const std::string&>() != "loading") {
    return false;
  }
  const auto at = document.find("atMs");
  if (at == document.end()) return false;
  const auto at_ms = json_u64(*at);
  if (!at_ms) return false;
  if (state_modified_ms && !(*at_ms > *state_modified_ms)) return false;
  const uint64_t age = *at_ms > now_ms ? 0 : now_ms - *at_ms;
  return age <= kPendingMaxAgeMs;
}

SessionStatus read_session_status(const fs::path& root) {
  return read_session_status(root, SessionReadInputs{now_unix_ms(), hide_opponent()});
}

SessionStatus read_session_status(const fs::path& root, const SessionReadInputs& inputs) {
  SessionStatus status;
  status.sessions_root = path_display(root);

  std::error_code ec;
  if (!fs::is_directory(fs::status(root, ec))) {
    status.error = "The sessions folder does not exist: " + path_display(root);
  } else {
    std::optional<fs::path> session_dir;
    if (auto text = read_text(root / "current", kSmallFileMaxBytes)) {
      if (auto name = session_name_from_current(*text)) {
        status.session = *name;
        status.session_source = SessionSource::current;
        session_dir = root / path_from_utf8(*name);
      }
    }
    if (!session_dir) {
      if (auto newest = newest_session_folder(root)) {
        status.session = newest->name;
        status.session_source = SessionSource::newest;
        session_dir = newest->path;
      }
    }
    if (!session_dir) {
      status = session_status_error(root, std::string(kNoSession));
    } else {
      const fs::path state_file = *session_dir / "state.json";
      status.session_dir = path_display(*session_dir);
      status.state_path = path_display(state_file);
      read_state(status, state_file);
    }
  }

  status.pending = read_pending(root, status.state_modified_ms, inputs.now_ms);
  status.art = inputs.art ? *inputs.art : card_art_signature(card_art_folder(root));
  status.hide_opponent = inputs.hide_opponent;
  return status;
}

OrderedJson session_status_ordered(const SessionStatus& status) {
  const auto text_or_null = [](const std::optional<std::string>& v) -> OrderedJson {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  const auto u64_or_null = [](const std::optional<uint64_t>& v) -> OrderedJson {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["sessionsRoot"] = status.sessions_root;
  out["session"] = text_or_null(status.session);
  if (status.session_source) {
    out["sessionSource"] = *status.session_source == SessionSource::current ? "current" : "newest";
  } else {
    out["sessionSource"] = nullptr;
  }
  out["sessionDir"] = text_or_null(status.session_dir);
  out["statePath"] = text_or_null(status.state_path);
  out["stateModifiedMs"] = u64_or_null(status.state_modified_ms);
  out["stateSize"] = u64_or_null(status.state_size);
  if (status.state && !status.state_text.empty()) {
    // The document as the strict reader builds it: members sorted, the last
    // of duplicate keys kept.
    Result<Json> whole = parse_json_strict(status.state_text);
    out["state"] = whole ? to_ordered(*whole) : OrderedJson(nullptr);
  } else {
    out["state"] = status.state ? to_ordered(*status.state) : OrderedJson(nullptr);
  }
  out["pending"] = status.pending ? to_ordered(*status.pending) : OrderedJson(nullptr);
  out["art"] = status.art ? art_info_json(*status.art) : OrderedJson(nullptr);
  out["hideOpponent"] = status.hide_opponent;
  out["error"] = text_or_null(status.error);
  return out;
}

std::string session_status_json(const SessionStatus& status) {
  return to_compact(session_status_ordered(status));
}

SessionReplyParts session_status_reply_parts(const SessionStatus& status) {
  // The members before "state" and those after it, each built as an object,
  // joined around the state text.
  OrderedJson all = session_status_ordered(SessionStatus{
      status.sessions_root, status.session, status.session_source, status.session_dir,
      status.state_path, status.state_modified_ms, status.state_size, std::nullopt, {}, nullptr,
      status.pending, status.art, status.hide_opponent, status.error});
  OrderedJson before = OrderedJson::object();
  OrderedJson after = OrderedJson::object();
  bool past_state = false;
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it.key() == "state") {
      past_state = true;
      continue;
    }
    (past_state ? after : before)[it.key()] = std::move(it.value());
  }
  SessionReplyParts parts;
  parts.head = to_compact(before);
  parts.head.pop_back();  // the closing brace
  parts.tail = to_compact(after);
  parts.tail.erase(0, 1);  // the opening brace
  return parts;
}

std::string_view session_status_state_text(const SessionStatus& status, std::string& built) {
  if (!status.state) return "null";
  if (!status.state_text.empty()) return status.state_text;
  built = to_compact(to_ordered(*status.state));
  return built;
}

std::string session_status_reply_text(const SessionStatus& status) {
  if (!status.state || status.state_text.empty()) return session_status_json(status);
  const SessionReplyParts parts = session_status_reply_parts(status);
  std::string out;
  out.reserve(parts.head.size() + status.state_text.size() + parts.tail.size() + 16);
  out += parts.head;
  out += R"(,"state":)";
  out += status.state_text;
  out += ',';
  out += parts.tail;
  return out;
}

}  // namespace qm
