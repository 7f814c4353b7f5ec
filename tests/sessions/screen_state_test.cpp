#include "sessions/screen_state.h"

#include <gtest/gtest.h>

#include "fixtures/temp_tree.h"
#include "test_support/pipe_feeder.h"

namespace qm {
namespace {

using testing::TempTree;

constexpr uint64_t kStart = 1765790000000;  // the game process's start

TEST(ScreenState, ScreenJsonDocuments) {
  struct Case {
    std::optional<std::string> text;  // nothing: no screen.json
    std::optional<uint64_t> start;
    ScreenKind screen;
  } cases[] = {
      {std::nullopt, kStart, ScreenKind::unknown},
      {R"({"screen":"battle","atMs":1765790000000})", kStart, ScreenKind::battle},  // at the start
      {R"({"screen":"BATTLE"})", kStart, ScreenKind::battle},
      {R"({"screen":"Home","atMs":1765790000001})", kStart, ScreenKind::home},
      {R"({"screen":"other"})", std::nullopt, ScreenKind::other},
      {"\xEF\xBB\xBF{\"screen\":\"home\"}", kStart, ScreenKind::home},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"screen\":\"home\"}", kStart, ScreenKind::unknown},
      {R"({"screen":" home"})", kStart, ScreenKind::unknown},
      {R"({"screen":"lobby"})", kStart, ScreenKind::unknown},
      {R"({"screen":"b\u00c1ttle"})", kStart, ScreenKind::unknown},  // only ASCII is folded
      {R"({"screen":3})", kStart, ScreenKind::unknown},
      {R"(["battle"])", kStart, ScreenKind::unknown},
      {R"({"screen":"battle"} x)", kStart, ScreenKind::unknown},
      {"{\"screen\":\"battle\xFF\"}", kStart, ScreenKind::unknown},  // not UTF-8
      // Older than the game process: an earlier run of the game.
      {R"({"screen":"battle","atMs":1765789999999})", kStart, ScreenKind::unknown},
      // Without a known start, or without a usable atMs, never stale.
      {R"({"screen":"battle","atMs":1})", std::nullopt, ScreenKind::battle},
      {R"({"screen":"battle","atMs":-5})", kStart, ScreenKind::battle},
      {R"({"screen":"battle","atMs":1.5})", kStart, ScreenKind::battle},
      {R"({"screen":"battle","atMs":"1"})", kStart, ScreenKind::battle},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.mkdir("s");
    if (c.text) tree.write("s/screen.json", *c.text);
    const LiveFlags flags = read_screen_state(tree / "s", SessionStatus{}, c.start);
    EXPECT_EQ(flags.screen, c.screen) << c.text.value_or("(none)");
    EXPECT_FALSE(flags.live);
  }
}

TEST(ScreenState, LiveFromStateAndPending) {
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::optional<uint64_t> state_ms;
    std::optional<std::string> pending;
    std::optional<uint64_t> start;
    bool live;
  } cases[] = {
      {"no state, no pending", std::nullopt, std::nullopt, std::nullopt, kStart, false},
      {"state written at the start", R"({"ended":false})", kStart, std::nullopt, kStart, true},
      {"state written before the start", R"({"ended":false})", kStart - 1, std::nullopt, kStart,
       false},
      {"old state, game not running", R"({})", 5, std::nullopt, std::nullopt, true},
      {"ended", R"({"ended":true})", kStart + 5, std::nullopt, kStart, false},
      {"ended as text does not end", R"({"ended":"true"})", kStart, std::nullopt, kStart, true},
      {"ended as 1 does not end", R"({"ended":1})", kStart, std::nullopt, kStart, true},
      {"ended, newer pending loading", R"({"ended":true})", kStart + 5,
       R"({"state":"loading","atMs":1765790000010})", kStart, true},
      {"pending from before the start", std::nullopt, std::nullopt,
       R"({"state":"loading","atMs":1765789999999})", kStart, false},
      {"pending without start", std::nullopt, std::nullopt,
       R"({"state":"loading","atMs":1})", std::nullopt, true},
      {"pending with atMs as text", std::nullopt, std::nullopt,
       R"({"state":"loading","atMs":"1"})", kStart, true},
      {"old state rescued by pending", R"({})", kStart - 1,
       R"({"state":"loading","atMs":1765790000000})", kStart, true},
  };
  for (const auto& c : cases) {
    TempTree tree;
    SessionStatus status;
    if (c.state) status.state = *parse_json_strict(*c.state);
    status.state_modified_ms = c.state_ms;
    if (c.state_ms) status.state_size = 2;
    if (c.pending) status.pending = *parse_json_strict(*c.pending);
    const LiveFlags flags = read_screen_state(tree / "missing", status, c.start);
    EXPECT_EQ(flags, (LiveFlags{c.live, ScreenKind::unknown})) << c.name;
  }
}

// The plugin's screen.json is outside input: a pipe or a device at its name
// is refused at once (never waited on, never read without end), and a file
// past the ceiling is not read.
TEST(ScreenState, ScreenJsonThatIsNoFitFileIsUnknown) {
  const std::string battle = R"({"screen":"battle"})";
  TempTree tree;
  tree.mkdir("s");
  const auto screen = tree / "s/screen.json";
  const auto read = [&] { return read_screen_state(tree / "s", SessionStatus{}, kStart).screen; };

  tree.write("s/screen.json", battle + std::string(kSmallFileMaxBytes - battle.size(), ' '));
  EXPECT_EQ(read(), ScreenKind::battle);  // at the ceiling
  tree.write("s/screen.json", battle + std::string(kSmallFileMaxBytes - battle.size() + 1, ' '));
  EXPECT_EQ(read(), ScreenKind::unknown);  // one byte past it
  std::filesystem::remove(screen);
#ifndef _WIN32
  {
    test::PipeFeeder pipe(screen, battle);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(read(), ScreenKind::unknown);
  }
  std::filesystem::remove(screen);
  std::filesystem::create_symlink("/dev/zero", screen);
  EXPECT_EQ(read(), ScreenKind::unknown);
#endif
}

TEST(ScreenState, FromARealSessionsFolder) {
  TempTree tree;
  tree.write("s/current", "session_a");
  TempTree::set_mtime_ms(tree.write("s/session_a/state.json", R"({"ended":false})"), kStart + 10);
  tree.write("s/screen.json", R"({"screen":"battle","atMs":1765790000005})");
  const auto status = read_session_status(tree / "s", {.now_ms = kStart + 20});
  EXPECT_EQ(read_screen_state(tree / "s", status, kStart),
            (LiveFlags{true, ScreenKind::battle}));
  // A later run of the game: both the screen and the state are from before.
  EXPECT_EQ(read_screen_state(tree / "s", status, kStart + 11),
            (LiveFlags{false, ScreenKind::unknown}));
}

}  // namespace
}  // namespace qm
