#pragma once
// The wire protocol between a page and the host, independent of the web view.
//
// Page to host, one text message per call:
//   {"id": 7, "cmd": "read_live", "args": {...}}
// Host to page, one text message per answer or event, handed to the page as
// text that the page parses (as data, never quoted into script to run):
//   {"kind":"reply","id":7,"ok":true,"value":...}
//   {"kind":"reply","id":7,"ok":false,"error":"sentence"}
//   {"kind":"event","event":"sessions-changed","payload":null}
//
// A call may carry "have": the signature of the reply the page already holds
// for it ("" for none). Its successful reply then carries its own signature,
//   {"kind":"reply","id":7,"ok":true,"sig":"...","value":...}
// or, when the value is the one the page holds, only
//   {"kind":"reply","id":7,"ok":true,"same":true}
// so that an unchanged reply is neither sent again nor parsed again.
//
// Events reach only the windows whose pages listen to them: the page's first
// listener of an event calls "shell:event.listen" with {"event": name}, and
// "shell:event.unlisten" when its last listener is gone. Any page of the
// program's own origin may make these two calls.
//
// Names beginning with "shell:" are the shell's own page-side functions
// ("shell:window.hide"); every other name is one of the program's commands.
// Program commands answer only pages on the program's own origin. A shell
// function also needs a grant of the permission set for the calling window.
//
// Every call that carries a usable id is answered exactly once: malformed
// arguments, unknown names and refused callers included.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "shell/command_table.h"

namespace qm::shell {

inline constexpr std::string_view kShellFunctionPrefix = "shell:";

// Which shell functions the pages may call, from which windows.
struct PermissionSet {
  std::set<std::string, std::less<>> labels;     // the windows the set applies to
  std::set<std::string, std::less<>> functions;  // granted, without the "shell:" prefix
  std::vector<std::string> url_schemes;          // the URL opener's scope, e.g. "https"

  bool allows_function(std::string_view function, std::string_view label) const;
  // Whether the URL opener may open `url`: its scheme (before the first ':')
  // is one of `url_schemes`, compared without regard to ASCII case.
  bool allows_url(std::string_view url) const;
};

// Who is calling: whether the calling view shows a page of the program's own
// origin, and the label of its window.
struct Caller {
  bool own_origin = false;
  std::string window;
};

struct PageCall {
  std::optional<uint64_t> id;  // present whenever the message carried a usable id
  std::string name;
  Json args;
  std::optional<std::string> have;  // signature of the reply the page holds
};

// Reads one page message. A message that is not a JSON object with a
// non-negative integer `id`, a string `cmd` and (if present) an object `args`
// gives the error "The command message is malformed: {detail}."; the id is
// still reported when it could be read, so the call can be answered.
Result<PageCall> parse_page_call(std::string_view text, std::optional<uint64_t>* id_out = nullptr);

std::string reply_message(uint64_t id, const Reply& reply);
// The message of a successful reply whose value is the compact JSON text
// `value_json`: signed when `have` is given, and the short "same" form when
// `have` is its signature.
// `signature`, when not empty, is the text's signature already worked out.
std::string value_reply_message(uint64_t id, std::string_view value_json,
                                const std::optional<std::string>& have = std::nullopt,
                                std::string_view signature = {});
// The signature of a reply value's JSON text.
std::string reply_signature(std::string_view value_json);
// `payload_json` is JSON text; text that does not parse is sent as null.
std::string event_message(std::string_view event, std::string_view payload_json);

// `text` as a JavaScript string literal ("..." with every character that could
// end the literal or the line escaped).
std::string js_string_literal(std::string_view text);

// Which windows' pages listen to which events. One table serves the process:
// the bridge fills it from the pages' listen calls, the shell asks it before
// it hands an event to a window.
class EventListeners {
 public:
  void listen(std::string_view window, std::string_view event);
  void unlisten(std::string_view window, std::string_view event);
  bool listens(std::string_view window, std::string_view event) const;

 private:
  mutable std::mutex m_lock;
  std::set<std::pair<std::string, std::string>, std::less<>> m_entries;
};

EventListeners& page_event_listeners();

// Handles one page message: reads it, checks the caller, dispatches it into
// `commands` or `shell_functions`, and hands each answer message (possibly
// later, from another thread, for asynchronous commands) to `send`.
void handle_page_message(std::string_view text, const Caller& caller, const CommandTable& commands,
                         const CommandTable& shell_functions, const PermissionSet& permissions,
                         const std::function<void(std::string)>& send);

}  // namespace qm::shell
