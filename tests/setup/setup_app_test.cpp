// The setup's page commands through the command table, the setup worker and
// the automatic install, over real folders with a scripted game.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/platform_texts.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/single_instance.h"
#include "setup/auto_setup.h"
#include "setup/game_dir.h"
#include "setup/probes.h"
#include "setup/fake_setup_machine.h"
#include "setup/setup_runner.h"
#include "setup/setup_workers.h"
#include "shell/headless_shell.h"
#include "test_support/user_folders.h"
#include "test_support/env.h"
#include "test_support/held_file.h"
#include "test_support/links.h"
#include "test_support/pipe_feeder.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using test::read_file;
using test::write_file;
using namespace std::chrono_literals;

class SetupApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
    test::set_env("HOME", (t.path() / "home").string());
    test::unset_env("CORVANE_GAME_DIR");
    write_file(payload / "Quillmark.Plugin.dll", "plugin");
    write_file(payload / "CorvaneDeckTracker.Core.dll", "core");
    write_file(payload / "version.txt", "1.2.3\n");
    write_file(game / "CorvaneTCG.exe", "game");
    machine.resolution = {game, "saved"};
    m_runtime->shell = &m_shell;
    m_runtime->state = std::make_shared<AppState>(std::nullopt, RootSource::none);
  }

  // The services, with the given payload lookup.
  std::shared_ptr<SetupAppServices> services() {
    auto s = std::make_shared<SetupAppServices>();
    s->platform = machine.platform({}, payload);
    s->refresh_tray = [this](AppHandle) { ++tray_refreshes; };
    s->open_install_window = [this](AppHandle) { ++install_windows; };
    s->append_log = [this](const std::string& line) { log.push_back(line); };
    return s;
  }

  void register_commands(std::shared_ptr<const SetupAppServices> s) {
    register_setup_commands(m_table, m_app, std::move(s));
  }

  // Calls a command as a page would and waits for its answer, which comes
  // from the command's worker; `answered_on` is then the thread that answered.
  shell::Reply call(const std::string& name, const std::string& args = "{}",
                    std::thread::id* answered_on = nullptr) {
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    std::future<shell::Reply> answered = answer->get_future();
    EXPECT_TRUE(m_table.dispatch(name, *parse_json_strict(args), {"settings"},
                                 shell::Responder([answer, answered_on](shell::Reply r) {
                                   if (answered_on) *answered_on = std::this_thread::get_id();
                                   answer->set_value(std::move(r));
                                 })));
    return answered.get();
  }

  // A folder that a finished setup left.
  void finished_folder() {
    write_file(game / "BepInEx/core/BepInEx.Unity.IL2CPP.dll", "loader");
    write_file(game / "BepInEx/.bepinex-build", "6.0.0-be.791");
    write_file(game / "BepInEx/config/BepInEx.cfg",
               "[Logging]\nUnityLogListening = false\n[Logging.Console]\nEnabled = false\n");
    write_file(game / "BepInEx/interop/Quarl.dll", "q");
    for (const char* name : {"Quillmark.Plugin.dll", "CorvaneDeckTracker.Core.dll", "version.txt"}) {
      write_file(game / "BepInEx/plugins/Quillmark" / name, read_file(payload / name));
    }
  }

  bool wait_idle() {
    for (int i = 0; i < 500; ++i) {
      if (!m_app.state().setup_state.get().running) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  SetupRun run_state() { return m_app.state().setup_state.get(); }

 public:
  test::TempDir t;
  test::UserFolders folders{t.path()};
  fs::path game = t.path() / "Corvane TCG";
  fs::path payload = t.path() / "app/plugin";
  FakeMachine machine{game};
  std::atomic<int> tray_refreshes{0};
  int install_windows = 0;
  std::vector<std::string> log;

  shell::HeadlessShell m_shell;
  std::shared_ptr<AppRuntime> m_runtime = std::make_shared<AppRuntime>();
  AppHandle m_app{m_runtime};
  shell::CommandTable m_table;
};

TEST_F(SetupApp, TwoRunsInARowAndHowARunEnds) {
  auto s = services();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  s->platform.payload_dir = [open]() -> std::optional<fs::path> {
    open.wait();
    return std::nullopt;
  };
  register_commands(s);

  ASSERT_TRUE(call("setup_run"));
  EXPECT_EQ(run_state().progress, "starting\u2026");
  const shell::Reply second = call("setup_run");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "Setup is already running.");
  gate.set_value();
  ASSERT_TRUE(wait_idle());
  SetupRun done = run_state();
  EXPECT_EQ(done.progress, "starting\u2026");
  EXPECT_EQ(done.lastError, payload_missing_text());
  EXPECT_EQ(tray_refreshes, 1);

  // A run that succeeds ends at "ready" with no error; a failing one keeps
  // its last progress line.
  s->platform.payload_dir = [this]() -> std::optional<fs::path> { return payload; };
  finished_folder();
  ASSERT_TRUE(call("setup_run"));
  ASSERT_TRUE(wait_idle());
  done = run_state();
  EXPECT_EQ(done.progress, "ready");
  EXPECT_FALSE(done.lastError);
  const shell::Reply status = call("setup_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["step"], "ready");
  EXPECT_EQ((*status)["busy"], false);
  EXPECT_EQ((*status)["progress"], "ready");

  machine.running = true;
  ASSERT_TRUE(call("setup_run"));
  ASSERT_TRUE(wait_idle());
  done = run_state();
  EXPECT_EQ(done.progress, "game folder: " + game.string() + " (saved)");
  EXPECT_EQ(done.lastError, "Close Corvane TCG first \u2014 setup replaces files the game has open.");
  EXPECT_EQ(tray_refreshes, 3);
}

TEST_F(SetupApp, PickGameDirStoresTheFolderOfTheExecutableOnly) {
  auto s = services();
  s->platform.resolve_game_dir = [] { return resolve_game_dir(); };
  register_commands(s);
  const fs::path game_json = t.path() / "data/Quillmark/game.json";

  const fs::path empty = t.path() / "empty";
  fs::create_directories(empty);
  shell::Reply r = call("setup_pick_game_dir", OrderedJson{{"path", "  " + empty.string() + " "}}.dump());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), empty.string() + " does not contain CorvaneTCG.exe.");
  EXPECT_FALSE(fs::exists(game_json));

  r = call("setup_pick_game_dir", OrderedJson{{"path", (game / "CorvaneTCG.exe").string()}}.dump());
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ((*r)["gameDir"], game.string());
  EXPECT_EQ((*r)["gameSource"], "saved");
  EXPECT_EQ((*r)["gameOk"], true);
  EXPECT_EQ((*r)["step"], "bepinex");
  EXPECT_TRUE(fs::is_regular_file(game_json));

  r = call("setup_pick_game_dir", "{}");
  ASSERT_FALSE(r);
}

TEST_F(SetupApp, RemovePluginAndLaunchGame) {
  auto s = services();
  register_commands(s);
  // No plugin folder counts as removed.
  shell::Reply r = call("setup_remove_plugin");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ((*r)["pluginInstalled"], false);
  EXPECT_TRUE(fs::exists(t.path() / "data/Quillmark/plugin-removed"));
  EXPECT_EQ(tray_refreshes, 1);

  finished_folder();
  r = call("setup_remove_plugin");
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(game / "BepInEx/plugins/Quillmark"));
  EXPECT_EQ((*r)["step"], "plugin");

  machine.resolution = {std::nullopt, "none"};
  r = call("setup_remove_plugin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "The game folder was not found.");

  machine.running = true;
  r = call("setup_launch_game");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "Corvane TCG is already running.");
  EXPECT_TRUE(machine.launches.empty());
  machine.running = false;
  r = call("setup_launch_game");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(machine.launches, std::vector<std::string>{"steam://rungameid/7315062"});
  machine.launch_code = 2;
  machine.running = false;
  r = call("setup_launch_game");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), launch_refused_text(platform_texts(), 2));
}

// The removal takes the setup's turn as a run does: while a run or the
// automatic refresh holds it to copy the plugin, the removal is refused and
// the folder is left whole.
TEST_F(SetupApp, RemovingThePluginWhileASetupHoldsItsTurnIsRefused) {
  register_commands(services());
  finished_folder();
  {
    const platform::NamedMutex copying = platform::NamedMutex::create(kSetupLockName);
    ASSERT_EQ(copying.outcome(), platform::MutexOutcome::created);
    const shell::Reply r = call("setup_remove_plugin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), kSetupLockHeldText);
    for (const char* name : kPluginFiles) {
      EXPECT_EQ(read_file(game / "BepInEx/plugins/Quillmark" / name), read_file(payload / name));
    }
    EXPECT_FALSE(fs::exists(t.path() / "data/Quillmark/plugin-removed"));
    EXPECT_EQ(tray_refreshes, 0);
  }
  const shell::Reply r = call("setup_remove_plugin");
  ASSERT_TRUE(r) << r.message();
  EXPECT_FALSE(fs::exists(game / "BepInEx/plugins/Quillmark"));
}

#ifndef _WIN32
// The automatic refresh is held up in the middle of its copy (its last source
// file waits to open, as on a slow disk) and the removal is asked for then:
// the removal is refused, and the copy ends with the whole plugin in place.
TEST_F(SetupApp, ACopyHeldUpMidwayAndARemovalAtOnceNeverLeaveHalfAPlugin) {
  register_commands(services());
  finished_folder();
  write_file(game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old");
  write_file(game / "BepInEx/plugins/Quillmark/version.txt", "1.0.0\n");
  test::HeldFile held(payload / kPluginFiles.back());
  if (!held.ok()) GTEST_SKIP() << "opens cannot be held here (it takes CAP_SYS_ADMIN)";
  auto s = services();
  std::future<Result<std::optional<std::string>>> copy =
      std::async(std::launch::async, [&s] { return update_plugin_only(s->platform); });
  ASSERT_TRUE(held.wait_until_opened(30s));

  std::future<shell::Reply> removal =
      std::async(std::launch::async, [this] { return call("setup_remove_plugin"); });
  // Refused, it answers at once; a removal that goes ahead reads the plugin's
  // files for its answer too, and is let go with the copy.
  (void)removal.wait_for(20s);
  held.release();
  const shell::Reply removed = removal.get();
  const Result<std::optional<std::string>> copied = copy.get();
  ASSERT_TRUE(copied) << copied.message();
  EXPECT_EQ(*copied, std::optional<std::string>("1.2.3"));
  EXPECT_FALSE(removed);
  if (!removed) {
    EXPECT_EQ(removed.message(), kSetupLockHeldText);
  }
  for (const char* name : kPluginFiles) {
    EXPECT_EQ(read_file(game / "BepInEx/plugins/Quillmark" / name), read_file(payload / name))
        << name;
  }
}
#endif

TEST(AutoSetupEnabled, OffOnlyForTheFourWords) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true},      {" OFF ", false}, {"False", false}, {"0", false},
      {"no", false},        {"offline", true}, {"2", true},     {"yes", true},
  };
  for (const auto& [value, on] : cases) {
    EXPECT_EQ(auto_setup_enabled_from(value), on) << value.value_or("(unset)");
  }
}

TEST_F(SetupApp, ProbeDecisions) {
  struct Case {
    const char* name;
    std::function<void(SetupApp&, SetupPlatform&)> change;
    AutoSetupAction action;
  };
  const auto old_plugin = [](SetupApp& a) {
    write_file(a.game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old");
  };
  const std::vector<Case> cases = {
      {"up to date", [](auto&, auto&) {}, AutoSetupAction::Nothing},
      {"plugin removed by the user",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         write_file(a.t.path() / "data/Quillmark/plugin-removed", "");
       },
       AutoSetupAction::Nothing},
      {"no folder", [&](SetupApp& a, auto&) { old_plugin(a); a.machine.resolution = {std::nullopt, "none"}; },
       AutoSetupAction::Nothing},
      {"no executable", [&](SetupApp& a, auto&) { old_plugin(a); fs::remove(a.game / "CorvaneTCG.exe"); },
       AutoSetupAction::Nothing},
      {"no payload",
       [&](SetupApp& a, SetupPlatform& p) {
         old_plugin(a);
         p.payload_dir = [] { return std::optional<fs::path>(); };
       },
       AutoSetupAction::Nothing},
      {"up to date while running", [](SetupApp& a, auto&) { a.machine.running = true; },
       AutoSetupAction::Nothing},
      {"old plugin, closed, writable", [&](SetupApp& a, auto&) { old_plugin(a); },
       AutoSetupAction::PluginOnly},
      {"marker with a line end",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         write_file(a.game / "BepInEx/.bepinex-build", "6.0.0-be.791\n");
       },
       AutoSetupAction::PluginOnly},
      {"old plugin while running",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         a.machine.running = true;
       },
       AutoSetupAction::Retry},
      {"old plugin, read-only",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         a.machine.read_only = true;
       },
       AutoSetupAction::Retry},
      {"other build while running",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         write_file(a.game / "BepInEx/.bepinex-build", "6.0.0-be.790");
         a.machine.running = true;
       },
       AutoSetupAction::FullSetup},
      {"no interop, read-only",
       [&](SetupApp& a, auto&) {
         old_plugin(a);
         fs::remove(a.game / "BepInEx/interop/Quarl.dll");
         a.machine.read_only = true;
       },
       AutoSetupAction::FullSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::remove_all(t.path() / "data");
    write_file(game / "CorvaneTCG.exe", "game");
    finished_folder();
    machine.resolution = {game, "saved"};
    machine.running = false;
    machine.read_only = false;
    SetupPlatform p = machine.platform({}, payload);
    c.change(*this, p);
    EXPECT_STREQ(auto_setup_action_name(probe_auto_setup(p)), auto_setup_action_name(c.action));
  }
}

TEST_F(SetupApp, AutomaticInstallWaitsForTheGameThenRefreshesThePlugin) {
  finished_folder();
  write_file(game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old");
  machine.running = true;
  machine.at(150s, [this] { machine.running = false; });
  auto s = services();
  auto_setup_worker(m_app, *s);
  EXPECT_EQ(machine.clock, 180s);  // probed at 0, 60, 120 and 180 s
  EXPECT_EQ(read_file(game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll"), "plugin");
  EXPECT_EQ(log, std::vector<std::string>{"plugin 1.2.3 installed automatically"});
  EXPECT_EQ(run_state().progress, "plugin 1.2.3 installed automatically");
  EXPECT_FALSE(run_state().running);
  EXPECT_EQ(tray_refreshes, 1);

  // Up to date now: nothing is written or refreshed.
  log.clear();
  auto_setup_worker(m_app, *s);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(tray_refreshes, 1);

  // Another setup holds the folder: the refresh fails into the log.
  write_file(game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old");
  {
    const platform::NamedMutex other = platform::NamedMutex::create(kSetupLockName);
    auto_setup_worker(m_app, *s);
  }
  EXPECT_EQ(log, std::vector<std::string>{"automatic update failed: " +
                                          std::string(kSetupLockHeldText)});
}

// The plugins folder is a link to a folder outside: the automatic refresh
// copies nothing there and records why.
TEST_F(SetupApp, AutomaticRefreshNeverCopiesThroughALinkedPluginsFolder) {
  finished_folder();
  const fs::path outside = t.path() / "outside";
  fs::create_directories(outside);
  fs::remove_all(game / "BepInEx/plugins");
  QM_NEED_LINK(test::make_link(game / "BepInEx/plugins", outside));
  auto_setup_worker(m_app, *services());
  EXPECT_EQ(log, std::vector<std::string>{
                     "automatic update failed: BepInEx/plugins is a link, which is not followed"});
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SetupApp, AutomaticFullSetupOpensTheInstallWindowOrRecordsTheRefusal) {
  write_file(game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old");
  auto s = services();
  // A run from a page is going on.
  m_app.state().setup_state.set(SetupRun{"extracting BepInEx\u2026", std::nullopt, true});
  auto_setup_worker(m_app, *s);
  EXPECT_EQ(install_windows, 1);
  EXPECT_EQ(log, std::vector<std::string>{"automatic install: Setup is already running."});

  log.clear();
  m_app.state().setup_state.set(SetupRun{});
  // The probe sees the payload; the run itself then finds none and ends at once.
  int lookups = 0;
  s->platform.payload_dir = [this, &lookups]() -> std::optional<fs::path> {
    if (++lookups == 1) return payload;
    return std::nullopt;
  };
  auto_setup_worker(m_app, *s);
  EXPECT_EQ(install_windows, 2);
  EXPECT_TRUE(log.empty());  // a started setup reports through the setup state
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(run_state().lastError, payload_missing_text());
}

// The page commands that read the game folder and Steam's files are
// answered from a worker, never on the thread that called them (the shell's
// main thread).
TEST_F(SetupApp, FileReadingCommandsAnswerFromAWorker) {
  register_commands(services());
  for (const char* name : {"setup_status", "setup_remove_plugin", "setup_launch_game"}) {
    std::thread::id answered_on;
    EXPECT_TRUE(call(name, "{}", &answered_on)) << name;
    EXPECT_NE(answered_on, std::this_thread::get_id()) << name;
  }
  std::thread::id answered_on;
  EXPECT_TRUE(call("setup_pick_game_dir", OrderedJson{{"path", game.string()}}.dump(), &answered_on));
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

#ifndef _WIN32
// A pipe at one of Steam's files neither holds up the status nor the thread
// that asked for it: the folder resolution reads Steam's files only when they
// are regular files.
TEST_F(SetupApp, APipeAtASteamFileNeverHoldsUpTheStatus) {
  auto s = services();
  s->platform.resolve_game_dir = [] { return resolve_game_dir(); };
  register_commands(s);
  const fs::path home = t.path() / "home";
  const fs::path steam = t.path() / "steam";
  const fs::path registry = home / ".steam/registry.vdf";
  const fs::path libraries = steam / "steamapps/libraryfolders.vdf";
  fs::create_directories(registry.parent_path());
  fs::create_directories(libraries.parent_path());
  const std::string names_steam = "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { "
                                  "\"SteamPath\" \"" + steam.string() + "\" } } } } }\n";
  for (const fs::path& pipe : {registry, libraries}) {
    SCOPED_TRACE(pipe.string());
    fs::remove(registry);
    fs::remove(libraries);
    if (pipe == libraries) write_file(registry, names_steam);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::optional<shell::Reply> status;
    std::thread::id asked_on;
    std::thread::id answered_on;
    EXPECT_TRUE(test::ends_without_waiting_on_pipe(pipe, [&] {
      asked_on = std::this_thread::get_id();
      status = call("setup_status", "{}", &answered_on);
    }));
    ASSERT_TRUE(status && *status) << (status ? status->message() : "no answer");
    EXPECT_EQ((**status)["gameSource"], "none");
    EXPECT_EQ((**status)["step"], "game");
    EXPECT_NE(answered_on, asked_on);
  }
}

// The automatic install appends its outcome to setup.log: a pipe at that
// name is refused at once and never holds the thread up.
TEST_F(SetupApp, APipeAtTheSetupLogNeverHoldsUpAnAppend) {
  const fs::path log_path = t.path() / "data/Quillmark/setup.log";
  fs::create_directories(log_path.parent_path());
  ASSERT_EQ(::mkfifo(log_path.c_str(), 0600), 0);
  EXPECT_TRUE(test::ends_without_waiting_on_pipe(
      log_path, [] { append_setup_log("plugin 1.2.3 installed automatically"); }));
}
#endif

}  // namespace
}  // namespace qm
