#include "update/update_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <deque>
#include <thread>
#include <sstream>

#include "common/path_text.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"
#include "test_support/user_folders.h"
#include "test_support/wine.h"
#include "update/installer_download.h"

namespace qm::update {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The update thread in virtual time: every sleep is recorded and returns at
// once; the worker stops when the scripted checks run out.
struct VirtualWorld {
  std::vector<std::chrono::seconds> sleeps;
  std::deque<bool> game;  // answers of the game probe, then "closed"
  std::deque<UpdateCheckOutcome> checks;
  std::vector<std::string> launched;
  std::vector<int> exits;
  LaunchResult launch_result = ok();
  bool installed = true;
  bool stop = false;

  UpdateHooks hooks() {
    UpdateHooks h;
    h.sleep = [this](std::chrono::seconds d) {
      sleeps.push_back(d);
      return !stop && (d != kCheckInterval || !checks.empty());
    };
    h.game_running = [this] {
      if (game.empty()) return false;
      const bool running = game.front();
      game.pop_front();
      return running;
    };
    h.check = [this] {
      UpdateCheckOutcome next = checks.front();
      checks.pop_front();
      return next;
    };
    h.launch = [this](const StagedUpdate& s) {
      launched.push_back(s.version);
      return launch_result;
    };
    h.installed_build = [this] { return installed; };
    h.exit = [this](int code) { exits.push_back(code); };
    return h;
  }
};

StagedUpdate staged(Policy policy, const std::string& version = "0.2.79") {
  return StagedUpdate{version, "/u/Quillmark_" + version + "_x64-setup.exe", policy, 1048576,
                      std::string(64, 'a')};
}

class UpdateWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_staged_update();
    set_update_message("");
  }
};

TEST_F(UpdateWorker, RequiredUpdateWaitsForTheGameThenInstallsAndExits) {
  VirtualWorld w;
  w.checks = {UpdateCheckOutcome::staged_update(staged(Policy::required))};
  set_update_status("0.2.79", "0.2.79 is required \u2014 installs when the game closes.");
  w.game = {true, true, false};
  update_worker(w.hooks());
  EXPECT_THAT(w.sleeps, ElementsAre(10s, 60s, 60s));
  EXPECT_THAT(w.launched, ElementsAre("0.2.79"));
  EXPECT_THAT(w.exits, ElementsAre(0));
  EXPECT_FALSE(staged_update_snapshot());
  EXPECT_EQ(update_state_snapshot().message,
            "0.2.79 is required \u2014 installs when the game closes.");
}

TEST_F(UpdateWorker, OptionalUpdateIsKeptUntilACycleFindsNothing) {
  VirtualWorld w;
  w.checks = {UpdateCheckOutcome::staged_update(staged(Policy::optional)),
              UpdateCheckOutcome::busy(), UpdateCheckOutcome::failed("The download failed: x")};
  w.stop = false;
  UpdateHooks hooks = w.hooks();
  std::vector<std::optional<StagedUpdate>> slot_after_cycle;
  hooks.sleep = [&](std::chrono::seconds d) {
    w.sleeps.push_back(d);
    if (d == kCheckInterval) slot_after_cycle.push_back(staged_update_snapshot());
    return d != kCheckInterval || !w.checks.empty();
  };
  update_worker(hooks);
  ASSERT_EQ(slot_after_cycle.size(), 3u);
  EXPECT_EQ(slot_after_cycle[0], staged(Policy::optional));
  EXPECT_EQ(slot_after_cycle[1], staged(Policy::optional));  // a busy check changes nothing
  EXPECT_EQ(slot_after_cycle[2], staged(Policy::optional));  // nor does a failed one
  EXPECT_EQ(update_state_snapshot().message, "The download failed: x");
  EXPECT_TRUE(w.launched.empty());

  VirtualWorld later;
  later.checks = {UpdateCheckOutcome::up_to_date()};
  update_worker(later.hooks());
  EXPECT_FALSE(staged_update_snapshot());
}

TEST_F(UpdateWorker, DecisionTable) {
  struct Row {
    const char* name;
    UpdateCheckOutcome outcome;
    bool installed;
    Status launch;
    std::string message;
    std::vector<std::chrono::seconds> sleeps;
    size_t launches;
    UpdatePhase phase;
  };
  const Row rows[] = {
      {"optional offered", UpdateCheckOutcome::staged_update(staged(Policy::optional)), true, ok(),
       "0.2.79 is available \u2014 install it from Settings.", {10s, 900s}, 0, UpdatePhase::settled},
      {"not an installed build", UpdateCheckOutcome::staged_update(staged(Policy::required)), false,
       ok(), "0.2.79 is ready; this build does not install updates.", {10s}, 0, UpdatePhase::settled},
      {"launch fails", UpdateCheckOutcome::staged_update(staged(Policy::recommended)), true,
       make_error("The installer did not start: Exec format error (os error 8)"),
       "The installer did not start: Exec format error (os error 8)", {10s, 900s}, 1,
       UpdatePhase::failed},
      {"check failed", UpdateCheckOutcome::failed("The release check failed: x"), true, ok(),
       "The release check failed: x", {10s, 900s}, 0, UpdatePhase::failed},
  };
  for (const Row& row : rows) {
    SetUp();
    VirtualWorld w;
    w.checks = {row.outcome};
    w.installed = row.installed;
    w.launch_result = row.launch;
    update_worker(w.hooks());
    EXPECT_EQ(update_state_snapshot().message, row.message) << row.name;
    EXPECT_EQ(update_state_snapshot().phase, row.phase) << row.name;
    EXPECT_EQ(w.sleeps, row.sleeps) << row.name;
    EXPECT_EQ(w.launched.size(), row.launches) << row.name;
    EXPECT_TRUE(w.exits.empty()) << row.name;
  }
}

TEST_F(UpdateWorker, InstallStagedUpdateTable) {
  VirtualWorld w;
  EXPECT_EQ(install_staged_update(w.hooks()).message(), "No update is ready to install.");

  store_staged_update(staged(Policy::optional));
  w.game = {true};
  EXPECT_EQ(install_staged_update(w.hooks()).message(),
            "Close the game first; the installer would close it.");
  EXPECT_EQ(staged_update_snapshot(), staged(Policy::optional));

  w.launch_result = make_error("The installer did not start: Exec format error (os error 8)");
  EXPECT_EQ(install_staged_update(w.hooks()).message(),
            "The installer did not start: Exec format error (os error 8)");
  EXPECT_EQ(staged_update_snapshot(), staged(Policy::optional));

  w.launch_result = LaunchResult::refusal(kInstallerChangedText);
  EXPECT_EQ(install_staged_update(w.hooks()).message(), kInstallerChangedText);
  EXPECT_FALSE(staged_update_snapshot());

  store_staged_update(staged(Policy::optional));
  w.launch_result = ok();
  EXPECT_TRUE(install_staged_update(w.hooks()));
  EXPECT_THAT(w.exits, ElementsAre(0));
}

TEST(InstallerLaunch, WindowsCommandLineKeepsTheFolderRaw) {
  EXPECT_EQ(windows_installer_command_line(
                "C:\\Users\\A B\\AppData\\Local\\Temp\\Quillmark\\update\\Quillmark_0.2.79_x64-setup.exe",
                "C:\\Program Files\\Quillmark"),
            "\"C:\\Users\\A B\\AppData\\Local\\Temp\\Quillmark\\update\\Quillmark_0.2.79_x64-setup.exe\""
            " /S /R /D=C:\\Program Files\\Quillmark");
  EXPECT_EQ(windows_installer_command_line("C:\\x\\", "D:\\"), "\"C:\\x\\\\\" /S /R /D=D:\\");
}

#ifdef _WIN32
// The test tool (built with the platform tests, copied beside this binary)
// stands in for the installer: staged as one, it writes its command line and
// arguments to QM_TEST_TOOL_RECORD when it runs.
std::filesystem::path tool_program() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / QM_TEST_TOOL;
}
#endif

class StagedFile : public ::testing::Test {
 protected:
  // A staged "installer" that records its arguments.
  StagedUpdate stage(const std::string& body) {
    const auto path = m_dir.path() / "update" / "Quillmark_0.2.79_x64-setup.exe";
    test::write_file(path, body);
#ifndef _WIN32
    chmod(path.c_str(), 0700);
#endif
    return StagedUpdate{"0.2.79", path, Policy::recommended, body.size(), sha256_hex(body)};
  }
  std::filesystem::path own() const { return m_dir.path() / "Program Files" / "Quillmark"; }
  std::filesystem::path out() const { return m_dir.path() / "argv.txt"; }
#ifdef _WIN32
  std::string script() const { return test::read_file(tool_program()); }
  // What the installer must have been given: its own path quoted, then the
  // options, the folder raw and last (its space splits it in two arguments).
  std::string expected_out(const StagedUpdate& s) const {
    const std::string program = path_raw_text(s.installer);
    const bool plain = program.find_first_of(" \t") == std::string::npos;
    return "cmd=" + (plain ? program : "\"" + program + "\"") + " /S /R /D=" + path_raw_text(own()) +
           "\n[/S]\n[/R]\n[/D=" + path_raw_text(m_dir.path() / "Program") + "]\n[Files\\Quillmark]\n";
  }
#else
  std::string script() const {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out().string() + ".tmp'\nmv '" +
           out().string() + ".tmp' '" + out().string() + "'\n";
  }
  std::string expected_out(const StagedUpdate&) const {
    return "/S\n/R\n/D=" + own().string() + "\n";
  }
#endif
  std::string wait_for_out() const {
    for (int i = 0; i < 3000 && !std::filesystem::exists(out()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return test::read_file(out());
  }
  test::TempDir m_dir;
#ifdef _WIN32
  test::ScopedEnv m_record{"QM_TEST_TOOL_RECORD", path_raw_text(out())};
#endif
};

TEST_F(StagedFile, StartsTheCheckedFileWithItsArguments) {
  const StagedUpdate s = stage(script());
  ASSERT_TRUE(launch_installer(s, own()));
  EXPECT_EQ(wait_for_out(), expected_out(s));
}

TEST_F(StagedFile, RefusesAFileChangedOrUnfitToRun) {
  StagedUpdate s = stage(script());
  test::write_file(s.installer, script() + "echo swapped\n");
  EXPECT_EQ(launch_installer(s, own()).message(), kInstallerChangedText);
  // Same size, other bytes.
  s = stage(script());
  std::string other = script();
  other.back() = other.back() == ' ' ? '!' : ' ';
  test::write_file(s.installer, other);
  EXPECT_EQ(launch_installer(s, own()).message(), kInstallerChangedText);
  // A link at the name is not followed (Wine makes no link that leads to its
  // target, so there the case is left out).
  s = stage(script());
  const auto real = m_dir.path() / "real.exe";
  std::filesystem::rename(s.installer, real);
  std::error_code link_error;
  std::filesystem::create_symlink(real, s.installer, link_error);
  if (!link_error && std::filesystem::exists(s.installer)) {
    EXPECT_THAT(launch_installer(s, own()).message(), StartsWith("The installer did not start: "));
  }
  std::filesystem::remove(s.installer, link_error);
  // A program that is none for this system cannot run; that is said, not
  // pretended.
  s = stage("MZ" + std::string(200, '\x90'));
#ifdef _WIN32
  const std::string unfit = launch_installer(s, own()).message();
  EXPECT_EQ(unfit.rfind("The installer did not start: ", 0), 0u) << unfit;
  // Windows says ERROR_BAD_EXE_FORMAT; Wine, looking for another loader to
  // run it with, says ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (which
  // one depends on what its prefix holds).
  const bool wine_answer = unfit.find("(os error 2)") != std::string::npos ||
                           unfit.find("(os error 3)") != std::string::npos;
  EXPECT_TRUE(unfit.find("(os error 193)") != std::string::npos ||
              (test::running_under_wine() && wine_answer))
      << unfit;
#else
  EXPECT_EQ(launch_installer(s, own()).message(),
            "The installer did not start: Exec format error (os error 8)");
#endif
  EXPECT_EQ(launch_installer(s, std::nullopt).message(), "The companion's own folder is unknown.");
  EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(StagedFile, WorkerRefusesAFileChangedBeforeLaunch) {
  clear_staged_update();
  const StagedUpdate s = stage(script());
  UpdateHooks hooks;
  std::vector<int> exits;
  int game_looks = 0;
  hooks.sleep = [](std::chrono::seconds d) { return d != kCheckInterval; };
  hooks.check = [&] { return UpdateCheckOutcome::staged_update(s); };
  hooks.installed_build = [] { return true; };
  hooks.game_running = [&] {
    // While the worker waits for the game, the file is swapped.
    if (game_looks++ == 0) {
      test::write_file(s.installer, script() + "# swapped\n");
      return true;
    }
    return false;
  };
  hooks.launch = [this](const StagedUpdate& staged) { return launch_installer(staged, own()); };
  hooks.exit = [&](int code) { exits.push_back(code); };
  update_worker(hooks);
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(update_state_snapshot().message, kInstallerChangedText);
  EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST(UpdateCli, LinesAndExitCodes) {
  struct Row {
    std::vector<std::string> args;
    bool enabled;
    UpdateCheckOutcome outcome;
    std::optional<int> code;
    std::string printed;
  };
  const Row rows[] = {
      {{"Quillmark"}, true, {}, std::nullopt, ""},
      {{"Quillmark", "--Check-Update"}, true, {}, std::nullopt, ""},
      {{"--check-update"}, true, {}, std::nullopt, ""},  // the program's own path
      {{"Quillmark", "--check-update"}, false, {}, 0, "update: off\n"},
      {{"Quillmark", "--advanced", "--check-update"}, true, UpdateCheckOutcome::up_to_date(), 0,
       "update: 0.2.78 is current\n"},
      {{"Quillmark", "--check-update"}, true, UpdateCheckOutcome::failed("The release check failed: x"),
       0, "update: failed: The release check failed: x\n"},
      {{"Quillmark", "--check-update"}, true,
       UpdateCheckOutcome::staged_update(staged(Policy::required)), 0,
       "update: 0.2.78 -> 0.2.79 (staged)\n"},
      {{"Quillmark", "--check-update"}, true,
       UpdateCheckOutcome::staged_update(staged(Policy::optional)), 0,
       "update: 0.2.78 -> 0.2.79 (staged, optional)\n"},
  };
  for (const Row& row : rows) {
    clear_staged_update();
    std::ostringstream out;
    bool checked = false;
    const auto code = run_update_cli(
        row.args, out, [&] { return row.enabled; },
        [&] {
          checked = true;
          return row.outcome;
        },
        "0.2.78");
    EXPECT_EQ(code, row.code) << row.printed;
    EXPECT_EQ(out.str(), row.printed);
    EXPECT_EQ(checked, row.enabled && row.code.has_value());
    EXPECT_FALSE(staged_update_snapshot());
  }
}

}  // namespace
}  // namespace qm::update

namespace qm::update {
namespace {

#ifdef _WIN32
// What keeps the folder's access list from letting only the current user in
// (an entry inherited from the folders above would name others); "" when
// nothing does.
std::string why_others_may_enter(const std::filesystem::path& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its access list cannot be read";
  }
  std::string why;
  HANDLE token = nullptr;
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  if (dacl == nullptr || dacl->AceCount == 0) {
    why = "it has no access list of its own";
  } else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
             !GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                                  &size)) {
    why = "the current user is not known";
  }
  if (token != nullptr) CloseHandle(token);
  for (DWORD i = 0; why.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                  reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) {
      why = "entry " + std::to_string(i) + " is not the user's";
    }
  }
  LocalFree(descriptor);
  return why;
}
#endif

// The update folder lies in the user's private cache and only the user may
// enter it; a link in its place is refused. The user's folders are the
// test's own (on Windows the user's registry root is mapped to a key of the
// test's, which names the test's local application data folder).
TEST(UpdateFolder, PrivateToTheUser) {
  test::TempDir dir;
#ifdef _WIN32
  test::UserFolders folders(dir.path());
  if (!folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
  auto made = update_dir();
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ(*made, folders.data_home() / "Quillmark" / "cache" / "update");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  // Wine answers every folder's access list with a default of its own.
  if (!test::running_under_wine()) {
    EXPECT_EQ(why_others_may_enter(*made), "");
  }
  std::filesystem::remove(*made);
  if (!test::make_link(*made, dir.path())) {
    EXPECT_FALSE(update_dir()) << "a link in the update folder's place is refused";
  }
#else
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  auto made = update_dir();
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ(*made, dir.path() / "Quillmark" / "update");
  EXPECT_EQ(std::filesystem::status(*made).permissions(), std::filesystem::perms::owner_all);
  std::filesystem::remove(*made);
  std::filesystem::create_directory_symlink(dir.path(), *made);
  EXPECT_EQ(update_dir().message(), "Too many levels of symbolic links (os error 40)");
  if (saved) setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
#endif
}

TEST(OneShotCheck, SwitchedOffOrAlreadyRunning) {
  EXPECT_EQ(start_update_check("0.2.78", [] { return false; }).message(),
            "Automatic updates are off.");
  set_update_message("kept");
  UPDATE_CHECK_RUNNING.store(true);
  EXPECT_TRUE(start_update_check("0.2.78", [] { return true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(update_state_snapshot().message, "kept");
  UPDATE_CHECK_RUNNING.store(false);

  // A one-shot check stores a failure and drops a staged outcome.
  clear_staged_update();
  update_check_once([] { return UpdateCheckOutcome::failed("The release check failed: x"); });
  EXPECT_EQ(update_state_snapshot().message, "The release check failed: x");
  EXPECT_EQ(update_state_snapshot().phase, UpdatePhase::failed);
  set_update_status("0.2.79", "0.2.79 is available \u2014 install it from Settings.");
  update_check_once([] {
    return UpdateCheckOutcome::staged_update(
        StagedUpdate{"0.2.79", "/u/x.exe", Policy::optional, 1, "aa"});
  });
  EXPECT_FALSE(staged_update_snapshot());
  EXPECT_EQ(update_state_snapshot().message, "0.2.79 is available \u2014 install it from Settings.");
}

// Check now: the check is under way as soon as the request returns, and when it
// ends its failure stays a failure.
TEST(OneShotCheck, UnderWayAtOnceThenItsOutcome) {
  test::set_env("QUILLMARK_UPDATE_API", "http://127.0.0.1:1/releases");
  clear_staged_update();
  set_update_message("Up to date.");
  ASSERT_TRUE(start_update_check("0.2.78", [] { return true; }));
  const UpdateState started = update_state_snapshot();
  EXPECT_TRUE(started.phase == UpdatePhase::checking || started.phase == UpdatePhase::failed);
  EXPECT_NE(started.message, "Up to date.");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (update_state_snapshot().phase != UpdatePhase::failed &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const UpdateState ended = update_state_snapshot();
  EXPECT_EQ(ended.phase, UpdatePhase::failed);
  EXPECT_EQ(ended.message.rfind("The release check failed: ", 0), 0u) << ended.message;
  while (UPDATE_CHECK_RUNNING.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  test::unset_env("QUILLMARK_UPDATE_API");
}

}  // namespace
}  // namespace qm::update
