#include "autostart/autostart.h"
#include "autostart/autostart_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>

#include <fstream>
#include <map>
#include <sstream>

#include "app/startup_services.h"
#include "shell/headless_shell.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace qm::autostart {
namespace {

using test::read_file;
using test::write_file;

void touch(const std::filesystem::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// The real Linux entry operations, with the environment and the executable
// path given by the test.
struct Fixture {
  test::TempDir dir;
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> exe;
  StartupOps ops;

  Fixture() {
    exe = dir.path() / "bin dir" / "Quillmark";
    std::filesystem::create_directories(exe->parent_path());
    env["QUILLMARK_AUTOSTART_KEY"] = "  " + (dir.path() / "autostart").string() + " ";
    ops = system_startup_ops();
    ops.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    ops.executable_path = [this] { return exe; };
  }
  std::filesystem::path entry() const { return dir.path() / "autostart" / "Quillmark.desktop"; }
  std::filesystem::path legacy() const {
    return dir.path() / "autostart" / "CorvaneDeckTracker.desktop";
  }
  std::filesystem::path marker() const { return exe->parent_path() / "autostart-off"; }
};

TEST(Autostart, SwitchOnReadBackSwitchOff) {
  Fixture f;
  std::filesystem::create_directories(f.legacy().parent_path());
  touch(f.legacy());
  touch(f.marker(), "off");

  ASSERT_TRUE(write_autostart_entry(f.ops, true));
  EXPECT_FALSE(std::filesystem::exists(f.legacy()));
  EXPECT_FALSE(std::filesystem::exists(f.marker()));
  const std::string desktop = read_file(f.entry());
  EXPECT_NE(desktop.find("Exec=\"" + f.exe->string() + "\"\n"), std::string::npos) << desktop;
  EXPECT_EQ(to_compact(autostart_state_json(read_autostart_state(f.ops))),
            "{\"enabled\":true,\"markerPath\":\"" + f.marker().string() + "\"}");

  touch(f.legacy());
  ASSERT_TRUE(write_autostart_entry(f.ops, false));
  EXPECT_FALSE(std::filesystem::exists(f.entry()));
  EXPECT_FALSE(std::filesystem::exists(f.legacy()));
  EXPECT_EQ(read_file(f.marker()), "off");
  EXPECT_FALSE(read_autostart_state(f.ops).enabled);

  // Switching off again, with nothing there, still succeeds.
  EXPECT_TRUE(write_autostart_entry(f.ops, false));
}

TEST(Autostart, FailedAddKeepsTheMarkerAndStillDropsTheLegacyEntry) {
  Fixture f;
  std::filesystem::create_directories(f.dir.path() / "autostart");
  touch(f.legacy());
  touch(f.marker(), "off");
  // A key folder that cannot be made: its parent is a file.
  touch(f.dir.path() / "plain-file");
  f.env["QUILLMARK_AUTOSTART_KEY"] = (f.dir.path() / "plain-file" / "autostart").string();
  // The legacy entry lives beside the configured key; here it is the old folder.
  f.ops.remove_legacy = [&f](const std::string&) {
    return std::filesystem::remove(f.legacy());
  };
  auto result = write_autostart_entry(f.ops, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), qm::platform_texts().startup_add_failed);
  EXPECT_EQ(read_file(f.marker()), "off");
  EXPECT_FALSE(std::filesystem::exists(f.legacy()));

  f.exe.reset();
  f.env["QUILLMARK_AUTOSTART_KEY"] = (f.dir.path() / "autostart").string();
  EXPECT_EQ(write_autostart_entry(f.ops, true).message(), qm::platform_texts().startup_add_failed);
}

TEST(Autostart, MarkerPathRules) {
  Fixture f;
  f.env["QUILLMARK_AUTOSTART_MARKER"] = "   ";
  EXPECT_EQ(autostart_marker_path(f.ops), f.marker());
  f.env["QUILLMARK_AUTOSTART_MARKER"] = " /x/marker ";
  EXPECT_EQ(autostart_marker_path(f.ops), std::filesystem::path("/x/marker"));
  f.env.erase("QUILLMARK_AUTOSTART_MARKER");
  f.exe.reset();
  EXPECT_FALSE(autostart_marker_path(f.ops).has_value());
  EXPECT_EQ(to_compact(autostart_state_json(read_autostart_state(f.ops))),
            "{\"enabled\":false,\"markerPath\":null}");
}

TEST(Autostart, KeyFallsBackToTheDefaultWhenBlank) {
  Fixture f;
  f.env["QUILLMARK_AUTOSTART_KEY"] = " \t ";
  f.ops.default_key = [] { return std::string("/default/autostart"); };
  EXPECT_EQ(startup_key(f.ops), "/default/autostart");
}

// Calls one command of a table and gives its answer, waited for (the
// commands answer from a worker): the compact reply, or "error: " and the
// rejection sentence.
std::string call(const shell::CommandTable& table, const std::string& name, const Json& args) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = answer->get_future();
  const bool handled = table.dispatch(name, args, shell::CommandContext{"settings"},
                                      shell::Responder([answer](shell::Reply reply) {
                                        answer->set_value(reply ? to_compact(*reply)
                                                                : "error: " + reply.message());
                                      }));
  return handled ? answered.get() : "not handled";
}

TEST(AutostartCommands, SwitchAndReadTheEntry) {
  Fixture f;
  shell::CommandTable table;
  register_autostart_commands(table, f.ops);
  const std::string marker = "\"markerPath\":\"" + f.marker().string() + "\"}";

  EXPECT_EQ(call(table, "get_autostart", Json::object()), "{\"enabled\":false," + marker);
  EXPECT_EQ(call(table, "set_autostart", {{"enabled", true}}), "{\"enabled\":true," + marker);
  EXPECT_TRUE(std::filesystem::exists(f.entry()));
  EXPECT_EQ(call(table, "get_autostart", {{"x", 1}}), "{\"enabled\":true," + marker);
  EXPECT_EQ(call(table, "set_autostart", {{"enabled", false}}), "{\"enabled\":false," + marker);
  EXPECT_EQ(read_file(f.marker()), "off");

  EXPECT_EQ(call(table, "set_autostart", Json::object()),
            "error: invalid args `enabled` for command `set_autostart`: command set_autostart "
            "missing required key enabled");
  EXPECT_EQ(call(table, "set_autostart", {{"enabled", "true"}}).rfind("error: invalid args `enabled`", 0),
            0u);
  f.exe.reset();
  EXPECT_EQ(call(table, "set_autostart", {{"enabled", true}}),
            "error: " + std::string(qm::platform_texts().startup_add_failed));
}

// What stands at the entry's temporary name beside it, a hard link to a
// file elsewhere or a pipe with a reader waiting, is neither written through
// nor waited on: the entry is written whole all the same.
TEST(Autostart, TheEntryIsNotWrittenThroughWhatStandsBesideIt) {
  Fixture f;
  const std::filesystem::path folder = f.dir.path() / "autostart";
  const std::filesystem::path tmp = folder / "Quillmark.desktop.tmp";
  std::filesystem::create_directories(folder);
  const std::filesystem::path victim = f.dir.path() / "victim.txt";
  touch(victim, "keep");
  std::filesystem::create_hard_link(victim, tmp);
  ASSERT_TRUE(write_autostart_entry(f.ops, true));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_NE(read_file(f.entry()).find("Exec=\"" + f.exe->string() + "\"\n"), std::string::npos);
  EXPECT_EQ(read_file(tmp), "keep");

  std::filesystem::remove(tmp);
  std::filesystem::remove(f.entry());
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  // With a reader at the pipe, a write through it would get through at once.
  const int reader = ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_autostart_entry(f.ops, true));
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "the entry went into the pipe";
  ::close(reader);
  ASSERT_TRUE(std::filesystem::is_fifo(tmp));
  ASSERT_TRUE(std::filesystem::is_regular_file(f.entry()));
  EXPECT_NE(read_file(f.entry()).find("[Desktop Entry]\n"), std::string::npos);
  // Without a reader, a write through the pipe would wait for one for good.
  ASSERT_TRUE(write_autostart_entry(f.ops, true));
  EXPECT_TRUE(std::filesystem::is_fifo(tmp));
}

// A link planted at the marker's name is replaced, not written through.
TEST(AutostartCommands, MarkerWriteDoesNotFollowALink) {
  Fixture f;
  const std::filesystem::path victim = f.dir.path() / "victim.txt";
  touch(victim, "keep");
  std::filesystem::create_symlink(victim, f.marker());
  ASSERT_TRUE(write_autostart_entry(f.ops, false));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(f.marker()));
  EXPECT_EQ(read_file(f.marker()), "off");
}

// The program's own command table answers both.
TEST(AutostartCommands, TheCompanionRegistersThem) {
  shell::HeadlessShell headless;
  StartupServices services;
  const AppHandle app(std::make_shared<AppRuntime>(AppRuntime{&headless, &services, nullptr}));
  shell::CommandTable table;
  register_companion(table, app);
  EXPECT_TRUE(table.contains("get_autostart"));
  EXPECT_TRUE(table.contains("set_autostart"));
}

}  // namespace
}  // namespace qm::autostart
