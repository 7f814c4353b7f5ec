// The kept `read_live` reply over a real sessions folder, a real card-art
// folder watched by the real watcher, and the one worker that answers every
// page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "live/read_live_worker.h"
#include "live/reply_cache.h"
#include "live/match_commands.h"
#include "live/file_stamps.h"
#include "sessions/sessions_watcher.h"
#include "common/file_time.h"
#include "shell/bridge.h"
#include "shell/headless_shell.h"
#include "test_support/files.h"
#include "test_support/short_state_expand.h"
#include "test_support/state_delta_apply.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

class LiveReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime->shell = &m_shell;
    m_runtime->state = std::make_shared<AppState>(root(), RootSource::override_);
    m_services.game_start_ms = [this] { return m_game_start; };
    m_services.read_status = [this](const fs::path& r, const std::optional<ArtInfo>* art) {
      ++m_status_reads;
      m_art_known = art != nullptr;
      return read_session_status(r, SessionReadInputs{now_unix_ms(), true, art});
    };
    write_file(root() / "current", "session_a\n");
    write_state(R"({"ended":false,"players":[]})");
    write_file(art() / "Card1_Std.png", "picture");
  }
  void TearDown() override { m_app.state().sessions_watcher.set(nullptr); }

  fs::path root() const { return m_dir.path() / "sessions"; }
  fs::path art() const { return m_dir.path() / "cardart"; }
  fs::path state_file() const { return root() / "session_a" / "state.json"; }

  void write_state(const std::string& text) {
    write_file(state_file(), text);
    // A time of its own, so that a rewrite within the same tick is seen.
    fs::last_write_time(state_file(), file_time_from_unix_ms(m_state_ms += 1000));
  }

  std::shared_ptr<const LiveReply> read() { return m_cache.reply(m_app, m_app.state(), m_services); }

  // Reads until the reply differs from `was`, for changes that only the
  // watcher reports (it reports them from its own thread).
  std::shared_ptr<const LiveReply> read_until_changed(const std::shared_ptr<const LiveReply>& was) {
    for (int i = 0; i < 500; ++i) {
      auto now = read();
      if (now->text() != was->text()) return now;
      std::this_thread::sleep_for(10ms);
    }
    return read();
  }

  test::TempDir m_dir;
  shell::HeadlessShell& m_shell = *new shell::HeadlessShell;  // kept for the process
  std::shared_ptr<AppRuntime> m_runtime = std::make_shared<AppRuntime>();
  AppHandle m_app{m_runtime};
  MatchDataServices m_services;
  LiveReplyCache m_cache;
  std::optional<uint64_t> m_game_start;
  uint64_t m_state_ms = 1765791300000;
  int m_status_reads = 0;
  bool m_art_known = false;  // the last read was given the art signature
};

TEST_F(LiveReplies, APollThatFindsNothingNewReadsNothing) {
  const auto first = read();
  EXPECT_NE(first->text().find(R"("state":{"ended":false,"players":[]})"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(), first);
  EXPECT_EQ(m_status_reads, 1);

  // The same bytes written again: a new time, so a new reply, made from the
  // state.json alone; it is what a whole read gives.
  write_state(R"({"ended":false,"players":[]})");
  const auto rewritten = read();
  EXPECT_NE(rewritten->text(), first->text());
  EXPECT_NE(rewritten->signature, first->signature);
  EXPECT_EQ(rewritten->state_digest, first->state_digest);
  EXPECT_EQ(rewritten->state_text, first->state_text);  // shared, not read or copied again
  EXPECT_EQ(m_status_reads, 1);
  EXPECT_EQ(m_cache.state_rereads(), 1u);
  EXPECT_EQ(rewritten->text(), session_status_reply_text(read_session_status(root(), {now_unix_ms(), true})));
  EXPECT_EQ(read(), rewritten);
  EXPECT_EQ(m_status_reads, 1);

  // Other bytes of the same size: read whole.
  write_state(R"({"ended":true ,"players":[]})");
  const auto changed = read();
  EXPECT_NE(changed->text().find(R"("state":{"ended":true ,"players":[]})"), std::string::npos);
  EXPECT_EQ(m_status_reads, 2);
  EXPECT_EQ(m_cache.state_rereads(), 1u);
}

// The change event of a rewrite often comes after a poll has read it: the
// event then settles on state.json's bytes, and only other bytes under the
// same stamp are read whole.
TEST_F(LiveReplies, AChangeEventAfterTheChangeWasReadReadsNothingWhole) {
  read();
  write_state(R"({"ended":false,"players":[2]})");
  const auto changed = read();
  EXPECT_EQ(m_status_reads, 2);
  sessions_change_count().fetch_add(1);  // the event of the rewrite just read
  EXPECT_EQ(read(), changed);
  EXPECT_EQ(m_status_reads, 2);
  EXPECT_EQ(m_cache.state_rereads(), 0u);

  // Other bytes of the same size under the same time: the event tells.
  const auto stamp = fs::last_write_time(state_file());
  write_file(state_file(), R"({"ended":false,"players":[3]})");
  fs::last_write_time(state_file(), stamp);
  sessions_change_count().fetch_add(1);
  const auto after = read();
  EXPECT_NE(after->text().find(R"("players":[3])"), std::string::npos);
  EXPECT_EQ(m_status_reads, 3);
}

// Whatever the change events say of when their writes came, a change of
// state.json is seen, and a broken or half-written file gives the error a
// whole read gives: a moved stamp is read, and so is the same stamp over
// other bytes once an event comes that is not known to tell of a write
// the kept reply took.
TEST_F(LiveReplies, AChangeIsSeenAndABrokenFileGivesItsErrorWhateverTheEventsSay) {
  using Clock = std::chrono::steady_clock;
  const std::string good = R"({"ended":false,"players":[{"index":0,"hand":[1,2]}]})";
  const std::string next = R"({"ended":false,"players":[{"index":0,"hand":[1,3]}]})";
  std::string not_utf8 = good;
  not_utf8[good.find("index") + 3] = '\xFF';
  enum class Event { none, in_time, late, untimed };
  struct Case {
    const char* what;
    std::string bytes;
    bool same_stamp;
    Event event;
  };
  const std::vector<Case> cases = {
      {"another version, told as read already", next, false, Event::in_time},
      {"another version, no event yet", next, false, Event::none},
      {"another version under the same stamp, a later event", next, true, Event::late},
      {"another version under the same stamp, an event without its time", next, true, Event::untimed},
      {"half written", good.substr(0, good.size() / 2), false, Event::in_time},
      {"half written, the rest of its size blank", good.substr(0, good.size() / 2) + std::string(good.size() - good.size() / 2, ' '), true, Event::late},
      {"not UTF-8 under the same stamp", not_utf8, true, Event::late},
      {"not an object", "[" + good + "]", false, Event::in_time},
  };
  const auto whole = [&] { return session_status_reply_text(read_session_status(root(), {now_unix_ms(), true})); };
  for (const Case& c : cases) {
    write_state(good);
    const Clock::time_point before_read = Clock::now();
    const auto kept = read();
    ASSERT_EQ(kept->text(), whole()) << c.what;
    const auto stamp = fs::last_write_time(state_file());
    write_file(state_file(), c.bytes);
    if (c.same_stamp) fs::last_write_time(state_file(), stamp);
    switch (c.event) {
      case Event::none: break;
      case Event::in_time: note_sessions_change(before_read); break;
      case Event::late: note_sessions_change(Clock::now() + sessions::kSessionsQuietPeriod + 1ms); break;
      case Event::untimed: sessions_change_count().fetch_add(1); break;
    }
    const auto now = read();
    EXPECT_EQ(now->text(), whole()) << c.what;
    EXPECT_NE(now->text(), kept->text()) << c.what;
  }
}

// The same stamp over other bytes and no event but the watcher's own: its
// event, sent once the folder is quiet, comes after the read that kept the
// old bytes, so the bytes are compared and the change is seen.
TEST_F(LiveReplies, TheWatchersEventOfARewriteUnderTheSameStampIsFollowed) {
  const auto kept = read();
  const auto stamp = fs::last_write_time(state_file());
  const uint64_t events = sessions_changes_now().count;
  write_file(state_file(), R"({"ended":true ,"players":[]})");
  fs::last_write_time(state_file(), stamp);
  const auto now = read_until_changed(kept);
  // Only the watcher's event tells of this rewrite; where the system reports
  // none for it (Wine's folder watch does not), there is nothing to follow.
  if (now->text() == kept->text() && sessions_changes_now().count == events) {
    GTEST_SKIP() << "the folder watcher reported no event for a rewrite that keeps the file's size and time";
  }
  EXPECT_NE(now->text().find(R"("state":{"ended":true ,"players":[]})"), std::string::npos);
  EXPECT_EQ(now->text(), session_status_reply_text(read_session_status(root(), {now_unix_ms(), true})));
}

TEST_F(LiveReplies, EveryInputOfTheReplyIsFollowed) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool art_moved;
  };
  const Case cases[] = {
      {"state.json rewritten", [this] { write_state(R"({"ended":true,"players":[1]})"); }, false},
      {"current names another match",
       [this] {
         write_file(root() / "session_b" / "state.json", R"({"b":1})");
         write_file(root() / "current", "session_b");
       },
       false},
      {"a loading match", [this] {
         write_file(root() / "pending.json",
                    R"({"state":"loading","atMs":)" + std::to_string(now_unix_ms() + 60000) + "}");
       }, false},
      {"a picture added", [this] { write_file(art() / "Card2_Std.png", "p2"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = read();
    const int reads = m_status_reads;
    c.change();
    const auto after = read_until_changed(before);
    EXPECT_NE(after->text(), before->text());
    EXPECT_GT(m_status_reads, reads);
    // The pictures are listed again only when one of them moved (while the
    // folder is watched; the watcher's own word is tested elsewhere).
    if (c.art_moved) {
      EXPECT_FALSE(m_art_known);
    } else {
#ifndef _WIN32
      EXPECT_TRUE(m_art_known);
#endif
    }
  }
}

TEST_F(LiveReplies, APictureRewrittenInPlaceIsSeenThroughTheWatcher) {
  const auto before = read();
  // Same name, same size, a new time: the folder itself does not change.
  write_file(art() / "Card1_Std.png", "PICTURE");
  fs::last_write_time(art() / "Card1_Std.png", file_time_from_unix_ms(1765791400000));
  const auto after = read_until_changed(before);
  EXPECT_NE(after->text(), before->text());
}

TEST_F(LiveReplies, ALoadingMatchIsDroppedOnceItIsStale) {
  // Fresh for a moment more: the kept reply holds it only until then.
  write_file(root() / "pending.json", R"({"state":"loading","atMs":)" +
                                          std::to_string(now_unix_ms() - kPendingMaxAgeMs + 300) + "}");
  const auto loading = read();
  EXPECT_EQ(loading->text().find(R"("pending":null)"), std::string::npos);
  const auto stale = read_until_changed(loading);
  EXPECT_NE(stale->text().find(R"("pending":null)"), std::string::npos);
}

// A rewrite is compared with the kept state piece by piece as it is read:
// the same bytes (behind a byte-order mark or not) keep the state, and a
// difference anywhere, in a file larger than one piece, is read whole.
TEST_F(LiveReplies, ARewriteIsComparedWithTheKeptStateToItsLastByte) {
  // Over a quarter of a megabyte, so that the compare takes several pieces.
  std::string state = R"({"ended":false,"players":[],"log":")";
  state += std::string(700 * 1024, 'a');
  state += "\"}";
  struct Case {
    const char* name;
    std::string bytes;
    bool same;
  };
  std::string last = state;
  last[last.size() - 3] = 'b';
  std::string piece_edge = state;
  piece_edge[128 * 1024] = 'b';
  std::string first = state;
  first[2] = 'E';
  const std::vector<Case> cases = {
      {"the same bytes", state, true},
      {"behind a byte-order mark", "\xEF\xBB\xBF" + state, true},
      {"the last letter of the text", last, false},
      {"at the start of the second piece", piece_edge, false},
      {"the first member's name", first, false},
      {"a newline more", state + "\n", false},
      {"a letter less", state.substr(0, state.size() - 4) + "\"}", false},
      {"a mark where the text's first bytes were", "\xEF\xBB\xBF" + state.substr(3), false},
  };
  for (const Case& c : cases) {
    write_state(state);
    const auto kept = read();
    const int reads = m_status_reads;
    write_state(c.bytes);
    const auto now = read();
    EXPECT_EQ(m_status_reads, c.same ? reads : reads + 1) << c.name;
    EXPECT_EQ(now->text(), session_status_reply_text(read_session_status(root(), {now_unix_ms(), true})))
        << c.name;
    EXPECT_EQ(now->state_digest == kept->state_digest, c.same) << c.name;
  }
}

TEST_F(LiveReplies, ARewriteWithTheSameBytesGivesWhatAWholeReadGives) {
  const std::string state = R"({"ended":false,"players":[{"index":0}]})";
  // Whole seconds: the Windows runtime sets a file's time to the second.
  m_state_ms = now_unix_ms() / 1000 * 1000 - 10000;
  write_state(state);
  // A loading match newer than the state: shown until the state is newer.
  write_file(root() / "pending.json",
             R"({"state":"loading","atMs":)" + std::to_string(m_state_ms + 2500) + "}");
  const auto whole = [&] {
    return session_status_reply_text(read_session_status(root(), {now_unix_ms(), true}));
  };
  const auto first = read();
  EXPECT_EQ(first->text(), whole());
  EXPECT_EQ(first->text().find(R"("pending":null)"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    write_state(state);  // one second later each time
    const auto again = read();
    EXPECT_EQ(again->text(), whole()) << i;
    EXPECT_EQ(again->text().find(R"("pending":null)") == std::string::npos, i < 2) << i;
  }
  EXPECT_EQ(m_status_reads, 1);
  EXPECT_EQ(m_cache.state_rereads(), 3u);
}

TEST_F(LiveReplies, TheLiveFlagsFollowTheGameWithoutReadingAgain) {
  read();
  EXPECT_TRUE(m_app.state().live_flags.get().live);  // no game start known
  m_game_start = m_state_ms + 1;                      // the game started after the last write
  read();
  EXPECT_FALSE(m_app.state().live_flags.get().live);
  m_game_start.reset();
  read();
  EXPECT_TRUE(m_app.state().live_flags.get().live);
  EXPECT_EQ(m_status_reads, 1);
  // A new screen is seen at the next call.
  write_file(root() / "screen.json", R"({"screen":"battle"})");
  read();
  EXPECT_EQ(m_app.state().live_flags.get().screen, 3);
}

// What a page receives through the bridge for one read_live call message.
Json page_receives(const shell::CommandTable& commands, const std::string& message) {
  std::promise<std::string> sent;
  shell::handle_page_message(message, shell::Caller{true, "main"}, commands, shell::CommandTable{},
                             shell::PermissionSet{}, [&](std::string text) { sent.set_value(std::move(text)); });
  return parse_json_strict(sent.get_future().get()).value();
}

TEST_F(LiveReplies, APageGetsTheWholeStateUnlessItHoldsThisOneOrTheOneBefore) {
  const std::string state = R"({"ended":false,"players":[{"index":1,"hand":[]}]})";
  write_state(state);
  shell::CommandTable commands;
  register_match_commands(commands, m_app, m_services);
  const auto call = [&](const std::string& args, const std::optional<std::string>& have = std::nullopt) {
    return page_receives(commands, R"({"id":1,"cmd":"read_live","args":)" + args +
                                       (have ? R"(,"have":)" + Json(*have).dump() : "") + "}");
  };

  // A caller that does not say what it holds gets the status as it is.
  const Json plain = call("{}");
  ASSERT_TRUE(plain.contains("value"));
  EXPECT_EQ(plain["value"]["state"], parse_json_strict(state).value());
  EXPECT_FALSE(plain["value"].contains("stateDigest"));
  EXPECT_EQ(plain["value"].size(), 12u);

  // A page that holds nothing gets the state and its digest.
  const Json first = call(R"({"heldState":""})", "");
  Json value = first["value"];
  ASSERT_TRUE(value["stateDigest"].is_string());
  const std::string digest = value["stateDigest"].get<std::string>();
  value.erase("stateDigest");
  EXPECT_EQ(value, plain["value"]);

  // Rewritten with the same bytes: the new time comes without the state, to
  // the page that holds it; a page that holds another gets it whole.
  write_state(state);
  const Json held = call(R"({"heldState":)" + Json(digest).dump() + "}", first["sig"].get<std::string>());
  ASSERT_TRUE(held.contains("value")) << held.dump();
  EXPECT_FALSE(held["value"].contains("state"));
  EXPECT_EQ(held["value"]["stateHeld"], true);
  EXPECT_EQ(held["value"]["stateDigest"], digest);
  EXPECT_NE(held["value"]["stateModifiedMs"], first["value"]["stateModifiedMs"]);
  const Json other = call(R"({"heldState":"0000000000000000-2"})", "");
  EXPECT_EQ(other["value"]["state"], parse_json_strict(state).value());
  EXPECT_FALSE(other["value"].contains("stateHeld"));
  // Both forms are the same reply to the page that holds the state.
  EXPECT_EQ(held["sig"], other["sig"]);
  EXPECT_EQ(call(R"({"heldState":)" + Json(digest).dump() + "}", held["sig"].get<std::string>()),
            parse_json_strict(R"({"kind":"reply","id":1,"ok":true,"same":true})").value());

  // A changed state reaches the page that held the old one as the changes
  // from it, which give the new state; a page that holds nothing, or another
  // state, gets it whole. All three are the same reply.
  const std::string next = R"({"ended":false,"players":[{"index":1,"hand":[{"id":7}]}],"phase":"Draw"})";
  write_state(next);
  const Json changed = call(R"({"heldState":)" + Json(digest).dump() + "}", held["sig"].get<std::string>());
  ASSERT_TRUE(changed.contains("value")) << changed.dump();
  EXPECT_FALSE(changed["value"].contains("state"));
  EXPECT_EQ(changed["value"]["stateBase"], digest);
  EXPECT_NE(changed["value"]["stateDigest"], digest);
  Json applied = parse_json_strict(state).value();
  ASSERT_TRUE(test::apply_state_delta(applied, changed["value"]["stateDelta"])) << changed.dump();
  EXPECT_EQ(applied, parse_json_strict(next).value());
  // To those the state comes in its short form: the hand's card apart.
  const auto whole_state = [](const Json& value) {
    nlohmann::ordered_json state = nlohmann::ordered_json::parse(value["state"].dump());
    if (!value.contains("stateCards")) return Json();
    if (!test::expand_short_state(state, nlohmann::ordered_json::parse(value["stateCards"].dump()))) return Json();
    return parse_json_strict(state.dump()).value();
  };
  for (const std::string& holds : {std::string(), std::string("0000000000000000-2")}) {
    const Json whole = call(R"({"heldState":)" + Json(holds).dump() + "}", "");
    EXPECT_EQ(whole_state(whole["value"]), parse_json_strict(next).value()) << whole.dump();
    EXPECT_FALSE(whole["value"].contains("stateDelta"));
    EXPECT_EQ(whole["sig"], changed["sig"]);
  }
  // Changed again: the page that still holds the first state gets it whole.
  write_state(R"({"ended":true,"players":[]})");
  const Json again = call(R"({"heldState":)" + Json(digest).dump() + "}", changed["sig"].get<std::string>());
  EXPECT_EQ(again["value"]["state"]["ended"], true);
  EXPECT_FALSE(again["value"].contains("stateDelta"));

  // Another match of many cards in place of the one held: its steps would
  // write every card, so it comes whole in its short form, and a change of
  // it after that as its steps.
  const Json ended = call(R"({"heldState":"0000000000000000-2"})", "");
  std::string cards;
  for (int i = 0; i < 400; ++i) cards += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"key":"Card_Std","name":"A card"})";
  const std::string large = R"({"ended":false,"players":[{"index":1,"deck":[)" + cards + R"(],"hand":[]}]})";
  write_state(large);
  const Json replaced = call(R"({"heldState":)" + ended["value"]["stateDigest"].dump() + "}", ended["sig"].get<std::string>());
  ASSERT_TRUE(replaced.contains("value")) << replaced.dump();
  EXPECT_FALSE(replaced["value"].contains("stateDelta"));
  EXPECT_EQ(whole_state(replaced["value"]), parse_json_strict(large).value());
  EXPECT_LT(replaced["value"].dump().size(), large.size() / 4);
  const std::string drawn = R"({"ended":false,"players":[{"index":1,"deck":[)" + cards.substr(0, cards.rfind(",{")) +
                            R"(],"hand":[{"id":399,"key":"Card_Std","name":"A card"}]}]})";
  write_state(drawn);
  const Json draw = call(R"({"heldState":)" + replaced["value"]["stateDigest"].dump() + "}", replaced["sig"].get<std::string>());
  ASSERT_TRUE(draw["value"].contains("stateDelta")) << draw.dump();
  EXPECT_LT(draw["value"]["stateDelta"].dump().size(), 200u);

  // No state: a null digest, and nothing is ever left out.
  fs::remove(state_file());
  const Json none = call(R"({"heldState":)" + Json(digest).dump() + "}");
  EXPECT_TRUE(none["value"]["state"].is_null());
  EXPECT_TRUE(none["value"]["stateDigest"].is_null());
  EXPECT_TRUE(none["value"]["error"].is_string());
}

TEST(ReadLiveWorker, CallsDuringAReadShareTheNextRead) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  int reads = 0;
  auto worker = std::make_shared<ReadLiveWorker>([&] {
    std::unique_lock<std::mutex> guard(lock);
    const int n = ++reads;
    changed.notify_all();
    if (n == 1) changed.wait(guard, [&] { return release; });
    auto reply = std::make_shared<LiveReply>("[" + std::to_string(n) + "]");
    reply->signature = "s" + std::to_string(n);
    return std::shared_ptr<const LiveReply>(reply);
  });
  std::promise<std::string> answers[3];
  const auto ask = [&](int i) {
    worker->ask(shell::Responder(
        [](shell::Reply) {}, {},
        [&answers, i](std::shared_ptr<const std::string> text, std::string) { answers[i].set_value(*text); }));
  };
  ask(0);
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return reads == 1; });  // the first read is under way
  }
  ask(1);
  ask(2);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(answers[0].get_future().get(), "[1]");
  EXPECT_EQ(answers[1].get_future().get(), "[2]");
  EXPECT_EQ(answers[2].get_future().get(), "[2]");
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(reads, 2);
}

// The heap a large document took is given back once a much smaller reply
// takes its place, and only then: not while large replies follow each other,
// nor for small ones.
TEST(ReadLiveWorker, GivesMemoryBackOnceALargeReplyIsReplacedByAMuchSmallerOne) {
  constexpr size_t MiB = size_t{1} << 20;
  const std::vector<size_t> sizes = {100,     2 * MiB, 2 * MiB,    3 * MiB / 2, 100, 100,
                                     3 * MiB, MiB,     400 * 1024, 100};
  std::atomic<size_t> read{0};
  std::mutex lock;
  std::vector<size_t> released_after;  // the reads after which memory was given back
  auto worker = std::make_shared<ReadLiveWorker>(
      [&] {
        auto reply = std::make_shared<LiveReply>(std::string(sizes[read++], 'x'));
        return std::shared_ptr<const LiveReply>(reply);
      },
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        released_after.push_back(read.load());
      });
  // One call at a time: the worker gives memory back before it takes the
  // next call, so each answer shows what the call before it did.
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::promise<size_t> answered;
    worker->ask(shell::Responder([](shell::Reply) {}, {},
                                 [&answered](std::shared_ptr<const std::string> text, std::string) {
                                   answered.set_value(text->size());
                                 }));
    EXPECT_EQ(answered.get_future().get(), sizes[i]);
  }
  std::lock_guard<std::mutex> guard(lock);
  // After the first small reply, after 1 MiB (under half of 3), and after
  // 400 KiB (under half of that 1 MiB); the small reply last follows a
  // reply under 1 MiB.
  EXPECT_EQ(released_after, (std::vector<size_t>{5, 8, 9}));
}

}  // namespace
}  // namespace qm
