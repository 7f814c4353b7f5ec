#pragma once
// The session status: which match folder is current, its `state.json` passed
// through unchanged, a `pending.json` while a match is loading, the card-art
// signature, the opponent-hiding preference, or one sentence for the user in
// `error`. `read_live` returns its JSON form to the pages on every refresh.
//
// Reading only: nothing is written under the sessions folder and nothing is
// kept between calls. Safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "carddb/card_art.h"
#include "common/json_reader.h"
#include "sessions/state_document.h"

namespace qm {

enum class SessionSource { current, newest };

struct SessionStatus {
  std::string sessions_root;                  // display text of the folder read
  std::optional<std::string> session;         // name of the match folder
  std::optional<SessionSource> session_source;
  std::optional<std::string> session_dir;     // display text
  std::optional<std::string> state_path;      // display text
  std::optional<uint64_t> state_modified_ms;  // Unix milliseconds
  std::optional<uint64_t> state_size;         // bytes
  // What the host reads of the parsed object: its `ended` member, when it
  // has one. The document itself is `state_text`.
  std::optional<Json> state;
  std::string state_text;                     // its checked text, as read (no BOM)
  std::shared_ptr<const StateTree> state_tree;  // the parsed document, when kept
  std::optional<Json> pending;                // an accepted pending.json
  std::optional<ArtInfo> art;
  bool hide_opponent = true;
  std::optional<std::string> error;
};

// The status for a folder that gives no match: `sessionsRoot` from the path,
// `error` the text, `hideOpponent` true and every other member null.
SessionStatus session_status_error(const std::filesystem::path& root, std::string text);

// What a read takes from outside the sessions folder.
struct SessionReadInputs {
  uint64_t now_ms = 0;         // the system clock, Unix milliseconds
  bool hide_opponent = true;   // the opponent-hiding preference
  // The card-art signature when the caller already knows it (it watches the
  // folder): listing thousands of pictures again is most of a read's cost.
  // Null: worked out.
  const std::optional<ArtInfo>* art = nullptr;
};

// The largest state.json that is read: a bigger one gives the error
// "state.json could not be read: The file is larger than 8388608 bytes." and
// no document, so one refresh costs a bounded amount of time and memory.
// `current` and `pending.json` are read up to 65536 bytes.
inline constexpr size_t kStateMaxBytes = 8 * 1024 * 1024;
inline constexpr size_t kSmallFileMaxBytes = 64 * 1024;

// The text of a state.json as a read takes it into `state_text`: a regular
// file, UTF-8, up to kStateMaxBytes, one leading byte-order mark removed.
// Its faults are those of "state.json could not be read".
Result<std::string> read_state_text(const std::filesystem::path& state_file);

// Never fails: every fault ends in `error` or in a null member.
SessionStatus read_session_status(const std::filesystem::path& root);
SessionStatus read_session_status(const std::filesystem::path& root,
                                  const SessionReadInputs& inputs);

// The name that a `current` file's text gives: trimmed of Unicode white
// space, and only when it is one plain folder name (not empty, not "." or
// "..", no `/`, `\`, `:`, NUL or other control character). A byte-order mark
// is not white space and stays in the name.
std::optional<std::string> session_name_from_current(std::string_view text);

// Whether a parsed pending.json counts: an object whose `state` is "loading"
// and whose `atMs` is an unsigned integer later than `stateModifiedMs` (when
// known) and at most 120000 ms before now (a future time is fresh).
bool pending_accepted(const Json& document, std::optional<uint64_t> state_modified_ms,
                      uint64_t now_ms);

inline constexpr uint64_t kPendingMaxAgeMs = 120000;

// The reply form: all twelve keys, always in the same order.
OrderedJson session_status_ordered(const SessionStatus& status);
// The same as compact text.
std::string session_status_json(const SessionStatus& status);
// The reply text as `read_live` sends it: the same members, with the checked
// state.json text put in as it was read rather than built again (so its
// members keep the plugin's order and spacing; it parses to the same value).
std::string session_status_reply_text(const SessionStatus& status);

// The reply text around its state, so that it can be sent with or without
// it: `head` is the object up to and with `stateSize` (no closing brace), and
// `tail` the members after `state` with the closing brace (no opening brace).
// head + `,"state":` + the state's text + `,` + tail is the reply text.
struct SessionReplyParts {
  std::string head;
  std::string tail;
};
SessionReplyParts session_status_reply_parts(const SessionStatus& status);
// The JSON text of the `state` member's value: the text as it was read when
// there is one (no copy), else its compact form built into `built`, "null"
// for none.
std::string_view session_status_state_text(const SessionStatus& status, std::string& built);

}  // namespace qm
