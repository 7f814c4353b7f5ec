#include "shell/command_table.h"

#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/worker.h"

namespace qm::shell {
namespace {

// How the reader names a value it did not expect: "integer `5`",
// "string \"on\"", "sequence".
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + to_compact(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_value(value) + ", expected " + std::string(expected);
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// ---------------------------------------------------------------- arguments

CommandArgs::CommandArgs(std::string command, Json args)
    : m_command(std::move(command)), m_args(std::move(args)) {}

const Json* CommandArgs::find(std::string_view key) const {
  if (!m_args.is_object()) return nullptr;
  auto it = m_args.find(key);
  return it == m_args.end() ? nullptr : &*it;
}

Error CommandArgs::invalid(std::string_view key, const std::string& reason) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + m_command +
                    "`: " + reason);
}

Error CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + m_command + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return invalid(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<bool> CommandArgs::flag(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return invalid(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

Result<double> CommandArgs::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_number()) return invalid(key, invalid_type(*v, "f64"));
  return v->get<double>();
}

Result<int32_t> CommandArgs::i32(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_number_integer()) return invalid(key, invalid_type(*v, "i32"));
  if (auto n = json_i32(*v)) return *n;
  return invalid(key, invalid_value(*v, "i32"));
}

Result<std::optional<uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<uint32_t>();
  if (!v->is_number_integer()) return invalid(key, invalid_type(*v, "u32"));
  if (auto n = json_u32(*v)) return std::optional<uint32_t>(*n);
  return invalid(key, invalid_value(*v, "u32"));
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return invalid(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) return invalid(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// ---------------------------------------------------------------- responder

struct Responder::State {
  std::mutex lock;
  Deliver deliver;
  DeliverText deliver_text;
  DeliverSigned deliver_signed;
  bool answered = false;

  ~State() {
    if (!answered && deliver) deliver(Reply(make_error("The command ended without an answer.")));
  }
};

Responder::Responder(Deliver deliver, DeliverText deliver_text, DeliverSigned deliver_signed)
    : m_state(std::make_shared<State>()) {
  m_state->deliver = std::move(deliver);
  m_state->deliver_text = std::move(deliver_text);
  m_state->deliver_signed = std::move(deliver_signed);
}

void Responder::answer_signed(std::shared_ptr<const std::string> value_json,
                              std::string signature) const {
  if (!m_state || !value_json) return;
  DeliverSigned deliver_signed;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->answered) return;
    deliver_signed = m_state->deliver_signed;
    if (deliver_signed) {
      m_state->answered = true;
      m_state->deliver = nullptr;
      m_state->deliver_text = nullptr;
      m_state->deliver_signed = nullptr;
    }
  }
  if (deliver_signed) {
    deliver_signed(std::move(value_json), std::move(signature));
    return;
  }
  answer_text(*value_json);
}

void Responder::answer_text(std::string value_json) const {
  if (!m_state) return;
  Deliver deliver;
  DeliverText deliver_text;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->answered) return;
    m_state->answered = true;
    deliver = std::move(m_state->deliver);
    deliver_text = std::move(m_state->deliver_text);
  }
  if (deliver_text) {
    deliver_text(std::move(value_json));
    return;
  }
  if (!deliver) return;
  // Parsed keeping the members in the order the text has them.
  OrderedJson parsed = OrderedJson::parse(value_json, nullptr, false);
  if (parsed.is_discarded()) {
    deliver(Reply(make_error("The command's reply is not valid JSON.")));
    return;
  }
  deliver(Reply(std::move(parsed)));
}

void Responder::answer(Reply reply) const {
  if (!m_state) return;
  Deliver deliver;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->answered) return;
    m_state->answered = true;
    deliver = std::move(m_state->deliver);
  }
  if (deliver) deliver(std::move(reply));
}

bool Responder::answered() const {
  if (!m_state) return false;
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->answered;
}

// ---------------------------------------------------------------- table

void CommandTable::add(std::string name, Handler handler) {
  if (m_entries.count(name)) throw std::logic_error("command registered twice: " + name);
  m_entries.emplace(std::move(name), Entry{std::move(handler), {}});
}

void CommandTable::add_async(std::string name, AsyncHandler handler) {
  if (m_entries.count(name)) throw std::logic_error("command registered twice: " + name);
  m_entries.emplace(std::move(name), Entry{{}, std::move(handler)});
}

namespace {

// One command's calls, answered one after another on a worker of the
// command's own: its thread starts with the first call and lives as long as
// the table. Calls not yet begun when the table goes are dropped, and so
// rejected as ended without an answer.
class CommandWorker {
 public:
  CommandWorker(std::string name, Handler handler)
      : m_name(std::move(name)), m_handler(std::move(handler)), m_worker("qm-cmd-" + m_name) {}

  void ask(const CommandArgs& args, const CommandContext& context, const Responder& responder) {
    const Status queued = m_worker.post([this, args, context, responder] {
      try {
        responder.answer(m_handler(args, context));
      } catch (const std::exception& e) {
        responder.reject(e.what());
      } catch (...) {
        responder.reject("The command " + m_name + " failed.");
      }
    });
    if (!queued) responder.reject("The command " + m_name + " could not be started: " + queued.message());
  }

 private:
  const std::string m_name;
  const Handler m_handler;
  platform::Worker m_worker;  // last: joined before the handler goes
};

}  // namespace

void CommandTable::add_on_worker(std::string name, Handler handler) {
  auto worker = std::make_shared<CommandWorker>(name, std::move(handler));
  add_async(std::move(name), [worker](const CommandArgs& args, const CommandContext& context,
                                      Responder responder) {
    worker->ask(args, context, responder);
  });
}

bool CommandTable::contains(std::string_view name) const {
  return m_entries.find(name) != m_entries.end();
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : m_entries) out.push_back(name);
  return out;
}

bool CommandTable::dispatch(const std::string& name, const Json& args,
                            const CommandContext& context, const Responder& responder) const {
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return false;
  const CommandArgs reader(name, args);
  try {
    if (it->second.async) {
      it->second.async(reader, context, responder);
    } else {
      responder.answer(it->second.sync(reader, context));
    }
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("The command " + name + " failed.");
  }
  return true;
}

}  // namespace qm::shell
