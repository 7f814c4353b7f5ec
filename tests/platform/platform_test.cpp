#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/child_process.h"
#include "platform/program_files.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "test_support/files.h"
#include "test_support/pipe_feeder.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

TEST(Processes, SnapshotHoldsThisProcessAndSkipsZombies) {
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is a zombie now

  const auto now_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  bool found_self = false;
  for (const ProcessInfo& p : list_processes()) {
    EXPECT_NE(p.pid, static_cast<uint32_t>(zombie)) << "a zombie was listed";
    if (p.pid == static_cast<uint32_t>(getpid())) {
      found_self = true;
      EXPECT_EQ(p.exe_name, "platform_tests");
      EXPECT_EQ(p.image_path.filename(), "platform_tests");
      ASSERT_TRUE(p.start_ms.has_value());
      EXPECT_LE(*p.start_ms, now_ms + 1000);
      EXPECT_GT(*p.start_ms, now_ms - 10 * 60 * 1000);
      EXPECT_EQ(process_start_ms(p.pid), p.start_ms);
    }
  }
  EXPECT_TRUE(found_self);
  waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(process_start_ms(static_cast<uint32_t>(zombie)).has_value());
}

TEST(Processes, ANamedSearchListsOnlyTheNamedAsTheSnapshotDoes) {
  // The zombie has this program's name too, and is still left out.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is a zombie now

  std::vector<std::string> asked;
  const std::vector<ProcessInfo> named = list_processes_named([&](std::string_view name) {
    asked.emplace_back(name);
    return name == "platform_tests";
  });
  const auto self = static_cast<uint32_t>(getpid());
  std::optional<ProcessInfo> found;
  for (const ProcessInfo& p : named) {
    EXPECT_EQ(p.exe_name, "platform_tests");
    EXPECT_NE(p.pid, static_cast<uint32_t>(zombie)) << "a zombie was listed";
    if (p.pid == self) found = p;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_GT(asked.size(), named.size()) << "every process's name is put to the test";
  for (const ProcessInfo& p : list_processes()) {
    if (p.pid != self) continue;
    EXPECT_EQ(p.image_path, found->image_path);
    EXPECT_EQ(p.start_ms, found->start_ms);
  }
  EXPECT_TRUE(list_processes_named([](std::string_view) { return false; }).empty());
  waitpid(zombie, nullptr, 0);
}

TEST(NamedMutex, OutcomesAcrossProcesses) {
  test::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  NamedMutex held = NamedMutex::create("Local\\QuillmarkTestMutex");
  EXPECT_EQ(held.outcome(), MutexOutcome::created);

  // Another process sees the name taken.
  const pid_t child = fork();
  if (child == 0) {
    NamedMutex other = NamedMutex::create("Local\\QuillmarkTestMutex");
    _exit(other.outcome() == MutexOutcome::already_exists ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  held.close();
  NamedMutex again = NamedMutex::create("Local\\QuillmarkTestMutex");
  EXPECT_EQ(again.outcome(), MutexOutcome::created);

  setenv("XDG_RUNTIME_DIR", (runtime.path() / "missing").c_str(), 1);
  EXPECT_EQ(NamedMutex::create("Local\\X").outcome(), MutexOutcome::unavailable);
  unsetenv("XDG_RUNTIME_DIR");
}

// A log opened for appending: a pipe at its name is refused at once, never
// waited on until some process reads it; a regular file is emptied only when
// asked and then appended to.
TEST(AppendFile, APipeAtTheNameIsRefusedWithoutWaitingForAReader) {
  test::TempDir dir;
  const std::filesystem::path pipe = dir.path() / "setup.log";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const bool empty_first : {false, true}) {
    std::optional<bool> opened;
    EXPECT_TRUE(test::ends_without_waiting_on_pipe(pipe, [&] {
      opened = AppendFile::open(pipe, empty_first).has_value();
    })) << "empty first: " << empty_first;
    EXPECT_EQ(opened, false);
  }

  const std::filesystem::path log = dir.path() / "kept.log";
  test::write_file(log, "earlier\n");
  ASSERT_TRUE(AppendFile::open(log, false)->append("added\n"));
  EXPECT_EQ(test::read_file(log), "earlier\nadded\n");
  ASSERT_TRUE(AppendFile::open(log, true)->append("fresh\n"));
  EXPECT_EQ(test::read_file(log), "fresh\n");
}

// An opened program is held close-on-exec, so a program started meanwhile
// does not inherit it; the program started from it still runs, a script too
// (which reads itself through its descriptor's name).
TEST(ProgramFiles, AnOpenedProgramReachesOnlyTheProgramStartedFromIt) {
  test::TempDir dir;
  const std::filesystem::path script = dir.path() / "tool.sh";
  const std::filesystem::path ran = dir.path() / "ran.txt";
  test::write_file(script, "#!/bin/sh\necho \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Result<OpenProgram> program = open_program_file(script);
  ASSERT_TRUE(program) << program.message();

  const auto listing = run_captured(
      "/usr/bin/python3",
      {"-c", "import os\n"
             "for n in sorted(int(x) for x in os.listdir('/proc/self/fd')):\n"
             "    try: print(n, os.readlink('/proc/self/fd/%d' % n))\n"
             "    except OSError: pass\n"});
  ASSERT_TRUE(listing) << listing.message();
  EXPECT_EQ(listing->out.find("tool.sh"), std::string::npos) << listing->out;

  ASSERT_TRUE(start_program(*program, {"hello", ran.string()}));
  for (int i = 0; i < 1000 && !std::filesystem::exists(ran); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::read_file(ran), "hello\n");
}

TEST(KnownFolders, DataFolderFollowsXdgAndHome) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("/xdg/data/Quillmark"));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("/home/player/.local/share/Quillmark"));
  unsetenv("HOME");
  EXPECT_FALSE(data_folder().has_value());
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST(KnownFolders, PrivateCacheIsOwnerOnly) {
  test::TempDir home;
  setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
  const auto dir = private_cache_folder();
  ASSERT_TRUE(dir.has_value());
  const auto perms = std::filesystem::status(*dir).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::group_all, std::filesystem::perms::none);
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
  unsetenv("XDG_CACHE_HOME");
}

TEST(Threads, LargeStackThreadRunsAndIsJoined) {
  size_t used = 0;
  ASSERT_TRUE(run_on_thread_and_wait("quillmark-test-thread-name", 8 * 1024 * 1024, [&] {
    volatile char big[4 * 1024 * 1024];  // more than a default 8 MiB stack minus margin would risk
    big[0] = 1;
    big[sizeof(big) - 1] = 2;
    used = sizeof(big);
  }));
  EXPECT_EQ(used, 4u * 1024 * 1024);
}

}  // namespace
}  // namespace qm::platform
