#include "sessions/session_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <vector>

#include "common/text.h"
#include "fixtures/temp_tree.h"
#include "sessions/sessions_root.h"
#include "test_support/path_json.h"

namespace qm {
namespace {

// Reading a folder as a file.
constexpr const char* kFolderReadError = "Is a directory (os error 21)";

using testing::TempTree;

constexpr uint64_t kNow = 1765791300000;
constexpr uint64_t kStateTime = 1765791234567;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Writes a match folder with a state.json at kStateTime.
void write_state(const TempTree& tree, const std::string& folder, std::string_view text) {
  TempTree::set_mtime_ms(tree.write("sessions/" + folder + "/state.json", text), kStateTime);
}

struct Case {
  std::string name;
  std::function<void(const TempTree&)> setup;
  std::string expected;  // <R> stands for the sessions folder, <A> for the art folder
  bool hide_opponent = true;
};

const std::string kNoStateYet =
    "The session folder exists but has no state.json yet. The plugin writes it as the match "
    "starts.";
const std::string kNoSessionYet =
    "No session yet. Start a match in the game and this window follows it.";

// The reply for a match folder whose state.json could not be turned into a
// state, with the state file's time and size known.
std::string state_fault(const std::string& folder, uint64_t size, const std::string& error,
                        const std::string& source = "current") {
  return R"({"sessionsRoot":"<R>","session":")" + folder + R"(","sessionSource":")" + source +
         R"(","sessionDir":"<R>/)" + folder + R"(","statePath":"<R>/)" + folder +
         R"(/state.json","stateModifiedMs":1765791234567,"stateSize":)" + std::to_string(size) +
         R"(,"state":null,"pending":null,"art":null,"hideOpponent":true,"error":")" + error +
         R"("})";
}

std::string no_state_yet(const std::string& folder, const std::string& source) {
  return R"({"sessionsRoot":"<R>","session":")" + folder + R"(","sessionSource":")" + source +
         R"(","sessionDir":"<R>/)" + folder + R"(","statePath":"<R>/)" + folder +
         R"(/state.json","stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,"art":null,"hideOpponent":true,"error":")" +
         kNoStateYet + R"("})";
}

std::string state_ok(const std::string& folder, const std::string& source, uint64_t size,
                     const std::string& state, const std::string& pending = "null",
                     const std::string& art = "null", bool hide = true) {
  return R"({"sessionsRoot":"<R>","session":")" + folder + R"(","sessionSource":")" + source +
         R"(","sessionDir":"<R>/)" + folder + R"(","statePath":"<R>/)" + folder +
         R"(/state.json","stateModifiedMs":1765791234567,"stateSize":)" + std::to_string(size) +
         R"(,"state":)" + state + R"(,"pending":)" + pending + R"(,"art":)" + art +
         R"(,"hideOpponent":)" + (hide ? "true" : "false") + R"(,"error":null})";
}

// Two match folders; session_b is the newer one.
void two_matches(const TempTree& tree) {
  write_state(tree, "session_a", R"({"m":"a"})");
  write_state(tree, "session_b", R"({"m":"b"})");
  TempTree::set_mtime_ms(tree / "sessions/session_a", 1000);
  TempTree::set_mtime_ms(tree / "sessions/session_b", 2000);
}

std::vector<Case> cases() {
  std::vector<Case> out = {
      {"current names a folder (blanks and line end trimmed)",
       [](const TempTree& t) {
         t.write("sessions/current", "  session_a\r\n");
         write_state(t, "session_a", R"({"ended":false})");
       },
       state_ok("session_a", "current", 15, R"({"ended":false})")},
      {"current names a missing folder: the newest rule is not consulted",
       [](const TempTree& t) {
         two_matches(t);
         t.write("sessions/current", "session_gone");
       },
       no_state_yet("session_gone", "current")},
      {"current begins with a byte-order mark, which stays in the name",
       [](const TempTree& t) {
         two_matches(t);
         t.write("sessions/current", "\xEF\xBB\xBFsession_a");
       },
       no_state_yet("\xEF\xBB\xBFsession_a", "current")},
      {"no current: the newest session_ folder",
       two_matches, state_ok("session_b", "newest", 9, R"({"m":"b"})")},
      {"newest: capital S, a file and older folders lose; `session_` alone counts",
       [](const TempTree& t) {
         two_matches(t);
         write_state(t, "Session_z", "{}");
         write_state(t, "session_", R"({"m":"_"})");
         TempTree::set_mtime_ms(t / "sessions/Session_z", 9000);
         TempTree::set_mtime_ms(t / "sessions/session_", 3000);
         TempTree::set_mtime_ms(t.write("sessions/session_file", "x"), 9000);
       },
       state_ok("session_", "newest", 9, R"({"m":"_"})")},
#ifndef _WIN32  // Windows names are UTF-16; such a byte never reaches a name
      {"a folder name that is not Unicode is read by its raw name",
       [](const TempTree& t) {
         write_state(t, "session_\xFF", R"({"raw":true})");
       },
       state_ok("session_\xEF\xBF\xBD", "newest", 12, R"({"raw":true})")},
#endif
      {"no usable current and no match folder",
       [](const TempTree& t) {
         t.write("sessions/current", "   ");
         t.mkdir("sessions/Session_x");
         t.write("sessions/session_file", "x");
       },
       R"({"sessionsRoot":"<R>","session":null,"sessionSource":null,"sessionDir":null,"statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,"art":null,"hideOpponent":true,"error":")" +
           kNoSessionYet + R"("})"},
      {"the sessions folder is missing; the art folder beside it is still read",
       [](const TempTree& t) {
         std::filesystem::remove_all(t / "sessions");
         t.mkdir("cardart");
         t.write("pending.json", "{}");
       },
       R"({"sessionsRoot":"<R>","session":null,"sessionSource":null,"sessionDir":null,"statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,"art":{"dir":"<A>","version":"empty"},"hideOpponent":true,"error":"The sessions folder does not exist: <R>"})"},
      {"no state.json yet",
       [](const TempTree& t) { t.mkdir("sessions/session_a"); },
       no_state_yet("session_a", "newest")},
      {"broken JSON gives the reader's line and column",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{\"players\":\n  [1,}");
       },
       state_fault("session_a", 18,
                   "state.json is not valid JSON (syntax error while parsing value - unexpected "
                   "'}'; expected '[', '{', or a literal at line 2 column 6). A replace can be "
                   "retried; if this persists, redeploy the plugin.")},
      {"an empty state.json is not valid JSON",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "");
       },
       state_fault("session_a", 0,
                   "state.json is not valid JSON (syntax error while parsing value - unexpected "
                   "end of input; expected '[', '{', or a literal at line 1 column 1). A replace "
                   "can be retried; if this persists, redeploy the plugin.")},
      {"one byte-order mark is removed",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "\xEF\xBB\xBF{\"ok\":1}");
       },
       state_ok("session_a", "current", 11, R"({"ok":1})")},
      {"two byte-order marks fail to parse",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "\xEF\xBB\xBF\xEF\xBB\xBF{}");
       },
       state_fault("session_a", 8,
                   "state.json is not valid JSON (expected value at line 1 column 1). A replace "
                   "can be retried; if this persists, redeploy the plugin.")},
      {"an array is not an object",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "[]");
       },
       state_fault("session_a", 2, "state.json is not a JSON object.")},
      {"state.json that is not UTF-8",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{\"n\":\"\xFF\"}");
       },
       state_fault("session_a", 9, "state.json could not be read: stream did not contain valid UTF-8")},
      {"state.json that is a folder",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         t.mkdir("sessions/session_a/state.json");
         TempTree::set_mtime_ms(t / "sessions/session_a/state.json", kStateTime);
       },
       state_fault("session_a", 0, std::string("state.json could not be read: ") + kFolderReadError)},
#ifndef _WIN32  // pipes and links of this kind are POSIX fixtures
      {"state.json that is a pipe is refused, not waited for",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         t.mkdir("sessions/session_a");
         const auto fifo = t / "sessions/session_a/state.json";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         TempTree::set_mtime_ms(fifo, kStateTime);
       },
       state_fault("session_a", 0, "state.json could not be read: Invalid argument (os error 22)")},
#endif
      {"state.json past the ceiling gives a sentence, not the document",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{}" + std::string(kStateMaxBytes - 1, ' '));
       },
       state_fault("session_a", kStateMaxBytes + 1,
                   "state.json could not be read: The file is larger than 8388608 bytes.")},
      {"state.json at the ceiling is read",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{}" + std::string(kStateMaxBytes - 2, ' '));
       },
       state_ok("session_a", "current", kStateMaxBytes, "{}")},
#ifndef _WIN32
      {"state.json that is a link to a file is read through it",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         t.mkdir("sessions/session_a");
         TempTree::set_mtime_ms(t.write("elsewhere.json", R"({"m":1})"), kStateTime);
         std::filesystem::create_symlink(t / "elsewhere.json", t / "sessions/session_a/state.json");
       },
       state_ok("session_a", "current", 7, R"({"m":1})")},
#endif
      {"members come back sorted by name, the last duplicate winning",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", R"({"b":1,"a":{"d":1.5,"c":-2},"b":[3,"x",null,true]})");
       },
       state_ok("session_a", "current", 50, R"({"a":{"c":-2,"d":1.5},"b":[3,"x",null,true]})")},
      {"a fresh pending.json newer than state.json, the opponent shown",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{}");
         t.write("sessions/pending.json",
                 "\xEF\xBB\xBF{\"state\":\"loading\",\"atMs\":1765791234568,\"players\":[]}");
       },
       state_ok("session_a", "current", 2, "{}",
                R"({"atMs":1765791234568,"players":[],"state":"loading"})", "null", false),
       false},
      {"a pending.json not newer than state.json is dropped",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{}");
         t.write("sessions/pending.json", R"({"state":"loading","atMs":1765791234567})");
       },
       state_ok("session_a", "current", 2, "{}")},
      {"a stale pending.json is dropped",
       [](const TempTree& t) {
         std::filesystem::create_directories(t / "sessions");
         t.write("sessions/pending.json", R"({"state":"loading","atMs":1765791179999})");
       },
       R"({"sessionsRoot":"<R>","session":null,"sessionSource":null,"sessionDir":null,"statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,"art":null,"hideOpponent":true,"error":")" +
           kNoSessionYet + R"("})"},
      {"no match folder yet but a fresh pending.json",
       [](const TempTree& t) {
         std::filesystem::create_directories(t / "sessions");
         t.write("sessions/pending.json", R"({"state":"loading","atMs":1765791180000})");
       },
       R"({"sessionsRoot":"<R>","session":null,"sessionSource":null,"sessionDir":null,"statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":{"atMs":1765791180000,"state":"loading"},"art":null,"hideOpponent":true,"error":")" +
           kNoSessionYet + R"("})"},
      {"the art signature of the cardart folder beside the sessions folder",
       [](const TempTree& t) {
         t.write("sessions/current", "session_a");
         write_state(t, "session_a", "{}");
         TempTree::set_mtime_ms(t.write("cardart/a.png", ""), 0);
       },
       state_ok("session_a", "current", 2, "{}", "null",
                R"({"dir":"<A>","version":"e5d2f7190427066c"})")},
  };

  // A `current` that is not one plain folder name falls through to the newest
  // folder, as a separator does.
  const char* hostile[] = {"a/b", "a\\b", "..", ".", " .. ", "sess\0ion_a", "session_\x01", "x\xC2\x85y",
                           "C:session_a", "session_a:stream", "\xFF", "", "\r\n"};
  const size_t lengths[] = {3, 3, 2, 1, 4, 10, 9, 4, 11, 16, 1, 0, 2};
  for (size_t i = 0; i < std::size(hostile); ++i) {
    const std::string text(hostile[i], lengths[i]);
    out.push_back({"current refused: " + to_utf8_lossy(text),
                   [text](const TempTree& t) {
                     two_matches(t);
                     t.write("sessions/current", text);
                   },
                   state_ok("session_b", "newest", 9, R"({"m":"b"})")});
  }
  return out;
}

TEST(SessionStatus, FixtureFoldersGiveExactReplies) {
  for (const Case& c : cases()) {
    TempTree tree;
    tree.mkdir("sessions");
    c.setup(tree);
    const auto root = tree / "sessions";
    const auto status =
        read_session_status(root, SessionReadInputs{.now_ms = kNow, .hide_opponent = c.hide_opponent});
    std::string expected = replace_all(c.expected, "<R>", test::json_path_text(root));
    expected = replace_all(expected, "<A>", test::json_path_text(tree / "cardart"));
    expected = test::with_native_separators(expected, test::json_path_text(root));
    EXPECT_EQ(session_status_json(status), expected) << c.name;
  }
}

TEST(SessionStatus, ReplyTextCarriesTheCheckedStateTextAsRead) {
  // The plugin's own spacing and order, a byte-order mark, a repeated key and a
  // line separator: the reply holds the text as read (less the mark) and parses
  // to the same value as the status built member by member.
  const std::string texts[] = {
      "{\n  \"players\": [ {\"index\": 0} ],\n  \"ended\": false\n}\n",
      "\xEF\xBB\xBF{\"b\":1,\"a\":2}",
      R"({"m":"first","m":"last"})",
      "{\"phase\":\"x\xE2\x80\xA8y\",\"n\":1.50}",
  };
  for (const std::string& text : texts) {
    TempTree tree;
    write_state(tree, "session_a", text);
    tree.write("sessions/pending.json", R"({"state":"idle"})");
    const auto status = read_session_status(tree / "sessions", {.now_ms = kNow});
    ASSERT_TRUE(status.state) << text;
    const std::string reply = session_status_reply_text(status);
    const std::string bare = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    EXPECT_NE(reply.find(R"(,"state":)" + bare + R"(,"pending":)"), std::string::npos) << reply;
    const auto parsed = parse_json_strict(reply);
    ASSERT_TRUE(parsed) << reply;
    EXPECT_EQ(*parsed, *parse_json_strict(session_status_json(status))) << text;
  }
  // Without a state there is no text to carry: the reply is the built one.
  const SessionStatus none = session_status_error("", "No sessions folder.");
  EXPECT_EQ(session_status_reply_text(none), session_status_json(none));
}

TEST(SessionStatus, TrailingSeparatorKeepsTheArtFolderBeside) {
  TempTree tree;
  tree.mkdir("sessions");
  tree.mkdir("sessions/cardart");  // must not be taken for the art folder
  TempTree::set_mtime_ms(tree.write("cardart/a.png", ""), 0);
  const auto status = read_session_status(tree.root().string() + "/sessions/", {.now_ms = kNow});
  ASSERT_TRUE(status.art);
  EXPECT_EQ(status.art->dir, path_display(tree / "cardart"));
  EXPECT_EQ(status.art->version, "e5d2f7190427066c");
}

TEST(SessionStatus, ErrorStatusHasOnlyRootAndSentence) {
  EXPECT_EQ(session_status_json(session_status_error("", "No sessions folder.")),
            R"({"sessionsRoot":"","session":null,"sessionSource":null,"sessionDir":null,"statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,"art":null,"hideOpponent":true,"error":"No sessions folder."})");
}

TEST(PendingAccepted, Table) {
  struct Case {
    std::string text;
    std::optional<uint64_t> state_ms;
    bool accepted;
  } cases[] = {
      {R"({"state":"loading","atMs":1000})", 999, true},
      {R"({"state":"loading","atMs":1000})", 1000, false},  // not newer than state.json
      {R"({"state":"loading","atMs":1000})", std::nullopt, true},
      {R"({"state":"loading","atMs":1765791180000})", std::nullopt, true},   // exactly 120000 ms
      {R"({"state":"loading","atMs":1765791179999})", std::nullopt, false},  // 120001 ms
      {R"({"state":"loading","atMs":99999999999999})", std::nullopt, true},  // the future
      {R"({"state":"loading","atMs":18446744073709551615})", std::nullopt, true},
      {R"({"state":"loading","atMs":18446744073709551616})", std::nullopt, false},
      {R"({"state":"loading","atMs":1.765791300e12})", std::nullopt, false},
      {R"({"state":"loading","atMs":1765791300000.0})", std::nullopt, false},
      {R"({"state":"loading","atMs":"1765791300000"})", std::nullopt, false},
      {R"({"state":"loading","atMs":-1})", std::nullopt, false},
      {R"({"state":"loading"})", std::nullopt, false},
      {R"({"state":"Loading","atMs":1765791300000})", std::nullopt, false},
      {R"({"atMs":1765791300000})", std::nullopt, false},
      {R"([{"state":"loading","atMs":1765791300000}])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto doc = parse_json_strict(c.text);
    ASSERT_TRUE(doc) << c.text;
    // kNow - 1000 would be stale; use a clock that suits the 1000 rows.
    const uint64_t now = c.text.find("\"atMs\":1000}") != std::string::npos ? 1000 : kNow;
    EXPECT_EQ(pending_accepted(*doc, c.state_ms, now), c.accepted) << c.text;
  }
}

TEST(SessionsRoot, Rule) {
  const std::optional<std::filesystem::path> data = std::filesystem::path("/home/u/.local/share/Quillmark");
  EXPECT_EQ(sessions_root_from(std::nullopt, data), *data / "sessions");
  EXPECT_EQ(sessions_root_from("   ", data), *data / "sessions");
  EXPECT_EQ(sessions_root_from("\t\xE3\x80\x80", data), *data / "sessions");  // Unicode blanks
  EXPECT_EQ(sessions_root_from(" /x ", data), std::filesystem::path(" /x "));
  EXPECT_EQ(sessions_root_from("/x/\xFF", data), *data / "sessions");  // not Unicode: unset
  EXPECT_EQ(sessions_root_from(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(sessions_root_from("/x", std::nullopt), std::filesystem::path("/x"));
  EXPECT_EQ(sessions_root_override_from("  "), std::nullopt);
  EXPECT_EQ(sessions_root_override_from("/s"), std::filesystem::path("/s"));
}

}  // namespace
}  // namespace qm
