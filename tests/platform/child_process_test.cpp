// Starting a program detached, with real programs: a shell script that stays
// in the foreground until the test lets it end, as a URL opener does outside
// some desktops while the program it started runs.

#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

TEST(StartDetached, ReturnsWhileTheProgramRunsAndHandsItNothing) {
  test::TempDir t;
  const fs::path release = t.path() / "release";
  const fs::path started = t.path() / "started";
  const fs::path ended = t.path() / "ended";
  // A descriptor of this process without close-on-exec, at a number the
  // shell does not use for itself.
  const int open_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open_fd, 0);
  const int leak = fcntl(open_fd, F_DUPFD, 200);
  ::close(open_fd);
  ASSERT_GE(leak, 200);

  // It writes its argument, its parent, its session and whether it holds the
  // descriptor, then waits in the foreground for the release.
  const fs::path program = t.path() / "opener";
  test::write_file(program,
                   "#!/bin/sh\n"
                   "held=no; [ -e /proc/$$/fd/" + std::to_string(leak) + " ] && held=yes\n"
                   "printf '%s\\n%s\\n%s\\n%s\\n' \"$1\" \"$PPID\" "
                   "\"$(cut -d' ' -f6 /proc/$$/stat)\" \"$held\" > '" + started.string() +
                       ".tmp'\n"
                   "mv '" + started.string() + ".tmp' '" + started.string() + "'\n"
                   "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                   "echo done > '" + ended.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  auto start = std::async(std::launch::async,
                          [&] { return start_detached(program, {"steam://rungameid/1 x"}); });
  const bool returned = start.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the start waited for the program to end";
  if (!returned) test::write_file(release, "");
  const Status result = start.get();
  ::close(leak);
  ASSERT_TRUE(result) << result.message();

  ASSERT_TRUE(wait_until([&] { return fs::exists(started); }, 30s)) << "the program never ran";
  std::istringstream facts(test::read_file(started));
  std::string argument, parent, session, held;
  std::getline(facts, argument);
  std::getline(facts, parent);
  std::getline(facts, session);
  std::getline(facts, held);
  EXPECT_EQ(argument, "steam://rungameid/1 x");
  EXPECT_NE(parent, std::to_string(getpid())) << "the program is this process's child";
  EXPECT_NE(session, std::to_string(getsid(0))) << "the program runs in this process's session";
  EXPECT_EQ(held, "no") << "the program holds a descriptor of this process";
  EXPECT_FALSE(fs::exists(ended));  // still in the foreground, and nobody waits

  test::write_file(release, "");
  EXPECT_TRUE(wait_until([&] { return fs::exists(ended); }, 30s));
}

TEST(StartDetached, AProgramThatCannotStartIsAnError) {
  test::TempDir t;
  const fs::path plain = t.path() / "not-executable";
  test::write_file(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {t.path() / "missing", "No such file or directory (os error 2)"},
      {"relative/opener", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    const Status r = start_detached(c.program, {"x"});
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.message(), c.error) << c.program;
  }
}

}  // namespace
}  // namespace qm::platform
