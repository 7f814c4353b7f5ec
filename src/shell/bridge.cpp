#include "shell/bridge.h"

#include <sodium.h>

#include <atomic>

#include "common/json_string.h"
#include "common/log.h"
#include "common/text.h"

namespace qm::shell {

bool PermissionSet::allows_function(std::string_view function, std::string_view label) const {
  return labels.count(label) > 0 && functions.count(function) > 0;
}

bool PermissionSet::allows_url(std::string_view url) const {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (const std::string& allowed : url_schemes) {
    if (iequals_ascii(scheme, allowed)) return true;
  }
  return false;
}

Result<PageCall> parse_page_call(std::string_view text, std::optional<uint64_t>* id_out) {
  auto malformed = [](const std::string& detail) {
    return make_error("The command message is malformed: " + detail + ".");
  };
  Result<Json> parsed = parse_json_strict(text);
  if (!parsed) return malformed(parsed.message());
  const Json& message = *parsed;
  if (!message.is_object()) return malformed("it is not a JSON object");
  PageCall call;
  auto id = message.find("id");
  if (id == message.end() || !json_u64(*id)) return malformed("it has no call id");
  call.id = *json_u64(*id);
  if (id_out) *id_out = call.id;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return malformed("it names no command");
  call.name = cmd->get<std::string>();
  auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    call.args = Json::object();
  } else if (!args->is_object()) {
    return malformed("its arguments are not a JSON object");
  } else {
    call.args = *args;
  }
  auto have = message.find("have");
  if (have != message.end() && have->is_string()) call.have = have->get<std::string>();
  return call;
}

namespace {

// The start of every reply message, up to and including the "ok" member.
std::string reply_head(uint64_t id, bool ok) {
  std::string out = R"({"kind":"reply","id":)";
  out += std::to_string(id);
  out += ok ? R"(,"ok":true)" : R"(,"ok":false)";
  return out;
}

}  // namespace

std::string reply_signature(std::string_view value_json) {
  // A 64-bit hash of the text (the first eight bytes of its BLAKE2b digest),
  // with its length: the page compares it with the signature it holds, it is
  // no protection against a forger.
  static const bool ready = sodium_init() >= 0;
  unsigned char digest[crypto_generichash_BYTES_MIN];
  if (!ready ||
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(value_json.data()),
                         value_json.size(), nullptr, 0) != 0) {
    // Never seen: a signature that matches none before it, so that every
    // page takes the value.
    static std::atomic<uint64_t> unmatched{0};
    return "u" + std::to_string(unmatched.fetch_add(1)) + "-" + std::to_string(value_json.size());
  }
  uint64_t hash = 0;
  for (int i = 0; i < 8; ++i) hash = (hash << 8) | digest[i];
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return out + "-" + std::to_string(value_json.size());
}

std::string value_reply_message(uint64_t id, std::string_view value_json,
                                const std::optional<std::string>& have, std::string_view signature) {
  std::string out = reply_head(id, true);
  if (have) {
    const std::string sig = signature.empty() ? reply_signature(value_json) : std::string(signature);
    if (sig == *have) return out + R"(,"same":true})";
    out += R"(,"sig":)";
    out += to_compact(Json(sig));
  }
  out.reserve(out.size() + value_json.size() + 10);
  out += R"(,"value":)";
  out += value_json;
  out += '}';
  return out;
}

std::string reply_message(uint64_t id, const Reply& reply) {
  if (reply.has_value()) return value_reply_message(id, to_compact(reply.value()));
  return reply_head(id, false) + R"(,"error":)" + to_compact(Json(reply.message())) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  OrderedJson message;
  message["kind"] = "event";
  message["event"] = std::string(event);
  Result<Json> payload = parse_json_strict(payload_json);
  message["payload"] = payload ? to_ordered(*payload) : OrderedJson(nullptr);
  return to_compact(message);
}

std::string js_string_literal(std::string_view text) {
  // JSON's escapes and the script-safe ones. Bytes that are not UTF-8 become
  // U+FFFD first.
  if (!is_valid_utf8(text)) return js_string_literal(to_utf8_lossy(text));
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  append_json_string(out, text, JsonStringForm::script);
  return out;
}

// ---------------------------------------------------------------- events

void EventListeners::listen(std::string_view window, std::string_view event) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.emplace(std::string(window), std::string(event));
}

void EventListeners::unlisten(std::string_view window, std::string_view event) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.erase(std::pair<std::string, std::string>(window, event));
}

bool EventListeners::listens(std::string_view window, std::string_view event) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.count(std::pair<std::string, std::string>(window, event)) > 0;
}

EventListeners& page_event_listeners() {
  static EventListeners listeners;
  return listeners;
}

namespace {

constexpr std::string_view kListen = "shell:event.listen";
constexpr std::string_view kUnlisten = "shell:event.unlisten";

// The page's listen and unlisten calls, answered here: they grant nothing a
// page of the program's own origin could not have before.
void handle_listen_call(const PageCall& call, const Caller& caller, const Responder& responder) {
  if (!caller.own_origin) {
    responder.reject("The shell function " + call.name.substr(kShellFunctionPrefix.size()) +
                     " is not allowed.");
    return;
  }
  const CommandArgs args(call.name, call.args);
  auto event = args.text("event");
  if (!event) {
    responder.answer(event.error());
    return;
  }
  if (call.name == kListen) {
    page_event_listeners().listen(caller.window, *event);
  } else {
    page_event_listeners().unlisten(caller.window, *event);
  }
  responder.reply(OrderedJson(nullptr));
}

}  // namespace

void handle_page_message(std::string_view text, const Caller& caller, const CommandTable& commands,
                         const CommandTable& shell_functions, const PermissionSet& permissions,
                         const std::function<void(std::string)>& send) {
  std::optional<uint64_t> id;
  Result<PageCall> call = parse_page_call(text, &id);
  if (!call) {
    if (id) {
      send(reply_message(*id, Reply(call.error())));
    } else {
      log_line("bridge", "dropped a message without a call id from window " + caller.window);
    }
    return;
  }
  const uint64_t call_id = *call->id;
  const std::optional<std::string> have = call->have;
  Responder responder(
      [send, call_id, have](Reply reply) {
        if (reply.has_value()) {
          send(value_reply_message(call_id, to_compact(reply.value()), have));
        } else {
          send(reply_message(call_id, reply));
        }
      },
      [send, call_id, have](std::string value_json) {
        send(value_reply_message(call_id, value_json, have));
      },
      [send, call_id, have](std::shared_ptr<const std::string> value_json, std::string signature) {
        send(value_reply_message(call_id, *value_json, have, signature));
      });
  const std::string& name = call->name;
  const CommandContext context{caller.window};

  if (name == kListen || name == kUnlisten) {
    handle_listen_call(*call, caller, responder);
    return;
  }

  if (name.compare(0, kShellFunctionPrefix.size(), kShellFunctionPrefix) == 0) {
    const std::string function = name.substr(kShellFunctionPrefix.size());
    if (!caller.own_origin || !permissions.allows_function(function, caller.window) ||
        !shell_functions.contains(name)) {
      responder.reject("The shell function " + function + " is not allowed.");
      return;
    }
    (void)shell_functions.dispatch(name, call->args, context, responder);
    return;
  }
  if (!caller.own_origin) {
    responder.reject("Command " + name + " is not allowed from this page.");
    return;
  }
  if (!commands.dispatch(name, call->args, context, responder)) {
    responder.reject(command_not_found_text(name));
  }
}

}  // namespace qm::shell
