// The setup's command-line modes: the argument scan, and whole processes of
// the program with a URL-opener shim that starts a fake game, and the local
// archive server.

#include "setup/setup_cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "platform/append_file.h"
#include "platform/child_process.h"
#include "platform/processes.h"
#include "setup/setup_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using Lines = std::vector<std::string>;

TEST(SetupArgs, ScanTable) {
  struct Case {
    Lines args;
    SetupArgs parsed;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--advanced"}, {}},
      {{"--setup-game", "--grant-write", "X"}, {true, std::nullopt, false, "X"}},
      {{"--grant-write"}, {}},
      {{"--setup-game", "--grant-write"}, {true, std::nullopt, false, std::nullopt}},
      {{"--game-dir", "--setup-game"}, {false, "--setup-game", false, std::nullopt}},
      {{"--game-dir", "A", "--setup-game", "--game-dir", "B"}, {true, "B", false, std::nullopt}},
      {{"--game-dir", "A", "--game-dir"}, {}},
      {{"--SETUP-GAME", "--game-dir=X", "--skip-launch"}, {false, std::nullopt, true, std::nullopt}},
  };
  for (const Case& c : cases) {
    Lines args{"Quillmark"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse_setup_args(args), c.parsed) << ::testing::PrintToString(c.args);
  }
  // The program's own path is never an option.
  EXPECT_EQ(parse_setup_args({"--setup-game"}), SetupArgs{});

  // No mode: nothing is printed.
  SetupCliServices services = default_setup_cli_services();
  std::string printed;
  services.print = [&](const std::string& s) { printed += s; };
  EXPECT_EQ(run_setup_cli({"Quillmark", "--advanced", "--game-dir", "x"}, services), std::nullopt);
  EXPECT_TRUE(printed.empty());
}

TEST(GrantWrite, RefusesSystemFoldersAndFoldersWithoutTheGame) {
  test::TempDir t;
  write_file(t.path() / "link-target/CorvaneTCG.exe", "game");
  fs::create_directories(t.path() / "no-game");
  fs::create_directories(t.path() / "exe-folder/CorvaneTCG.exe");
  fs::create_directory_symlink("/usr", t.path() / "to-usr");
  SetupCliServices services = default_setup_cli_services();
  services.access_tool.program = t.path() / "never-run";
  std::string printed;
  services.print = [&](const std::string& s) { printed += s; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/ is a system folder; its access stays as it is."},
      {"/usr/share", "/usr/share is a system folder; its access stays as it is."},
      {"/home", "/home is a system folder; its access stays as it is."},
      {(t.path() / "to-usr/lib").string(),
       (t.path() / "to-usr/lib").string() + " is a system folder; its access stays as it is."},
      {(t.path() / "no-game").string(),
       (t.path() / "no-game").string() + " does not contain CorvaneTCG.exe."},
      {(t.path() / "exe-folder").string(),
       (t.path() / "exe-folder").string() + " does not contain CorvaneTCG.exe."},
  };
  for (const auto& [folder, sentence] : cases) {
    printed.clear();
    EXPECT_EQ(run_grant_write(folder, services), 1) << folder;
    EXPECT_EQ(printed, "write access: " + sentence + "\n");
  }
}

Lines lines_of(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void make_executable(const fs::path& path, const std::string& script) {
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The programs copied into the fixture (their own folder decides where the
// payload is looked for), and the environment of the child processes.
class SetupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    game_exe_name = "qmfake-" + std::to_string(getpid());
    fs::create_directories(f.t.path() / "app");
    fs::copy_file(QM_SETUP_TESTHOST, testhost);
    fs::copy_file(QM_FAKE_BEPINEX_GAME, f.game / game_exe_name);
    fs::copy_file(QM_FAKE_BEPINEX_GAME, f.game / "CorvaneTCG.exe",
                  fs::copy_options::overwrite_existing);
    make_executable(opener,
                    "#!/bin/sh\n"
                    "[ \"$1\" = \"steam://rungameid/7315062\" ] || exit 3\n"
                    "echo \"$1\" >> '" + (f.t.path() / "launches.log").string() + "'\n"
                    "cd '" + f.game.string() + "' || exit 4\n"
                    "'./" + game_exe_name + "' </dev/null >/dev/null 2>&1 &\n"
                    "echo $! >> '" + pids.string() + "'\n"
                    "exit 0\n");
    setenv("XDG_CACHE_HOME", (f.t.path() / "cache").c_str(), 1);
    setenv("HOME", (f.t.path() / "home").c_str(), 1);
    setenv("QUILLMARK_GAME_EXE", game_exe_name.c_str(), 1);
    setenv("QM_TEST_ARCHIVE_URL", f.archive.url.c_str(), 1);
    setenv("QM_TEST_ARCHIVE_SHA256", f.archive.sha256.c_str(), 1);
    setenv("QM_TEST_CA_FILE", f.archive.test_ca_file.c_str(), 1);
    setenv("QM_TEST_URL_OPENER", opener.c_str(), 1);
    setenv("QM_TEST_FAST", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("PKEXEC_UID");
  }

  // The games, and the openers a test left waiting: the fixture's folder goes
  // with the test, and an opener waiting for a file in it would wait for ever.
  void TearDown() override {
    for (const fs::path& list : {pids, f.t.path() / "openers.pids"}) {
      std::ifstream in(list);
      for (pid_t pid = 0; in >> pid;) kill(pid, SIGKILL);
    }
  }

  size_t live_games() const {
    size_t n = 0;
    for (const auto& p : platform::list_processes()) n += p.exe_name == game_exe_name ? 1 : 0;
    return n;
  }

  Result<platform::ChildOutput> run(const fs::path& program, const Lines& args) {
    return platform::run_captured(program, args);
  }

  test::SetupFixture f;
  std::string game_exe_name;
  fs::path testhost = f.t.path() / "app/quillmark-testhost";
  fs::path opener = f.t.path() / "bin/open-url";
  fs::path pids = f.t.path() / "game.pids";
  fs::path setup_log = f.t.path() / "data/Quillmark/setup.log";
};

TEST_F(SetupProcess, SetupGameRunsTheWholeSetupAndLogsWhatItPrints) {
  write_file(setup_log, "a line of an earlier run\n");
  auto r = run(testhost, {"--setup-game", "--game-dir", f.game.string()});
  ASSERT_TRUE(r) << r.message();
  const Lines expected = {
      "[setup] game folder: " + f.game.string() + " (option)",
      "[setup] downloading BepInEx 6.0.0-be.791\u2026",
      "[setup] extracting BepInEx\u2026",
      "[setup] BepInEx 6.0.0-be.791 installed (3 files)",
      "[setup] log settings: UnityLogListening off, console off",
      "[setup] first launch: BepInEx is generating the game's interop assemblies\u2026",
      "[setup] interop assemblies generated (3)",
      "[setup] plugin 1.2.3 installed",
      "[setup] second launch: checking that the plugin loads and patches\u2026",
      "[setup] ready: plugin 1.2.3 loaded, hooks installed",
      "[setup] done",
  };
  EXPECT_EQ(lines_of(r->out), expected) << r->err;
  EXPECT_EQ(r->exit_code, 0);
  std::string logged;
  for (const std::string& l : expected) logged += l.substr(8) + "\n";
  EXPECT_EQ(read_file(setup_log), logged);
  EXPECT_EQ(lines_of(read_file(f.t.path() / "launches.log")).size(), 2u);
  EXPECT_EQ(live_games(), 0u);
  EXPECT_EQ(f.server.requests().size(), 1u);

  // Again: nothing to do, no launch, no request.
  r = run(testhost, {"--setup-game", "--game-dir", f.game.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(lines_of(r->out).at(5), "[setup] nothing to do \u2014 everything is in place");
  EXPECT_EQ(lines_of(read_file(f.t.path() / "launches.log")).size(), 2u);
  EXPECT_EQ(f.server.requests().size(), 1u);
}

// Outside some desktops the URL opener runs the launcher in the foreground
// and ends only when Steam does. Here it starts the game and then stays until
// the test lets it go: the setup takes the opener's start as the launch and
// runs to its end while both openers still wait.
TEST_F(SetupProcess, TheLaunchDoesNotWaitForTheOpener) {
  const fs::path release = f.t.path() / "release-openers";
  const fs::path openers = f.t.path() / "openers.pids";
  make_executable(opener,
                  "#!/bin/sh\n"
                  "echo $$ >> '" + openers.string() + "'\n"
                  "cd '" + f.game.string() + "' || exit 4\n"
                  "'./" + game_exe_name + "' </dev/null >/dev/null 2>&1 &\n"
                  "echo $! >> '" + pids.string() + "'\n"
                  "while [ ! -e '" + release.string() + "' ]; do sleep 0.1; done\n");
  auto setup = std::async(std::launch::async, [&] {
    return run(testhost, {"--setup-game", "--game-dir", f.game.string()});
  });
  const bool ended = setup.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the setup waited for the opener";
  std::vector<pid_t> waiting;
  {
    std::ifstream in(openers);
    for (pid_t pid = 0; in >> pid;) {
      if (kill(pid, 0) == 0) waiting.push_back(pid);
    }
  }
  write_file(release, "");
  auto r = setup.get();
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_EQ(lines_of(r->out).back(), "[setup] done") << r->out;
  EXPECT_EQ(waiting.size(), 2u) << "both openers were still in the foreground when the setup ended";
  EXPECT_EQ(live_games(), 0u);
}

TEST_F(SetupProcess, TheProgramWithoutAPayloadPrintsOneFailureLine) {
  const fs::path bare = f.t.path() / "bare/Quillmark";
  fs::create_directories(bare.parent_path());
  fs::copy_file(QM_COMPANION_EXE, bare);
  write_file(setup_log, "old\n");
  auto r = run(bare, {"--setup-game", "--game-dir", f.game.string()});
  ASSERT_TRUE(r) << r.message();
  const std::string line =
      "failed: The plugin files are missing next to the executable (plugin/).";
  EXPECT_EQ(r->out, "[setup] " + line + "\n");
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(read_file(setup_log), line + "\n");

  // The write-access mode checks its folder before anything else.
  const fs::path empty = f.t.path() / "empty";
  fs::create_directories(empty);
  r = run(bare, {"--setup-game", "--grant-write", empty.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "write access: " + empty.string() + " does not contain CorvaneTCG.exe.\n");
  EXPECT_EQ(r->exit_code, 1);
}

// The archive's address, digest and certificate are fixed in the program:
// only the test host reads the test variables.
TEST(SetupTestHost, TheProgramReadsNoTestVariables) {
  const std::string program = read_file(QM_COMPANION_EXE);
  ASSERT_FALSE(program.empty());
  for (const char* name : {"QM_TEST_ARCHIVE_URL", "QM_TEST_ARCHIVE_SHA256", "QM_TEST_CA_FILE",
                           "QM_TEST_URL_OPENER", "QM_TEST_ACCESS_TOOL", "QM_TEST_FAST"}) {
    EXPECT_EQ(program.find(name), std::string::npos) << name;
  }
  EXPECT_NE(read_file(QM_SETUP_TESTHOST).find("QM_TEST_ARCHIVE_URL"), std::string::npos);
}

TEST_F(SetupProcess, GrantWriteUsesTheAccessTool) {
  const fs::path tool = f.t.path() / "bin/failing-tool";
  make_executable(tool, "#!/bin/sh\nprintf '  bad folder \\n'\nexit 5\n");
  setenv("QM_TEST_ACCESS_TOOL", tool.c_str(), 1);
  auto r = run(testhost, {"--grant-write", f.game.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "write access: setfacl failed: bad folder\n");
  EXPECT_EQ(r->exit_code, 1);

  setenv("QM_TEST_ACCESS_TOOL", (f.t.path() / "bin/missing-tool").c_str(), 1);
  r = run(testhost, {"--grant-write", f.game.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.rfind("write access: setfacl could not start: ", 0), 0u) << r->out;
  EXPECT_EQ(r->exit_code, 1);

  // The real tool grants the user who asked for the elevation, on the
  // folder and what is in it, and new files inherit it.
  unsetenv("QM_TEST_ACCESS_TOOL");
  if (!fs::exists("/usr/bin/setfacl")) GTEST_SKIP() << "setfacl is not installed";
  write_file(f.game / "BepInEx/core/x.dll", "x");
  setenv("PKEXEC_UID", "65534", 1);
  r = run(testhost, {"--grant-write", f.game.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exit_code, 0);
  auto acl = run("/usr/bin/getfacl", {"-n", (f.game / "BepInEx").string(),
                                     (f.game / "BepInEx/core/x.dll").string()});
  ASSERT_TRUE(acl);
  EXPECT_NE(acl->out.find("user:65534:rwx"), std::string::npos) << acl->out;
  EXPECT_NE(acl->out.find("default:user:65534:rwx"), std::string::npos) << acl->out;
  EXPECT_NE(acl->out.find("user:65534:rw-"), std::string::npos) << acl->out;  // the file
}

// The folder is resolved once: the tests and the grant act on the folder
// that was opened. The access tool here stands in for whatever changes the
// name before the tool gets to it: it first moves the checked folder aside,
// puts another folder (and a link) at the name, then marks the folder it was
// handed.
TEST_F(SetupProcess, GrantWriteGrantsTheFolderItChecked) {
  const fs::path other = f.t.path() / "other";
  fs::create_directories(other);
  write_file(other / "CorvaneTCG.exe", "another game");
  const fs::path link = f.t.path() / "game-link";
  fs::create_directory_symlink(f.game, link);
  const fs::path tool = f.t.path() / "bin/swapping-tool";
  struct Case {
    const char* label;
    fs::path given;
  } cases[] = {{"the folder by its name", f.game}, {"the folder through a link", link}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path aside = f.t.path() / "aside";
    make_executable(tool,
                    "#!/bin/sh\n"
                    "for last; do :; done\n"
                    "mv '" + f.game.string() + "' '" + aside.string() + "' || exit 9\n"
                    "mkdir '" + f.game.string() + "' || exit 9\n"
                    "ln -sfn '" + other.string() + "' '" + link.string() + "' || exit 9\n"
                    "touch \"$last/granted\"\n");
    setenv("QM_TEST_ACCESS_TOOL", tool.c_str(), 1);
    auto r = run(testhost, {"--grant-write", c.given.string()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_TRUE(fs::exists(aside / "granted")) << "the checked folder was not the one granted";
    EXPECT_FALSE(fs::exists(f.game / "granted"));
    EXPECT_FALSE(fs::exists(other / "granted"));
    // Back as it was for the next case.
    fs::remove(aside / "granted");
    fs::remove_all(f.game);
    fs::rename(aside, f.game);
    fs::remove(link);
    fs::create_directory_symlink(f.game, link);
  }
  unsetenv("QM_TEST_ACCESS_TOOL");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The setup mode empties its log once and then only appends, so that a line
// another process appends meanwhile is kept.
TEST(SetupLog, TwoWritersBothKeepTheirLines) {
  test::TempDir t;
  const auto path = t.path() / "setup.log";
  write_file(path, "earlier run\n");
  auto mode = platform::AppendFile::open(path, true);
  ASSERT_TRUE(mode);
  ASSERT_TRUE(mode->append("game folder: x (option)\n"));
  {
    auto other = platform::AppendFile::open(path, false);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->append("plugin 1.2.3 installed automatically\n"));
  }
  ASSERT_TRUE(mode->append("done\n"));
  EXPECT_EQ(read_file(path),
            "game folder: x (option)\nplugin 1.2.3 installed automatically\ndone\n");

  // A link at the name is not written through.
  fs::create_symlink(t.path() / "elsewhere", t.path() / "linked.log");
  EXPECT_FALSE(platform::AppendFile::open(t.path() / "linked.log", true));
  EXPECT_FALSE(fs::exists(t.path() / "elsewhere"));
}

}  // namespace
}  // namespace qm
