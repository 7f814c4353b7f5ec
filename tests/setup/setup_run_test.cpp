// The whole setup run on a real folder, with the real archive code against a
// local HTTPS server and a scripted game on a virtual clock.

#include "setup/setup_runner.h"

#include <gtest/gtest.h>

#include "common/platform_texts.h"

#include "platform/single_instance.h"
#include "setup/bepinex_config.h"
#include "setup/fake_setup_machine.h"
#include "setup/probes.h"
#include "setup/setup_fixture.h"

namespace qm {
namespace {

using test::Elevator;
using test::FakeMachine;
using test::GameMode;
using test::read_file;
using test::write_file;
using Lines = std::vector<std::string>;

// Runs run_setup against the shared fixture, with a FakeMachine standing in for the game, the
// Steam launches, the clock and the elevated helper. The machine is built on f.game, so f must be
// declared before it, as it is.
class SetupRunTest : public ::testing::Test {
 protected:
  // A failed HTTPS server stops the test, since runs download from it. The game folder resolves to
  // f.game with source "saved", which is the default that folder_line reports.
  void SetUp() override {
    if (!f.folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    machine.resolution = {f.game, "saved"};
  }

  // Each call starts from an empty transcript and collects every progress line through the
  // callback. It records "ok" or the failure message, so lines_text can say how the run ended.
  Status run(SetupOptions options = {}) {
    lines.clear();
    const SetupPlatform platform = machine.platform(f.archive, f.payload);
    Status r = run_setup(options, f.payload, [this](const std::string& l) { lines.push_back(l); },
                         platform);
    last_error = r ? "ok" : r.message();
    return r;
  }

  // The lines of the last run and how it ended, for a failure's message.
  std::string lines_text() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out + "ended: " + last_error;
  }

  // A folder the way a finished run leaves it.
  void finish_folder() {
    // The launches of this setup run are dropped, so later checks count only the launches of the
    // run under test.
    ASSERT_TRUE(run()) << lines_text();
    machine.launches.clear();
  }

  std::string folder_line(const std::string& source = "saved") const {
    return "game folder: " + f.game.string() + " (" + source + ")";
  }

  test::SetupFixture f;
  FakeMachine machine{f.game};
  Lines lines;
  std::string last_error;
};

// The transcript after the folder line for a finished folder: every step finds its piece in place,
// so nothing is downloaded or launched.
const Lines kNothingToDo = {
    "BepInEx 6.0.0-be.791 already in place",
    "log settings: UnityLogListening off, console off",
    "interop assemblies already present",
    "plugin already up to date",
    "nothing to do \u2014 everything is in place",
};

TEST_F(SetupRunTest, FreshFolderGetsTheWholeSetupAndASecondRunFindsNothingToDo) {
  ASSERT_TRUE(run()) << lines_text();
  // A fresh folder goes through every step. The count of three files leaves out the directory
  // entry. While interop is generated, the first launch ticks at 10s and 20s of virtual time.
  EXPECT_EQ(lines, (Lines{
                       folder_line(),
                       "downloading BepInEx 6.0.0-be.791\u2026",
                       "extracting BepInEx\u2026",
                       "BepInEx 6.0.0-be.791 installed (3 files)",
                       "log settings: UnityLogListening off, console off",
                       "first launch: BepInEx is generating the game's interop assemblies\u2026",
                       "generating interop assemblies\u2026 10s",
                       "generating interop assemblies\u2026 20s",
                       "interop assemblies generated (3)",
                       "plugin 1.2.3 installed",
                       "second launch: checking that the plugin loads and patches\u2026",
                       "ready: plugin 1.2.3 loaded, hooks installed",
                   }));
  EXPECT_EQ(machine.launches, (Lines{"steam://rungameid/7315062", "steam://rungameid/7315062"}));
  EXPECT_FALSE(machine.running);
  EXPECT_EQ(machine.terminations, 0);
  EXPECT_EQ(read_file(f.game / "BepInEx/.bepinex-build"), "6.0.0-be.791");
  EXPECT_EQ(read_file(f.game / "BepInEx/core/BepInEx.Unity.IL2CPP.dll"), "loader");
  EXPECT_EQ(read_file(f.game / "winhttp.dll"), "proxy");
  EXPECT_EQ(read_log_settings(read_file(f.game / kBepinexConfigFile)), (LogSettings{false, false}));
  // Every installed plugin file is a byte copy of the payload's.
  for (const char* name : kPluginFiles) {
    EXPECT_EQ(read_file(f.game / kPluginFolder / name), read_file(f.payload / name)) << name;
  }
  // A single archive request: the download happens once in the run.
  EXPECT_EQ(f.server.requests().size(), 1u);

  ASSERT_TRUE(run()) << lines_text();
  Lines expected{folder_line()};
  expected.insert(expected.end(), kNothingToDo.begin(), kNothingToDo.end());
  EXPECT_EQ(lines, expected);
  // The second run neither launches nor downloads, so the counts stay at 2 and 1.
  EXPECT_TRUE(machine.launches.size() == 2);  // no launch in the second run
  EXPECT_EQ(f.server.requests().size(), 1u);  // and no request
}

TEST_F(SetupRunTest, FolderChecksComeBeforeAnyLine) {
  // The executable's own path is not a folder holding it: no normalising.
  const auto exe = f.game / "CorvaneTCG.exe";
  // The path of the executable itself is taken as the folder and fails the check for
  // CorvaneTCG.exe inside it, before any line is written. In these options the second field true
  // skips the launches, as in SkipLaunchInstallsWithoutStartingTheGame.
  Status r = run({exe, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), exe.string() + " does not contain CorvaneTCG.exe.");
  EXPECT_TRUE(lines.empty());

  // With no folder given and none resolved, the run fails with the prompt to pick the executable.
  machine.resolution = {std::nullopt, "none"};
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "The game folder was not found. Pick CorvaneTCG.exe in Settings.");
  EXPECT_TRUE(lines.empty());

  // A given folder wins over the resolution and is named "option".
  ASSERT_TRUE(run({f.game, true})) << lines_text();
  EXPECT_EQ(lines.front(), folder_line("option"));
}

TEST_F(SetupRunTest, RefusesWhileTheGameRunsOrAnotherSetupHoldsTheLock) {
  // A running game stops the run right after the folder line, before any BepInEx file is written.
  machine.running = true;
  Status r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Close Corvane TCG first \u2014 setup replaces files the game has open.");
  EXPECT_EQ(lines, Lines{folder_line()});
  EXPECT_FALSE(std::filesystem::exists(f.game / "BepInEx"));
  machine.running = false;

  {
    // The test holds the setup lock itself. The outcome created shows it is the only holder, so
    // the run's refusal comes from this hold.
    platform::NamedMutex other = platform::NamedMutex::create(kSetupLockName);
    ASSERT_EQ(other.outcome(), platform::MutexOutcome::created);
    r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), kSetupLockHeldText);
    EXPECT_EQ(lines, Lines{folder_line()});
    EXPECT_FALSE(std::filesystem::exists(f.game / "BepInEx"));
  }
  // Once the other one lets go, a run proceeds, and it lets go itself.
  EXPECT_TRUE(run({std::nullopt, true}));
  // Creating the lock afresh reports created only because the run released its own hold.
  EXPECT_EQ(platform::NamedMutex::create(kSetupLockName).outcome(),
            platform::MutexOutcome::created);
}

TEST_F(SetupRunTest, SkipLaunchInstallsWithoutStartingTheGame) {
  ASSERT_TRUE(run({std::nullopt, true})) << lines_text();
  EXPECT_EQ(lines, (Lines{
                       folder_line(),
                       "downloading BepInEx 6.0.0-be.791\u2026",
                       "extracting BepInEx\u2026",
                       "BepInEx 6.0.0-be.791 installed (3 files)",
                       "log settings: UnityLogListening off, console off",
                       "interop assemblies missing (launch skipped)",
                       "plugin 1.2.3 installed",
                       "second launch skipped",
                   }));
  EXPECT_TRUE(machine.launches.empty());
  EXPECT_EQ(read_file(f.game / kPluginFolder / "version.txt"), "1.2.3\n");
}

TEST_F(SetupRunTest, SingleVariationsOfAFinishedFolder) {
  struct Case {
    const char* name;
    std::function<void(test::SetupFixture&, FakeMachine&)> change;
    std::optional<std::string> error;  // nothing: success
    Lines must_hold;                   // lines expected in the run, in order
    size_t launches;
  };
  // In the two marker cases, "6.0.0-BE.791" counts as another build and is extracted again from
  // the cached zip, whose name shows %2B as +, with one verifying launch. A trailing CR LF is
  // ignored, and that run finds nothing to do. With interop removed but the plugin current,
  // interop is regenerated and both launches run.
  const std::vector<Case> cases = {
      {"marker in other case",
       [](auto& fx, auto&) { write_file(fx.game / "BepInEx/.bepinex-build", "6.0.0-BE.791"); },
       std::nullopt,
       {"using the cached BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791+b782da4.zip",
        "extracting BepInEx\u2026", "plugin already up to date",
        "ready: plugin 1.2.3 loaded, hooks installed"},
       1},
      {"marker with a line end",
       [](auto& fx, auto&) { write_file(fx.game / "BepInEx/.bepinex-build", "6.0.0-be.791\r\n"); },
       std::nullopt, kNothingToDo, 0},
      {"new plugin in the payload",
       [](auto& fx, auto&) {
         // A changed plugin assembly reinstalls the plugin with the payload's new version; interop
         // is present, so only the verifying launch runs.
         write_file(fx.payload / "Quillmark.Plugin.dll", "plugin-2");
         write_file(fx.payload / "version.txt", "1.3.0");
       },
       std::nullopt,
       {"interop assemblies already present", "plugin 1.3.0 installed",
        "ready: plugin 1.3.0 loaded, hooks installed"},
       1},
      {"payload version blank",
       [](auto& fx, auto&) {
         write_file(fx.payload / "Quillmark.Plugin.dll", "plugin-2");
         // A blank version.txt is shown as "?" rather than failing the run.
         write_file(fx.payload / "version.txt", " \n");
       },
       std::nullopt, {"plugin ? installed", "ready: plugin ? loaded, hooks installed"}, 1},
      {"payload without version.txt",
       [](auto& fx, auto&) {
         write_file(fx.payload / "Quillmark.Plugin.dll", "plugin-2");
         // Without version.txt the run fails with the installer message, before any launch.
         std::filesystem::remove(fx.payload / "version.txt");
       },
       std::string("The installer is missing "), {"interop assemblies already present"}, 0},
      {"hooks failed",
       [](auto& fx, auto& m) {
         write_file(fx.payload / "Quillmark.Plugin.dll", "plugin-2");
         // In hookfail mode the verifying launch reports failed hooks, and the run ends with the
         // log hint.
         m.mode = GameMode::hookfail;
       },
       std::string("The plugin loaded but its hooks failed \u2014 see BepInEx\\LogOutput.log."),
       {"second launch: checking that the plugin loads and patches\u2026"}, 1},
      {"interop still missing after the first launch",
       [](auto& fx, auto& m) {
         std::filesystem::remove_all(fx.game / "BepInEx/interop");
         // With interop removed and the game scripted not to produce Quarl.dll, the first launch
         // ends in the missing-file error and no second launch follows.
         m.mode = GameMode::no_quarl;
       },
       std::string("BepInEx started (true) but BepInEx/interop/Quarl.dll is missing."),
       {"first launch: BepInEx is generating the game's interop assemblies\u2026"}, 1},
      {"interop generated while the plugin is up to date",
       [](auto& fx, auto&) { std::filesystem::remove_all(fx.game / "BepInEx/interop"); },
       std::nullopt,
       {"interop assemblies generated (3)", "plugin already up to date",
        "second launch: checking that the plugin loads and patches\u2026"},
       2},
      {"steam refuses",
       [](auto& fx, auto& m) {
         std::filesystem::remove_all(fx.game / "BepInEx/interop");
         // Steam refusing with code 2 ends the run with the platform's text for that code, after
         // one launch attempt.
         m.launch_code = 2;
       },
       launch_refused_text(platform_texts(), 2), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture and machine for each case keep one case's change out of the next.
    test::SetupFixture fx;
    ASSERT_TRUE(fx.server.ok());
    FakeMachine m{fx.game};
    m.resolution = {fx.game, "saved"};
    Lines got;
    auto go = [&] {
      got.clear();
      return run_setup({}, fx.payload, [&](const std::string& l) { got.push_back(l); },
                       m.platform(fx.archive, fx.payload));
    };
    // The first run leaves a finished folder; its launches are cleared, so c.launches counts only
    // the second run's.
    ASSERT_TRUE(go());
    m.launches.clear();
    c.change(fx, m);
    const Status r = go();
    if (c.error) {
      ASSERT_FALSE(r);
      // Only the message's prefix is compared, so "The installer is missing " matches whatever
      // text follows.
      EXPECT_EQ(r.message().substr(0, c.error->size()), *c.error);
    } else {
      EXPECT_TRUE(r) << r.message();
    }
    auto at = got.begin();
    // Each wanted line is searched for from the previous match onward, so the lines must appear in
    // this order, with others allowed between them.
    for (const std::string& want : c.must_hold) {
      at = std::find(at, got.end(), want);
      EXPECT_NE(at, got.end()) << "missing in order: " << want;
      if (at == got.end()) break;
    }
    EXPECT_EQ(m.launches.size(), c.launches);
    // No case may leave the scripted game running.
    EXPECT_FALSE(m.running);
  }
}

TEST_F(SetupRunTest, ReadOnlyFolderAsksTheElevatedHelper) {
  // In every run the line after the folder line names the folder and asks for permission.
  const std::string asking = f.game.string() + " " + std::string(platform_texts().permission_asking);
  const std::string refused(platform_texts().permission_refused);
  struct Case {
    Elevator elevator;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {Elevator::grants, std::nullopt},
      {Elevator::declines, refused},
      {Elevator::unavailable, refused},
      {Elevator::never, "The game folder is still read-only after the permission prompt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.elevator));
    // The machine is reused across cases, so the read-only flag, the elevator, the recorded
    // elevations and the virtual clock are set again each time.
    machine.read_only = true;
    machine.elevator = c.elevator;
    machine.elevations.clear();
    machine.clock = {};
    const Status r = run({std::nullopt, true});
    EXPECT_EQ(machine.elevations,
              (Lines{"/opt/Quillmark/Quillmark", "--grant-write", f.game.string()}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], asking);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), *c.error);
      // A refusal or a timeout ends the run after the folder line and the asking line.
      EXPECT_EQ(lines.size(), 2u);
      if (c.elevator == Elevator::never) {
        // A helper that never makes the folder writable is waited on for at least 120 seconds of
        // virtual time before the run gives up.
        EXPECT_GE(machine.clock, std::chrono::seconds(120));
      }
    } else {
      ASSERT_TRUE(r) << r.message();
      EXPECT_EQ(lines[2], "game folder is writable now");
      // A granted folder is noticed within 2 virtual seconds.
      EXPECT_LT(machine.clock, std::chrono::seconds(2));
    }
  }
}

}  // namespace
}  // namespace qm
