// The BepInEx log scan, the wait for the loader on a virtual clock, and the
// close of the game.

#include "setup/game_launch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/platform_texts.h"

#include "setup/fake_setup_machine.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

using test::FakeMachine;
using test::GameMode;
using test::write_file;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(LogScan, VersionAndFlagsLineByLine) {
  struct Case {
    const char* log;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"[Info] Loading [Corvane Deck Tracker 1.4.2]]\n", "1.4.2"},
      {"Loading [Corvane Deck Tracker 1.4.2 ]", "1.4.2"},
      {"Loading [Corvane Deck Tracker 1.4.2] \n", "1.4.2]"},  // brackets go before the trim
      {"Loading [Corvane Deck Tracker 1.0]\r\nLoading [Corvane Deck Tracker 1.1]\r\n", "1.1"},
      {"Loading [Corvane Deck Tracker 2.0 Loading [Corvane Deck Tracker 3.0]", "2.0"},
      {"Loading [Corvane Deck Tracker ]", ""},
      {"loading [corvane deck tracker 1.0]", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_log_text(c.log).loadedVersion, c.version) << c.log;
  }

  const LogScan all = scan_log_text(
      "BepInEx 6.0.0-be.791 - CorvaneTCG (Preloader)\n"
      "Running Cpp2IL\n"
      "Chainloader startup complete\n"
      "Hooks installed: 7\n"
      "Failed to install hooks");
  EXPECT_EQ(all, (LogScan{std::nullopt, true, true, true, true, true}));
  // Both words of the start line on one line, case counted.
  EXPECT_FALSE(scan_log_text("BepInEx 6.0.0\nPreloader\n").bepinexStarted);
  EXPECT_FALSE(scan_log_text("chainloader startup complete").chainloaderComplete);
  EXPECT_TRUE(hooks_settled(scan_log_text("Failed to install hooks")));
  EXPECT_FALSE(hooks_settled(scan_log_text("Chainloader startup complete")));
}

TEST(LogScan, ReadsOnlyTheTailAndWhatCameAfterTheBaseline) {
  test::TempDir t;
  const auto log = t.path() / "BepInEx/LogOutput.log";
  std::string big = "Chainloader startup complete\n" + std::string(1024 * 1024, 'a') + "\n" +
                    std::string(1024 * 1024, 'b') + "\nHooks installed: 1\n";
  write_file(log, big);
  const LogScan tail = scan_bepinex_log(t.path());
  EXPECT_FALSE(tail.chainloaderComplete);
  EXPECT_TRUE(tail.hooksInstalled);
  EXPECT_EQ(scan_bepinex_log(t.path() / "elsewhere"), LogScan{});

  // An old session's log that could not be deleted: its lines do not count,
  // what is appended after the launch does.
  write_file(log, "Chainloader startup complete\n");
  const LogBaseline old = log_baseline(log);
  EXPECT_FALSE(scan_bepinex_log(t.path(), old).chainloaderComplete);
  std::ofstream(log, std::ios::app | std::ios::binary) << "Hooks installed: 2\n";
  EXPECT_EQ(scan_bepinex_log(t.path(), old), (LogScan{std::nullopt, false, false, false, true, false}));
  // Written anew (removed and made again, even where the system gives the
  // new file the old one's number, or cut and written again): all of it counts.
  std::filesystem::remove(log);
  write_file(log, "[Message] Chainloader startup complete\n");
  EXPECT_TRUE(scan_bepinex_log(t.path(), old).chainloaderComplete);
  write_file(log, "Chainloader startup complete\n");
  const LogBaseline again = log_baseline(log);
  write_file(log, "BepInEx 6.0 Preloader\nChainloader startup complete\n");
  EXPECT_TRUE(scan_bepinex_log(t.path(), again).chainloaderComplete);
}

#ifndef _WIN32
// The logs are the game's files: a pipe or a folder at a log's name is no log,
// and nothing waits for a writer.
TEST(LogScan, PipeOrFolderAtTheLogNameIsNoLog) {
  test::TempDir t;
  std::filesystem::create_directories(t.path() / "BepInEx");
  const auto log = t.path() / kBepinexOutputLog;
  for (const char* kind : {"pipe", "folder"}) {
    std::filesystem::remove_all(log);
    if (std::string(kind) == "pipe") {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(log);
    }
    const LogBaseline baseline = log_baseline(log);
    EXPECT_FALSE(baseline.file) << kind;
    EXPECT_EQ(read_log_tail(log, baseline), "") << kind;
    EXPECT_EQ(read_log_head(log, baseline, 100), std::nullopt) << kind;
    EXPECT_EQ(scan_bepinex_log(t.path()), LogScan{}) << kind;
  }
}
#endif

class WaitTest : public ::testing::Test {
 protected:
  Result<LogScan> wait(const LogRule& rule, std::chrono::seconds limit = 900s,
                       const LaunchBaseline& baseline = {}) {
    return wait_for_bepinex(platform, t.path(), rule, limit,
                            [this](const std::string& l) {
                              lines.push_back(l);
                              times.push_back(machine.clock);
                            },
                            baseline);
  }
  test::TempDir t;
  FakeMachine machine{t.path()};
  SetupPlatform platform = machine.platform({}, std::nullopt);
  Lines lines;
  std::vector<std::chrono::milliseconds> times;
};

TEST_F(WaitTest, NoLogRunsToTheLimitWithProgressEveryTenSeconds) {
  machine.running = true;  // the game runs, BepInEx writes nothing
  const Result<LogScan> r = wait(chainloader_complete);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Timed out after 15 minutes waiting for BepInEx. Last line: (empty log)");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "waiting for the game\u2026 10s");
  EXPECT_EQ(times[0], 10200ms);
  EXPECT_EQ(lines[1], "waiting for the game\u2026 20s");
  EXPECT_EQ(times[1], 20400ms);
  EXPECT_EQ(lines.size(), 88u);  // one per 10.2 s up to 900 s
  EXPECT_EQ(machine.clock, 900300ms);
}

// The opener takes the launch and ends, and no game process ever shows: the
// wait is the same, but the failure says that the game did not start and
// where to look, instead of blaming the mod loader.
TEST_F(WaitTest, NoGameProcessEverSeenSaysTheGameDidNotStart) {
  machine.game_starts = false;
  const Result<LogScan> r = first_launch(platform, t.path(), [this](const std::string& l) {
    lines.push_back(l);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Corvane TCG did not start: no game process appeared in the 15 minutes after the "
            "launch was handed to Steam. Look in Steam: it may be closed, signed out, still "
            "updating the game or waiting on a message.");
  EXPECT_EQ(machine.launches.size(), 1u);
  EXPECT_EQ(lines.size(), 88u);
  EXPECT_EQ(machine.clock, 900300ms);

  // A game that showed and went before BepInEx wrote a line: the loader's wait
  // timed out, as before.
  machine.clock = {};
  machine.running = true;
  machine.at(5s, [this] { machine.running = false; });
  const Result<LogScan> shown = wait(hooks_settled, 240s);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.message(),
            "Timed out after 4 minutes waiting for BepInEx. Last line: (empty log)");
}

// An opener that cannot be started at all gives the system's reason, not an
// exit status it never had.
TEST_F(WaitTest, AnOpenerThatCannotStartGivesTheSystemsReason) {
  machine.launch_error = "No such file or directory (os error 2)";
  const Result<LogScan> r = first_launch(platform, t.path(), [](const std::string&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), launch_unstarted_text(platform_texts(), "No such file or directory (os error 2)"));
  EXPECT_EQ(machine.close_requests, 0);
#ifndef _WIN32
  // The real detached start of an opener that is not there.
  platform.open_url = [](const std::string& url) {
    return open_url_detached("/nonexistent/xdg-open", url);
  };
  const Status launched = launch_game_via_steam(platform);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.message(),
            "The launch could not be handed to Steam: xdg-open could not be started: No such "
            "file or directory (os error 2)");
#endif
}

TEST_F(WaitTest, LabelsFollowTheLogAndTheLastLineIsReported) {
  machine.at(1s, [&] { machine.log_line("Running Cpp2IL"); });
  machine.at(11s, [&] { machine.log_line("Chainloader startup complete"); });
  const Result<LogScan> r = wait(hooks_settled, 240s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Timed out after 4 minutes waiting for BepInEx. Last line: Chainloader startup "
            "complete");
  EXPECT_EQ(lines[0], "generating interop assemblies\u2026 10s");
}

TEST_F(WaitTest, ErrorLogAndGameExit) {
  write_file(t.path() / "BepInEx/ErrorLog.log", "  \n\n \r\n");
  machine.at(2s, [&] { machine.log_line("Chainloader startup complete"); });
  EXPECT_TRUE(wait(chainloader_complete));  // a blank error log is no error

  write_file(t.path() / "BepInEx/ErrorLog.log", "\nsecond\nthird\nfourth\nfifth\n");
  EXPECT_TRUE(wait(chainloader_complete));  // the goal wins in the same pass
  Result<LogScan> r = wait(hooks_settled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "BepInEx reported a fatal error:  second third");

  // The same error log from before the launch is not this launch's error.
  const LaunchBaseline old{log_baseline(t.path() / "BepInEx/LogOutput.log"),
                           log_baseline(t.path() / "BepInEx/ErrorLog.log")};
  machine.running = true;
  machine.at(1s, [&] { machine.log_line("Hooks installed: 3"); });
  EXPECT_TRUE(wait(hooks_settled, 240s, old));

  std::filesystem::remove(t.path() / "BepInEx/ErrorLog.log");
  std::filesystem::remove(t.path() / "BepInEx/LogOutput.log");
  machine.running = false;
  machine.log_line("BepInEx 6.0.0-be.791 (Preloader)");
  r = wait(hooks_settled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "The game closed before BepInEx finished starting.");
}

TEST_F(WaitTest, LaunchRefusedAndTheCloseOfTheGame) {
  machine.launch_code = 2;
  Result<LogScan> r = first_launch(platform, t.path(), [](const std::string&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), launch_refused_text(platform_texts(), 2));
  EXPECT_EQ(machine.close_requests, 0);

  close_game(platform);  // nothing runs: nothing is asked
  EXPECT_EQ(machine.close_requests, 0);

  machine.running = true;
  machine.clock = {};
  close_game(platform);  // closes politely at once
  EXPECT_EQ(machine.close_requests, 1);
  EXPECT_EQ(machine.terminations, 0);
  EXPECT_EQ(machine.clock, 0ms);

  machine.running = true;
  machine.mode = GameMode::stubborn;
  close_game(platform);  // ended after the wait, through the hold
  EXPECT_EQ(machine.terminations, 1);
  EXPECT_FALSE(machine.running);
  EXPECT_EQ(machine.clock, 30000ms);
}

TEST_F(WaitTest, SecondLaunchSucceedsOnFailedHooksAndDeletesTheOldLogs) {
  write_file(t.path() / "CorvaneTCG.exe", "game");
  write_file(t.path() / "BepInEx/interop/Quarl.dll", "q");
  write_file(t.path() / "BepInEx/LogOutput.log", "Hooks installed: 1\n");
  write_file(t.path() / "BepInEx/ErrorLog.log", "old failure\n");
  machine.mode = GameMode::hookfail;
  const Result<LogScan> r = second_launch(platform, t.path(), [](const std::string&) {});
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->hooksFailed);
  EXPECT_FALSE(r->hooksInstalled);
  EXPECT_FALSE(std::filesystem::exists(t.path() / "BepInEx/ErrorLog.log"));
  EXPECT_FALSE(machine.running);
}

}  // namespace
}  // namespace qm
