#pragma once
// The table of named commands that the pages call, and its dispatch.
//
// A page call is a command name, one JSON object of arguments and the label of
// the calling window. `CommandTable::dispatch` looks the name up exactly
// (case-sensitive, whole name) and, for a known name, answers the call once
// through its `Responder`: a reply (the handler's JSON value) or a rejection
// (one sentence). An unknown name is not handled: `dispatch` returns false and
// the bridge answers "Command {name} not found" itself.
//
// Each feature registers its commands once, before the event loop starts:
//
//   void register_overlay_commands(shell::CommandTable& table, AppHandle app) {
//     table.add("set_overlay_mode", [app](const shell::CommandArgs& args,
//                                         const shell::CommandContext&) -> shell::Reply {
//       auto side = args.text("side");
//       if (!side) return side.error();
//       auto mode = args.text("mode");
//       if (!mode) return mode.error();
//       ...
//       return OrderedJson(nullptr);
//     });
//   }
//
// Read the arguments in the order the command lists them and return the first
// failure unchanged: its sentence is the page's rejection text
// ("invalid args `side` for command `set_overlay_mode`: ..."). Keys a command
// does not read are ignored. A handler that has no result returns
// `OrderedJson(nullptr)`, which the page receives as null.
//
// Threads: the table is filled before the loop runs and only read afterwards.
// Handlers run on the main thread. An asynchronous handler (`add_async`) may
// keep its `Responder` and answer later from any thread; the bridge carries the
// answer back to the main thread. A handler that reads files or asks the
// system (the game folder, Steam's files, the card data, the registry) is
// registered with `add_on_worker`: it is written as a plain handler, and runs
// on a worker thread of its command's own, so that a slow disk or a network
// folder never holds up the windows.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace qm::shell {

// A command's answer: the reply value, or the rejection sentence.
using Reply = Result<OrderedJson>;

// Typed reading of one call's argument object. Every reader returns the
// value or the rejection sentence
// "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
 public:
  CommandArgs(std::string command, Json args);

  const std::string& command() const { return m_command; }
  const Json& raw() const { return m_args; }

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // `true` or `false`.
  Result<bool> flag(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  Result<double> number(std::string_view key) const;
  // An integer from -2147483648 to 2147483647.
  Result<int32_t> i32(std::string_view key) const;
  // Absent or null (no value), or an integer from 0 to 4294967295.
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  // An array of strings (an empty array too).
  Result<std::vector<std::string>> texts(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, const std::string& reason) const;

  std::string m_command;
  Json m_args;
};

// What a handler knows about the call besides its arguments.
struct CommandContext {
  std::string window;  // label of the calling window
};

// The one-shot answer of a call. The first `reply`/`reject`/`answer` is
// delivered; later ones are ignored. A call whose every copy of the responder
// is dropped unanswered is rejected with "The command ended without an answer."
// so that the page never waits forever. Copies may cross threads.
class Responder {
 public:
  using Deliver = std::function<void(Reply)>;
  // Takes a successful reply given as its compact JSON text.
  using DeliverText = std::function<void(std::string)>;
  // Takes a successful reply given as shared compact JSON text with its
  // signature: one that differs whenever the text differs, such as
  // `reply_signature` of the text.
  using DeliverSigned = std::function<void(std::shared_ptr<const std::string>, std::string)>;

  Responder() = default;
  explicit Responder(Deliver deliver, DeliverText deliver_text = {},
                     DeliverSigned deliver_signed = {});

  void answer(Reply reply) const;
  // A successful reply whose value is already compact JSON text (a command
  // that builds its reply text itself, so it is not built twice). Without a
  // text path the text is parsed and answered as a value.
  void answer_text(std::string value_json) const;
  // The same for a reply text shared by several answers whose signature was
  // worked out once, so that an answer to a page that holds it is neither
  // copied nor hashed again. Without a signed path it is answered as text.
  void answer_signed(std::shared_ptr<const std::string> value_json, std::string signature) const;
  void reply(OrderedJson value) const { answer(Reply(std::move(value))); }
  void reject(std::string sentence) const { answer(Reply(make_error(std::move(sentence)))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

using Handler = std::function<Reply(const CommandArgs&, const CommandContext&)>;
using AsyncHandler = std::function<void(const CommandArgs&, const CommandContext&, Responder)>;

class CommandTable {
 public:
  // Registers a command. A name registered twice is a programming fault: the
  // second registration throws std::logic_error.
  void add(std::string name, Handler handler);
  void add_async(std::string name, AsyncHandler handler);
  // Registers a command whose handler runs off the main thread: the calls of
  // one such command are answered one after another, in the order made, on a
  // thread of its own, with what the handler returns (a handler that throws
  // is answered with the exception's text). When no thread can be started
  // the call is rejected with "The command {name} could not be started: …".
  void add_on_worker(std::string name, Handler handler);

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

  // Answers a call of a known command through `responder` and returns true;
  // returns false (answering nothing) for an unknown name. `args` is the
  // call's argument object. A handler that throws is answered with the text of
  // the exception.
  bool dispatch(const std::string& name, const Json& args, const CommandContext& context,
                const Responder& responder) const;

 private:
  struct Entry {
    Handler sync;
    AsyncHandler async;
  };
  std::map<std::string, Entry, std::less<>> m_entries;
};

// "Command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace qm::shell
