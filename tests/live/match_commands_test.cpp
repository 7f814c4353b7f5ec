// The match-data commands over a real sessions folder, a real folder watcher
// and a headless shell that records the events it is asked to send.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "live/match_commands.h"
#include "sessions/sessions_watcher.h"
#include "shell/asset_scope.h"
#include "shell/headless_shell.h"
#include "test_support/env.h"
#include "test_support/path_json.h"
#include "test_support/wine.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A windowless shell with a real asset scope.
class ScopedShell : public shell::HeadlessShell {
 public:
  shell::AssetScope* asset_scope() override { return &m_scope; }

 private:
  shell::AssetScope m_scope;
};

class MatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime->shell = &m_shell;
    m_runtime->state = std::make_shared<AppState>(std::nullopt, RootSource::none);
    m_services.resolve_sessions_root = [this] { return m_detected; };
    m_services.data_folder = [this]() -> OptionalFolder { return m_dir.path() / "Quillmark"; };
    m_services.user_profile = []() -> OptionalFolder { return std::nullopt; };
    m_services.game_start_ms = []() -> std::optional<uint64_t> { return std::nullopt; };
    m_services.read_status = [](const fs::path& root, const std::optional<ArtInfo>* art) {
      return read_session_status(root, SessionReadInputs{0, true, art});
    };
    register_match_commands(m_table, m_app, m_services);
  }

  // The watcher's emitter thread holds the application handle, as it does for
  // the whole run of the program; dropping the watcher lets it end. The shell
  // it reaches is never freed (as the program's is not) so that a last event
  // on its way still lands somewhere.
  void TearDown() override { state().sessions_watcher.set(nullptr); }

  AppState& state() { return m_app.state(); }
  fs::path root() const { return m_dir.path() / "sessions"; }

  // Calls a command through the table, as a page would.
  // Commands that answer from another thread are waited for.
  shell::Reply call(const std::string& name, const std::string& args = "{}") {
    struct Answer {
      std::mutex mutex;
      std::condition_variable ready;
      std::optional<shell::Reply> reply;
    };
    auto answer = std::make_shared<Answer>();
    const bool known = m_table.dispatch(name, *parse_json_strict(args), {"main"},
                                        shell::Responder([answer](shell::Reply r) {
                                          const std::lock_guard<std::mutex> lock(answer->mutex);
                                          answer->reply = std::move(r);
                                          answer->ready.notify_all();
                                        }));
    EXPECT_TRUE(known);
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->ready.wait_for(lock, std::chrono::seconds(20), [&] { return answer->reply.has_value(); })) {
      return make_error("no answer");
    }
    return std::move(*answer->reply);
  }

  size_t sessions_changed_events() {
    size_t n = 0;
    for (const auto& [name, payload] : m_shell.emitted()) {
      if (name == "sessions-changed" && payload == "null") ++n;
    }
    return n;
  }

  bool wait_for_events(size_t n) {
    for (int i = 0; i < 300; ++i) {
      if (sessions_changed_events() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::TempDir m_dir;
  ScopedShell& m_shell = *new ScopedShell;  // kept for the process, see TearDown
  std::shared_ptr<AppRuntime> m_runtime = std::make_shared<AppRuntime>();
  AppHandle m_app{m_runtime};
  MatchDataServices m_services;
  shell::CommandTable m_table;
  OptionalFolder m_detected;
};

TEST_F(MatchCommands, ReadLiveWithoutAFolderResetsTheLiveFlags) {
  state().live_flags.set(StoredLiveFlags{true, 3});
  const auto reply = call("read_live", R"({"x":1})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(to_compact(*reply),
            R"({"sessionsRoot":"","session":null,"sessionSource":null,"sessionDir":null,)"
            R"("statePath":null,"stateModifiedMs":null,"stateSize":null,"state":null,"pending":null,)"
            R"("art":null,"hideOpponent":true,"error":"No sessions folder found yet. The plugin )"
            R"(writes under %LOCALAPPDATA%\\Quillmark\\sessions as soon as it loads; meanwhile )"
            R"(you can pick any folder to read."})");
  EXPECT_EQ(state().live_flags.get(), (StoredLiveFlags{false, 0}));
  EXPECT_FALSE(state().sessions_watcher.get());
}

TEST_F(MatchCommands, ReadLiveWatchesTheFolderAndKeepsTheLiveFlags) {
  write_file(root() / "current", "session_a\n");
  write_file(root() / "session_a" / "state.json", R"({"ended":false,"turn":1})");
  write_file(root() / "screen.json", R"({"screen":"Battle"})");
  state().sessions_root.set(root());

  const auto first = call("read_live");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["state"], OrderedJson::parse(R"({"ended":false,"turn":1})"));
  EXPECT_EQ(state().live_flags.get(), (StoredLiveFlags{true, 3}));
  ASSERT_TRUE(state().sessions_watcher.get());
  EXPECT_EQ(state().watched_root.get(), root());

  // The plugin rewrites the state: one event, and the next read has it.
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine reports nothing from the sub-folders of a subtree watch";
  }
  for (int i = 2; i < 6; ++i) {
    write_file(root() / "session_a" / "state.json", R"({"ended":true,"turn":)" + std::to_string(i) + "}");
  }
  ASSERT_TRUE(wait_for_events(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sessions_changed_events(), 1u);
  const auto second = call("read_live");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["state"]["turn"], 5);
  EXPECT_EQ(state().live_flags.get(), (StoredLiveFlags{false, 3}));
}

TEST_F(MatchCommands, TheWatchFollowsAFolderThatGoesAndComesBack) {
  state().sessions_root.set(root());
  ASSERT_TRUE(call("read_live"));  // not there yet: nothing watched, no watcher
  EXPECT_EQ(state().watched_root.get(), std::nullopt);
  EXPECT_FALSE(state().sessions_watcher.get());

  fs::create_directories(root());
  ASSERT_TRUE(call("read_live"));
  EXPECT_EQ(state().watched_root.get(), root());
  const auto watcher = state().sessions_watcher.get();
  ASSERT_TRUE(watcher);

  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps a watched folder that was deleted until its watch ends";
  }
  fs::remove_all(root());
  ASSERT_TRUE(call("read_live"));
  EXPECT_EQ(state().watched_root.get(), std::nullopt);
  EXPECT_EQ(state().sessions_watcher.get(), watcher);  // moved, never rebuilt

  fs::create_directories(root());
  ASSERT_TRUE(call("read_live"));
  EXPECT_EQ(state().watched_root.get(), root());
  const size_t before = sessions_changed_events();
  write_file(root() / "pending.json", "{}");
  EXPECT_TRUE(wait_for_events(before + 1));
}

TEST_F(MatchCommands, AFolderMadeAgainBetweenTwoReadsIsWatchedAgain) {
  fs::create_directories(root());
  state().sessions_root.set(root());
  ASSERT_TRUE(call("read_live"));
  const auto watcher = state().sessions_watcher.get();
  ASSERT_TRUE(watcher);

  fs::remove_all(root());
  for (int i = 0; i < 300 && watcher->platform_watcher().watching(root()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  fs::create_directories(root());
  ASSERT_TRUE(call("read_live"));
  EXPECT_TRUE(watcher->platform_watcher().watching(root()));
  const size_t before = sessions_changed_events();
  write_file(root() / "current", "session_a");
  EXPECT_TRUE(wait_for_events(before + 1));
}

TEST_F(MatchCommands, SetSessionsRoot) {
  const auto blank = call("set_sessions_root", R"({"path":"  \t "})");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.message(), "Choose a folder first.");

  write_file(m_dir.path() / "a-file", "x");
  const std::string file = (m_dir.path() / "a-file").string();
  const auto not_folder =
      call("set_sessions_root", R"({"path":")" + test::json_path_text(file) + R"("})");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.message(), "That folder does not exist: " + file);
  EXPECT_EQ(state().sessions_root.get(), std::nullopt);
  EXPECT_EQ(state().root_source.get(), RootSource::none);

  const auto missing_key = call("set_sessions_root");
  ASSERT_FALSE(missing_key);
  EXPECT_NE(missing_key.message().find("`path`"), std::string::npos);

  fs::create_directories(root());
  m_detected = m_dir.path() / "detected";
  const auto set =
      call("set_sessions_root", R"({"path":"  )" + test::json_path_text(root()) + R"( "})");
  ASSERT_TRUE(set) << set.message();
  EXPECT_EQ(to_compact(*set), R"({"sessionsRoot":")" + test::json_path_text(root()) +
                                  R"(","detected":")" + test::json_path_text(*m_detected) +
                                  R"(","dataRoot":")" +
                                  test::json_path_text(m_dir.path() / "Quillmark") +
                                  R"(","exists":true,"source":"override"})");
  EXPECT_EQ(state().watched_root.get(), root());
  EXPECT_TRUE(m_shell.asset_scope()->contains(m_dir.path() / "cardart" / "x.png"));

  // The same folder with a trailing separator is already watched.
  ASSERT_TRUE(
      call("set_sessions_root", R"({"path":")" + test::json_path_text(root()) + R"(/"})"));
  EXPECT_EQ(state().watched_root.get()->native(), root().native());
}

TEST_F(MatchCommands, GetSettingsOfAFolderThatDoesNotExist) {
  state().sessions_root.set(root());
  state().root_source.set(RootSource::override_);
  m_detected = root();
  const auto info = call("get_settings");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["sessionsRoot"], root().string());
  EXPECT_EQ((*info)["detected"], root().string());
  EXPECT_EQ((*info)["exists"], false);
  EXPECT_EQ((*info)["source"], "override");
}

TEST_F(MatchCommands, CardArt) {
  EXPECT_EQ(to_compact(*call("card_art", R"({"keys":["Fire_Std"]})")), "{}");  // no folder
  state().sessions_root.set(root());
  write_file(m_dir.path() / "cardart" / "Fire_Std.png", "png");
  const auto art = call("card_art", R"({"keys":["Fire_Std","Nope_A"]})");
  ASSERT_TRUE(art);
  EXPECT_EQ(to_compact(*art),
            R"({"Fire_Std":")" + test::json_path_text(m_dir.path() / "cardart" / "Fire_Std.png") +
                R"("})");
  EXPECT_TRUE(call("card_art", R"({"keys":[]})"));
  EXPECT_FALSE(call("card_art", R"({"keys":["a",1]})"));
}

TEST_F(MatchCommands, LoadCarddbBuildsOncePerRun) {
  const fs::path cache = m_dir.path() / "cc";
  test::set_env("QUILLMARK_CARDDB", cache.string());
  const auto first = call("load_carddb");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["health"]["ok"], false);
  EXPECT_TRUE((*first)["health"]["error"].is_string());

  // The game writes its cache afterwards: the first answer stays for the run.
  write_file(cache / "Manifest" / "Version.json", R"({"Entries":[]})");
  write_file(cache / "CardBaseData" / "a.json", R"({"Key":"A"})");
  write_file(cache / "CardVariantData" / "a.json", R"({"BaseKey":"A","VariantSuffix":"1"})");
  const auto second = call("load_carddb");
  test::unset_env("QUILLMARK_CARDDB");
  ASSERT_TRUE(second);
  EXPECT_EQ(to_compact(*second), to_compact(*first));
  EXPECT_EQ(load_carddb(state(), m_services), load_carddb(state(), m_services));
}

TEST(MatchCommandsPaths, SameFolderIgnoresATrailingSeparator) {
  EXPECT_TRUE(same_folder_path("/a/b", "/a/b/"));
  EXPECT_TRUE(same_folder_path("/a/b//", "/a/b"));
  EXPECT_FALSE(same_folder_path("/a/b", "/a/c"));
  EXPECT_FALSE(same_folder_path("/a/b", "/a/b/c"));
  EXPECT_FALSE(same_folder_path("/a/b/..", "/a"));
}

}  // namespace
}  // namespace qm
