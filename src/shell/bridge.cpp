#include "shell/bridge.h"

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
  return call;
}

std::string reply_message(uint64_t id, const Reply& reply) {
  OrderedJson message;
  message["kind"] = "reply";
  message["id"] = id;
  message["ok"] = reply.has_value();
  if (reply.has_value()) {
    message["value"] = reply.value();
  } else {
    message["error"] = reply.message();
  }
  return to_compact(message);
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
  // Compact JSON text is ASCII-safe for JSON but may hold U+2028 and U+2029,
  // which older script engines take as line ends inside a literal.
  std::string literal = to_compact(Json(to_utf8_lossy(text)));
  std::string out;
  out.reserve(literal.size());
  for (size_t i = 0; i < literal.size(); ++i) {
    if (i + 2 < literal.size() && static_cast<unsigned char>(literal[i]) == 0xE2 &&
        static_cast<unsigned char>(literal[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(literal[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(literal[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(literal[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (literal[i] == '<') {
      out += "\\u003c";  // keeps "</script>" out of any page text built from it
    } else {
      out += literal[i];
    }
  }
  return out;
}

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
  Responder responder([send, call_id](Reply reply) { send(reply_message(call_id, reply)); });
  const std::string& name = call->name;
  const CommandContext context{caller.window};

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
