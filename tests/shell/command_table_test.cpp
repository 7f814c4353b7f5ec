#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/text.h"
#include "shell/bridge.h"

namespace qm::shell {
namespace {

Json parse(const std::string& text) { return *parse_json_strict(text); }

// Dispatches one call and returns its one answer (or nothing when not handled).
std::optional<Reply> call(const CommandTable& table, const std::string& name,
                          const std::string& args) {
  std::optional<Reply> answer;
  int answers = 0;
  Responder responder([&](Reply r) {
    ++answers;
    answer = std::move(r);
  });
  const bool handled = table.dispatch(name, parse(args), {"main"}, responder);
  EXPECT_LE(answers, 1);
  if (!handled) {
    EXPECT_EQ(answers, 0);
    return std::nullopt;
  }
  return answer;
}

CommandTable kinds_table() {
  CommandTable t;
  t.add("text", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.text("path");
    if (!v) return v.error();
    return OrderedJson(*v);
  });
  t.add("flag", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.flag("enabled");
    if (!v) return v.error();
    return OrderedJson(*v);
  });
  t.add("number", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.number("dpr");
    if (!v) return v.error();
    return OrderedJson(*v);
  });
  t.add("i32", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.i32("x");
    if (!v) return v.error();
    return OrderedJson(*v);
  });
  t.add("u32", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.optional_u32("width");
    if (!v) return v.error();
    return *v ? OrderedJson(**v) : OrderedJson(nullptr);
  });
  t.add("texts", [](const CommandArgs& a, const CommandContext&) -> Reply {
    auto v = a.texts("keys");
    if (!v) return v.error();
    return OrderedJson(v->size());
  });
  return t;
}

struct KindCase {
  const char* command;
  const char* args;
  const char* reply;  // compact reply text, or nullptr when rejected
  const char* rejection;
};

TEST(CommandTable, ArgumentKindsAcceptAndRefuseExactly) {
  const CommandTable table = kinds_table();
  const KindCase cases[] = {
      {"text", R"({"path":"C:\\x"})", R"("C:\\x")", nullptr},
      {"text", R"({"path":5})", nullptr,
       "invalid args `path` for command `text`: invalid type: integer `5`, expected a string"},
      {"text", R"({"path":null})", nullptr,
       "invalid args `path` for command `text`: invalid type: null, expected a string"},
      {"text", R"({})", nullptr,
       "invalid args `path` for command `text`: command text missing required key path"},
      {"flag", R"({"enabled":false})", "false", nullptr},
      {"flag", R"({"enabled":"true"})", nullptr,
       "invalid args `enabled` for command `flag`: invalid type: string \"true\", expected a "
       "boolean"},
      {"flag", R"({"enabled":1})", nullptr,
       "invalid args `enabled` for command `flag`: invalid type: integer `1`, expected a boolean"},
      {"number", R"({"dpr":2})", "2.0", nullptr},
      {"number", R"({"dpr":1.5})", "1.5", nullptr},
      {"number", R"({"dpr":"2"})", nullptr,
       "invalid args `dpr` for command `number`: invalid type: string \"2\", expected f64"},
      {"i32", R"({"x":-2147483648})", "-2147483648", nullptr},
      {"i32", R"({"x":2147483648})", nullptr,
       "invalid args `x` for command `i32`: invalid value: integer `2147483648`, expected i32"},
      {"i32", R"({"x":1.5})", nullptr,
       "invalid args `x` for command `i32`: invalid type: floating point `1.5`, expected i32"},
      {"u32", R"({})", "null", nullptr},
      {"u32", R"({"width":null})", "null", nullptr},
      {"u32", R"({"width":4294967295})", "4294967295", nullptr},
      {"u32", R"({"width":-1})", nullptr,
       "invalid args `width` for command `u32`: invalid value: integer `-1`, expected u32"},
      {"u32", R"({"width":4294967296})", nullptr,
       "invalid args `width` for command `u32`: invalid value: integer `4294967296`, expected u32"},
      {"u32", R"({"width":300.5})", nullptr,
       "invalid args `width` for command `u32`: invalid type: floating point `300.5`, expected "
       "u32"},
      {"texts", R"({"keys":[]})", "0", nullptr},
      {"texts", R"({"keys":["a","b"]})", "2", nullptr},
      {"texts", R"({"keys":["a",1]})", nullptr,
       "invalid args `keys` for command `texts`: invalid type: integer `1`, expected a string"},
      {"texts", R"({"keys":"a"})", nullptr,
       "invalid args `keys` for command `texts`: invalid type: string \"a\", expected a sequence"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = call(table, c.command, c.args);
    ASSERT_TRUE(answer.has_value());
    if (c.reply) {
      ASSERT_TRUE(answer->has_value()) << answer->message();
      EXPECT_EQ(to_compact(answer->value()), c.reply);
    } else {
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->message(), c.rejection);
    }
  }
}

TEST(CommandTable, FirstBadArgumentWinsAndBodyDoesNotRun) {
  CommandTable table;
  int ran = 0;
  table.add("set_overlay_mode", [&](const CommandArgs& a, const CommandContext&) -> Reply {
    auto side = a.text("side");
    if (!side) return side.error();
    auto mode = a.text("mode");
    if (!mode) return mode.error();
    ++ran;
    return OrderedJson(nullptr);
  });
  auto answer = call(table, "set_overlay_mode", "{}");
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->message(),
            "invalid args `side` for command `set_overlay_mode`: command set_overlay_mode missing "
            "required key side");
  EXPECT_EQ(ran, 0);
  // Keys the command does not read are ignored.
  answer = call(table, "set_overlay_mode", R"({"side":"local","mode":"vertical","x":1})");
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(ran, 1);
}

TEST(CommandTable, NamesMatchExactlyAndUnknownNamesAreNotHandled) {
  CommandTable table;
  table.add("read_live", [](const CommandArgs&, const CommandContext&) -> Reply {
    return OrderedJson(nullptr);
  });
  EXPECT_TRUE(call(table, "read_live", "{}").has_value());
  for (const char* name : {"Read_live", "read_live ", "read", ""}) {
    EXPECT_FALSE(call(table, name, "{}").has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
  EXPECT_THROW(table.add("read_live", {}), std::logic_error);
}

TEST(CommandTable, ThrowingHandlerIsAnsweredOnce) {
  CommandTable table;
  table.add("boom", [](const CommandArgs&, const CommandContext&) -> Reply {
    throw std::runtime_error("The disk is on fire.");
  });
  auto answer = call(table, "boom", "{}");
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->message(), "The disk is on fire.");
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> seen;
  {
    Responder r([&](Reply reply) { seen.push_back(reply ? to_compact(*reply) : reply.message()); });
    r.reply(1);
    r.reply(2);
    r.reject("late");
  }
  {
    Responder r([&](Reply reply) { seen.push_back(reply ? to_compact(*reply) : reply.message()); });
    Responder copy = r;  // the last copy's end answers
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "The command ended without an answer."}));
}

TEST(CommandTable, AsyncHandlerAnswersFromAnotherThread) {
  CommandTable table;
  table.add_async("api_check", [](const CommandArgs&, const CommandContext&, Responder r) {
    std::thread([r] { r.reply("done"); }).detach();
  });
  std::atomic<int> answers{0};
  std::promise<std::string> got;
  Responder responder([&](Reply reply) {
    ++answers;
    got.set_value(to_compact(*reply));
  });
  EXPECT_TRUE(table.dispatch("api_check", Json::object(), {"settings"}, responder));
  EXPECT_EQ(got.get_future().get(), "\"done\"");
  EXPECT_EQ(answers.load(), 1);
}

// A handler on a worker runs off the calling thread, the calls of one
// command one after another in the order made; a throw is its rejection.
TEST(CommandTable, WorkerHandlerRunsOffTheCallingThreadInOrder) {
  CommandTable table;
  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  table.add_on_worker("setup_status", [&](const CommandArgs& args, const CommandContext&) -> Reply {
    auto n = args.i32("n");
    if (!n) return n.error();
    if (*n == 3) throw std::runtime_error("the folder could not be read");
    const std::lock_guard<std::mutex> guard(lock);
    order.push_back(std::to_string(*n));
    threads.push_back(std::this_thread::get_id());
    return OrderedJson(*n);
  });
  std::vector<std::future<std::string>> answers;
  std::vector<std::shared_ptr<std::promise<std::string>>> promises;
  for (int n = 0; n < 5; ++n) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    EXPECT_TRUE(table.dispatch("setup_status", Json{{"n", n}}, {"install"},
                               Responder([promise](Reply reply) {
                                 promise->set_value(reply ? to_compact(*reply) : reply.message());
                               })));
  }
  std::vector<std::string> got;
  for (auto& answer : answers) got.push_back(answer.get());
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "the folder could not be read", "4"}));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "4"}));
  for (const std::thread::id& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Calls that come one at a time, each after the last was answered: the
// command's worker takes each on the same thread, and every one is answered
// (a worker that started a new thread whenever its queue ran dry lost one now
// and then under Wine, and that call never came back).
TEST(CommandTable, WorkerAnswersEveryCallThatComesAfterTheLastOnOneThread) {
  CommandTable table;
  std::mutex lock;
  std::set<std::thread::id> threads;
  table.add_on_worker("setup_status", [&](const CommandArgs&, const CommandContext&) -> Reply {
    const std::lock_guard<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
    return OrderedJson(true);
  });
  for (int n = 0; n < 2000; ++n) {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = promise->get_future();
    ASSERT_TRUE(table.dispatch("setup_status", Json::object(), {"install"},
                               Responder([promise](Reply reply) {
                                 promise->set_value(reply ? to_compact(*reply) : reply.message());
                               })));
    ASSERT_EQ(answer.get(), "true") << "call " << n;
  }
  EXPECT_EQ(threads.size(), 1u);
}

// ------------------------------------------------------------------ wire protocol

struct Wire {
  CommandTable commands;
  CommandTable shell_functions;
  PermissionSet permissions;
  std::vector<std::string> sent;
  std::string status_text = R"({"b": [1, 2], "a":"\u00e9"})";
  std::string kept_signature = "kept-1";

  Wire() {
    commands.add("get_version", [](const CommandArgs&, const CommandContext&) -> Reply {
      return OrderedJson("0.2.78");
    });
    // A reply built as text by the command itself, as read_live does.
    commands.add_async("status", [this](const CommandArgs&, const CommandContext&, Responder r) {
      r.answer_text(status_text);
    });
    // A kept reply shared between answers, its signature worked out once.
    commands.add_async("kept", [this](const CommandArgs&, const CommandContext&, Responder r) {
      r.answer_signed(std::make_shared<const std::string>(status_text), kept_signature);
    });
    shell_functions.add("shell:window.hide", [](const CommandArgs&, const CommandContext&) -> Reply {
      return OrderedJson(nullptr);
    });
    permissions.labels = {"main", "install"};
    permissions.functions = {"window.hide"};
  }
  std::vector<std::string> handle(const std::string& text, bool own = true,
                                  const std::string& window = "main") {
    sent.clear();
    handle_page_message(text, {own, window}, commands, shell_functions, permissions,
                        [this](std::string m) { sent.push_back(std::move(m)); });
    return sent;
  }
};

TEST(Bridge, EveryCallWithAnIdIsAnsweredOnce) {
  Wire w;
  using V = std::vector<std::string>;
  EXPECT_EQ(w.handle(R"({"id":1,"cmd":"get_version","args":{}})"),
            V{R"({"kind":"reply","id":1,"ok":true,"value":"0.2.78"})"});
  EXPECT_EQ(w.handle(R"({"id":2,"cmd":"nope","args":{}})"),
            V{R"({"kind":"reply","id":2,"ok":false,"error":"Command nope not found"})"});
  EXPECT_EQ(w.handle(R"({"id":3,"cmd":"get_version"})").size(), 1u);  // args may be left out
  EXPECT_EQ(w.handle(R"({"id":4,"cmd":7})"),
            V{R"({"kind":"reply","id":4,"ok":false,"error":"The command message is malformed: it names no command."})"});
  EXPECT_EQ(w.handle(R"({"id":5,"cmd":"get_version","args":[1]})").size(), 1u);
  // Without a usable id nothing can be answered.
  EXPECT_TRUE(w.handle(R"({"cmd":"get_version"})").empty());
  EXPECT_TRUE(w.handle("not json").empty());
  EXPECT_TRUE(w.handle(R"({"id":-1,"cmd":"get_version"})").empty());
}

TEST(Bridge, OtherOriginsAndUngrantedFunctionsAreRefused) {
  Wire w;
  using V = std::vector<std::string>;
  EXPECT_EQ(w.handle(R"({"id":1,"cmd":"get_version"})", false),
            V{R"({"kind":"reply","id":1,"ok":false,"error":"Command get_version is not allowed from this page."})"});
  EXPECT_EQ(w.handle(R"({"id":2,"cmd":"shell:window.hide"})", true, "install"),
            V{R"({"kind":"reply","id":2,"ok":true,"value":null})"});
  EXPECT_EQ(w.handle(R"({"id":3,"cmd":"shell:window.hide"})", false, "install"),
            V{R"({"kind":"reply","id":3,"ok":false,"error":"The shell function window.hide is not allowed."})"});
  EXPECT_EQ(w.handle(R"({"id":4,"cmd":"shell:window.hide"})", true, "stranger"),
            V{R"({"kind":"reply","id":4,"ok":false,"error":"The shell function window.hide is not allowed."})"});
  EXPECT_EQ(w.handle(R"({"id":5,"cmd":"shell:window.close"})", true, "main"),
            V{R"({"kind":"reply","id":5,"ok":false,"error":"The shell function window.close is not allowed."})"});
}

// A page is answered "same" only for the text it holds: any one byte
// changed, anywhere in a text of any length (whole 32-byte blocks, their
// 8-byte words, the bytes after them), or two words swapped, gives
// another signature.
TEST(Bridge, EveryByteOfAReplyCountsInItsSignature) {
  for (const size_t size : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 64u, 100u}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    const std::string sig = reply_signature(text);
    EXPECT_EQ(sig.substr(sig.size() - std::to_string(size).size() - 1), "-" + std::to_string(size));
    std::set<std::string> seen{sig};
    for (size_t at = 0; at < size; ++at) {
      for (const unsigned char flip : {0x01, 0x80}) {
        std::string other = text;
        other[at] = static_cast<char>(other[at] ^ flip);
        EXPECT_TRUE(seen.insert(reply_signature(other)).second) << size << " at " << at;
      }
    }
    if (size >= 16) {
      std::string swapped = text.substr(8, 8) + text.substr(0, 8) + text.substr(16);
      EXPECT_NE(reply_signature(swapped), sig) << size;
    }
    EXPECT_NE(reply_signature(text + '\0'), sig) << size;
  }
}

TEST(Bridge, AReplyThePageHoldsIsAnsweredShort) {
  Wire w;
  using V = std::vector<std::string>;
  const std::string text = w.status_text;
  const std::string sig = reply_signature(text);
  // Text replies go out as they were built; unsigned calls as before.
  EXPECT_EQ(w.handle(R"({"id":1,"cmd":"status"})"),
            V{R"({"kind":"reply","id":1,"ok":true,"value":)" + text + "}"});
  EXPECT_EQ(w.handle(R"({"id":2,"cmd":"status","have":""})"),
            V{R"({"kind":"reply","id":2,"ok":true,"sig":")" + sig + R"(","value":)" + text + "}"});
  EXPECT_EQ(w.handle(R"({"id":3,"cmd":"status","have":")" + sig + R"("})"),
            V{R"({"kind":"reply","id":3,"ok":true,"same":true})"});
  // A changed reply is sent whole again, with its new signature.
  w.status_text = R"({"b":[1,2,3]})";
  const auto changed = w.handle(R"({"id":4,"cmd":"status","have":")" + sig + R"("})");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find(R"("value":{"b":[1,2,3]})"), std::string::npos);
  EXPECT_NE(reply_signature(w.status_text), sig);
  // Values the table builds are signed from their compact text; failures never are.
  EXPECT_EQ(w.handle(R"({"id":5,"cmd":"get_version","have":")" + reply_signature("\"0.2.78\"") + R"("})"),
            V{R"({"kind":"reply","id":5,"ok":true,"same":true})"});
  EXPECT_EQ(w.handle(R"({"id":6,"cmd":"nope","have":""})"),
            V{R"({"kind":"reply","id":6,"ok":false,"error":"Command nope not found"})"});
  // Without a text path a text reply is parsed and answered as a value.
  std::optional<Reply> got;
  Responder([&](Reply r) { got = std::move(r); }).answer_text(R"({"x":[true]})");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(to_compact(got->value()), R"({"x":[true]})");
  // A kept reply is compared by the signature it came with, never hashed again.
  EXPECT_EQ(w.handle(R"({"id":7,"cmd":"kept","have":"kept-1"})"),
            V{R"({"kind":"reply","id":7,"ok":true,"same":true})"});
  EXPECT_EQ(w.handle(R"({"id":8,"cmd":"kept","have":")" + sig + R"("})"),
            V{R"({"kind":"reply","id":8,"ok":true,"sig":"kept-1","value":)" + w.status_text + "}"});
  EXPECT_EQ(w.handle(R"({"id":9,"cmd":"kept"})"),
            V{R"({"kind":"reply","id":9,"ok":true,"value":)" + w.status_text + "}"});
  // Without a signed path it is answered as text, once.
  got.reset();
  int answers = 0;
  const Responder plain([&](Reply r) {
    ++answers;
    got = std::move(r);
  });
  plain.answer_signed(std::make_shared<const std::string>(R"([1])"), "x");
  plain.answer_signed(std::make_shared<const std::string>(R"([2])"), "y");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(to_compact(got->value()), "[1]");
  EXPECT_EQ(answers, 1);
}

TEST(Bridge, EventsGoOnlyToWindowsWhosePagesListen) {
  Wire w;
  EventListeners& table = page_event_listeners();
  using V = std::vector<std::string>;
  EXPECT_EQ(w.handle(R"({"id":1,"cmd":"shell:event.listen","args":{"event":"sessions-changed"}})", true,
                     "overlay-local"),
            V{R"({"kind":"reply","id":1,"ok":true,"value":null})"});
  w.handle(R"({"id":2,"cmd":"shell:event.listen","args":{"event":"overlay-layout"}})", true, "overlay-local");
  EXPECT_TRUE(table.listens("overlay-local", "sessions-changed"));
  EXPECT_TRUE(table.listens("overlay-local", "overlay-layout"));
  EXPECT_FALSE(table.listens("overlay-minimal", "sessions-changed"));
  EXPECT_FALSE(table.listens("overlay-opponent", "overlay-layout"));
  w.handle(R"({"id":3,"cmd":"shell:event.unlisten","args":{"event":"sessions-changed"}})", true, "overlay-local");
  EXPECT_FALSE(table.listens("overlay-local", "sessions-changed"));
  EXPECT_TRUE(table.listens("overlay-local", "overlay-layout"));
  // A page of another origin cannot sign a window up; an event needs a name.
  EXPECT_EQ(w.handle(R"({"id":4,"cmd":"shell:event.listen","args":{"event":"sessions-changed"}})", false,
                     "main"),
            V{R"({"kind":"reply","id":4,"ok":false,"error":"The shell function event.listen is not allowed."})"});
  EXPECT_FALSE(table.listens("main", "sessions-changed"));
  const auto nameless = w.handle(R"({"id":5,"cmd":"shell:event.listen","args":{}})", true, "main");
  ASSERT_EQ(nameless.size(), 1u);
  EXPECT_NE(nameless[0].find("missing required key event"), std::string::npos);
  table.unlisten("overlay-local", "overlay-layout");
}

TEST(Bridge, StringLiteralsEscapeLikeJsonInOnePass) {
  // Against the JSON library's own escaping, with '<' and the two line
  // separators escaped besides, and bytes that are not UTF-8 replaced.
  const std::string cases[] = {
      "", "plain", "quote \" back \\ slash", "\n\r\t\b\f\x01\x1f\x7f", "caf\xC3\xA9 \xF0\x9F\x83\x8F",
      "</script>", "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "bad \xC3 \xFF end", std::string("nul\0in", 6)};
  for (const std::string& text : cases) {
    std::string expected = to_compact(Json(to_utf8_lossy(text)));
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<", "\\u003c"},
                                   {"\xE2\x80\xA8", "\\u2028"},
                                   {"\xE2\x80\xA9", "\\u2029"}}) {
      for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size())) {
        expected.replace(at, from.size(), to);
      }
    }
    EXPECT_EQ(js_string_literal(text), expected) << to_utf8_lossy(text);
  }
}

TEST(Bridge, EventsAndLiteralsAreInertData) {
  EXPECT_EQ(event_message("sessions-changed", "null"),
            R"({"kind":"event","event":"sessions-changed","payload":null})");
  EXPECT_EQ(event_message("x", "not json"), R"({"kind":"event","event":"x","payload":null})");
  const std::string literal = js_string_literal("\");alert(1);(\"</script>\xE2\x80\xA8");
  EXPECT_EQ(literal, R"("\");alert(1);(\"\u003c/script>\u2028")");
  PermissionSet p;
  p.url_schemes = {"mailto", "tel", "http", "https"};
  EXPECT_TRUE(p.allows_url("HTTPS://example.com/"));
  EXPECT_TRUE(p.allows_url("mailto:a@b"));
  EXPECT_FALSE(p.allows_url("file:///etc/passwd"));
  EXPECT_FALSE(p.allows_url("javascript:alert(1)"));
  EXPECT_FALSE(p.allows_url("https"));
}

}  // namespace
}  // namespace qm::shell
