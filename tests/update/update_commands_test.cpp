// The four update commands through the command table, as a page calls them.

#include "update/update_commands.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "shell/headless_shell.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "test_support/wine.h"

namespace qm::update {
namespace {

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime->shell = &m_shell;
    clear_staged_update();
    set_update_message("");
    UpdateCommandServices services;
    services.switches = [this] { return UpdateSwitches{m_update_env, std::nullopt, m_own}; };
    services.start_check = [this](const std::string& version) -> Status {
      m_checks_started.push_back(version);
      if (!updates_enabled(UpdateSwitches{m_update_env, std::nullopt, m_own})) {
        return make_error("Automatic updates are off.");
      }
      return ok();
    };
    services.hooks = [this](const AppHandle&) {
      UpdateHooks hooks;
      hooks.game_running = [this] { return m_game_running; };
      hooks.launch = [this](const StagedUpdate& s) { return launch_installer(s, m_own); };
      hooks.exit = [this](int code) { m_exits.push_back(code); };
      return hooks;
    };
    register_update_commands(m_table, m_app, services);
  }

  shell::Reply call(const std::string& name, const std::string& args = "{}") {
    // Commands that read files answer from a worker: wait for the answer.
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    std::future<shell::Reply> answered = answer->get_future();
    EXPECT_TRUE(m_table.dispatch(name, *parse_json_strict(args), {"settings"},
                                 shell::Responder([answer](shell::Reply r) {
                                   answer->set_value(std::move(r));
                                 })));
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return make_error("no answer");
    }
    return answered.get();
  }

  test::TempDir m_dir;
  shell::HeadlessShell m_shell;
  std::shared_ptr<AppRuntime> m_runtime = std::make_shared<AppRuntime>();
  AppHandle m_app{m_runtime};
  shell::CommandTable m_table;
  std::optional<std::string> m_update_env;
  std::optional<std::filesystem::path> m_own = m_dir.path();
  bool m_game_running = false;
  std::vector<std::string> m_checks_started;
  std::vector<int> m_exits;
};

TEST_F(UpdateCommands, StatusCheckAndPrereleases) {
  auto status = call("update_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(to_compact(*status),
            R"({"version":"0.2.78","enabled":true,"prereleases":false,"latest":null,"message":"","ready":false,"policy":null,"checking":false,"failed":false})");
  EXPECT_TRUE(call("update_check_now"));
  EXPECT_EQ(to_compact(*call("update_check_now")), "null");

  auto on = call("set_update_prereleases", R"({"enabled":true})");
  ASSERT_TRUE(on) << on.message();
  EXPECT_EQ((*on)["prereleases"], true);
  EXPECT_EQ(test::read_file(m_dir.path() / "update-prereleases"), "on");
  EXPECT_EQ(call("set_update_prereleases", R"({"enabled":"yes"})").message().rfind("invalid args `enabled`", 0), 0u);

  // With updates off the marker is still written and the status replied.
  m_update_env = "off";
  set_update_message("Updates are off.");
  EXPECT_EQ(call("update_check_now").message(), "Automatic updates are off.");
  auto off = call("set_update_prereleases", R"({"enabled":false})");
  ASSERT_TRUE(off) << off.message();
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["message"], "Updates are off.");
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "update-prereleases"));

  m_own.reset();
  EXPECT_EQ(call("set_update_prereleases", R"({"enabled":true})").message(),
            "The companion's own folder is unknown.");
}

TEST_F(UpdateCommands, InstallUpdateReplies) {
  EXPECT_EQ(call("install_update").message(), "No update is ready to install.");

  const auto installer = m_dir.path() / "Quillmark_0.2.79_x64-setup.exe";
  const std::string program = "MZ not for this system";
  test::write_file(installer, program);
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  store_staged_update(StagedUpdate{"0.2.79", installer, Policy::optional, program.size(),
                                   sha256_hex(program)});
  m_game_running = true;
  EXPECT_EQ(call("install_update").message(), "Close the game first; the installer would close it.");
  EXPECT_EQ((*call("update_status"))["ready"], true);

  m_game_running = false;
#ifdef _WIN32
  // A file that is no program for this system: ERROR_BAD_EXE_FORMAT on
  // Windows, ERROR_PATH_NOT_FOUND under Wine (which looks for another loader).
  const std::string unfit = call("install_update").message();
  EXPECT_EQ(unfit.rfind("The installer did not start: ", 0), 0u) << unfit;
  EXPECT_TRUE(unfit.find("(os error 193)") != std::string::npos ||
              (test::running_under_wine() && unfit.find("(os error 3)") != std::string::npos))
      << unfit;
#else
  EXPECT_EQ(call("install_update").message(),
            "The installer did not start: Exec format error (os error 8)");
#endif
  EXPECT_EQ((*call("update_status"))["ready"], true);
  EXPECT_EQ((*call("update_status"))["policy"], "optional");
  EXPECT_TRUE(m_exits.empty());
  clear_staged_update();
}

// The installer is checked again right before it starts; a staged file that
// is no longer the one checked is refused, and nothing stays ready to
// install: the page shows no install button for it.
TEST_F(UpdateCommands, EveryRefusalAtLaunchEmptiesTheSlot) {
  const auto installer = m_dir.path() / "Quillmark_0.2.79_x64-setup.exe";
  const std::string program = "#!/bin/sh\nexit 0\n";
  const auto elsewhere = m_dir.path() / "elsewhere.exe";
  test::write_file(elsewhere, program);
  const struct {
    const char* name;
    std::function<void()> change;
  } rows[] = {
      {"a link to a file with the same bytes",
       [&] {
         // Wine makes no link that leads to its target: the row is then
         // the removed file's.
         std::error_code ec;
         std::filesystem::create_symlink(elsewhere, installer, ec);
       }},
      {"a folder", [&] { std::filesystem::create_directory(installer); }},
      {"removed", [] {}},
      {"other bytes of the same size", [&] { test::write_file(installer, "#!/bin/sh\nexit 1\n"); }},
      {"other bytes and size", [&] { test::write_file(installer, program + "# more\n"); }},
  };
  for (const auto& row : rows) {
    std::filesystem::remove_all(installer);
    row.change();
    store_staged_update(StagedUpdate{"0.2.79", installer, Policy::optional, program.size(),
                                     sha256_hex(program)});
    // A later check of the settings page left its own word.
    set_update_status("0.2.79", "0.2.79 is ready \u2014 installs when the game closes.");
    ASSERT_EQ((*call("update_status"))["ready"], true) << row.name;
    const shell::Reply refused = call("install_update");
    EXPECT_FALSE(refused) << row.name;
    // The message follows the slot: nothing is ready, and it says why.
    const auto status = call("update_status");
    EXPECT_EQ((*status)["ready"], false) << row.name;
    EXPECT_EQ((*status)["message"], refused.message()) << row.name;
    EXPECT_EQ((*status)["failed"], true) << row.name;
    EXPECT_EQ(call("install_update").message(), "No update is ready to install.") << row.name;
  }
  EXPECT_TRUE(m_exits.empty());
  std::filesystem::remove_all(installer);
}

#ifndef _WIN32
// A pipe at the staged name is refused at once, not waited on.
TEST_F(UpdateCommands, APipeAtTheStagedNameIsRefusedAtOnce) {
  const auto installer = m_dir.path() / "Quillmark_0.2.79_x64-setup.exe";
  ASSERT_EQ(::mkfifo(installer.c_str(), 0600), 0);
  store_staged_update(StagedUpdate{"0.2.79", installer, Policy::optional, 1048576,
                                   std::string(64, 'a')});
  EXPECT_EQ(call("install_update").message(), "The installer did not start: Invalid argument (os error 22)");
  EXPECT_EQ((*call("update_status"))["ready"], false);
  EXPECT_TRUE(m_exits.empty());
}
#endif

}  // namespace
}  // namespace qm::update

namespace qm::update {
namespace {

TEST(UpdateWorkerStart, UpdatesOffStartsNothing) {
  test::set_env("QUILLMARK_UPDATE", " OFF ");
  set_update_status("0.2.79", "x");
  start_update_worker(AppHandle());
  EXPECT_EQ(update_state_snapshot().message, "Updates are off.");
  EXPECT_FALSE(update_state_snapshot().latest);
  test::unset_env("QUILLMARK_UPDATE");
}

}  // namespace
}  // namespace qm::update
