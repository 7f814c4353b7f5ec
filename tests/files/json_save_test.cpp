#include "files/json_save.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/json_reader.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

TEST(JsonSave, SiblingNames) {
  EXPECT_EQ(json_tmp_sibling("/d/overlay.json"), "/d/overlay.json.tmp");
  EXPECT_EQ(json_tmp_sibling("/d/prefs.cfg"), "/d/prefs.json.tmp");
  EXPECT_EQ(json_tmp_sibling("/d/plain"), "/d/plain.json.tmp");
}

TEST(JsonSave, WritesAndReportsStage) {
  test::TempDir dir;
  const auto target = dir.path() / "game.json";
  ASSERT_TRUE(save_json_text(target, R"({"v":1})"));
  EXPECT_EQ(read_file(target), R"({"v":1})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "game.json.tmp"));

  auto missing = save_json_text(dir.path() / "no" / "such" / "x.json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, SaveStage::write);
  EXPECT_NE(missing.error().description.find("(os error"), std::string::npos);

  // A folder in the way of the target: the write succeeds, the rename fails.
  std::filesystem::create_directories(dir.path() / "busy.json" / "inner");
  auto blocked = save_json_text(dir.path() / "busy.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().stage, SaveStage::replace);
}

// A link or a second hard link planted at the temporary name must not carry
// the settings text into the file it points at.
TEST(JsonSave, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  test::TempDir dir;
  const auto victim = dir.path() / "victim.txt";
  write_file(victim, "keep me");

  const auto hard = dir.path() / "tracking.json";
  std::filesystem::create_hard_link(victim, json_tmp_sibling(hard));
  ASSERT_TRUE(save_json_text(hard, R"({"b":2})"));
  EXPECT_EQ(read_file(hard), R"({"b":2})");
  EXPECT_EQ(read_file(victim), "keep me");

  const auto linked = dir.path() / "overlay.json";
  QM_NEED_LINK(test::make_link(json_tmp_sibling(linked), victim));
  ASSERT_TRUE(save_json_text(linked, R"({"a":1})"));
  EXPECT_EQ(read_file(linked), R"({"a":1})");
  EXPECT_FALSE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST(JsonSave, ConcurrentSavesNeverInterleave) {
  test::TempDir dir;
  const auto target = dir.path() / "overlay.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string text = "{\"t\":" + std::to_string(t) + ",\"pad\":\"" +
                               std::string(20000 + t * 1000, 'a' + t) + "\"}";
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(save_json_text(target, text));
    });
  }
  for (auto& th : threads) th.join();
  auto parsed = parse_json_strict(read_file(target));
  ASSERT_TRUE(parsed) << parsed.message();
  const int t = parsed->at("t").get<int>();
  EXPECT_EQ(parsed->at("pad").get<std::string>(), std::string(20000 + t * 1000, 'a' + t));
}

TEST(JsonSave, TextIsMadeInTurnSoTheNewestStateWins) {
  test::TempDir dir;
  const auto target = dir.path() / "prefs.json";
  std::atomic<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(save_json_with(target, [&] {
          return "{\"n\":" + std::to_string(++counter) + "}";
        }));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_file(target), "{\"n\":" + std::to_string(counter.load()) + "}");
}

#ifndef _WIN32
// A child process saves in a loop and is killed at a random moment; the file
// then holds one whole version, old or new.
TEST(JsonSave, KilledDuringSavesLeavesAWholeFile) {
  test::TempDir dir;
  const auto target = dir.path() / "sync.json";
  ASSERT_TRUE(save_json_text(target, R"({"n":0,"pad":""})"));
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; ++n) {
        const std::string text =
            "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(50000 + n % 7, 'p') + "\"}";
        (void)save_json_text(target, text);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto parsed = parse_json_strict(read_file(target));
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.message();
    EXPECT_TRUE(parsed->contains("n"));
  }
}
#endif

// Programs saving one file at once (the settings page of two running copies,
// say) share its temporary name: every save must succeed and put its own
// text in place, and the file ends as one program's last save.
constexpr int kSavers = 3;
constexpr int kSaves = 150;

std::string saver_text(int program, int n) {
  return "{\"p\":" + std::to_string(program) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
         std::string(3000 + program * 100, static_cast<char>('a' + program)) + "\"}";
}

// The saves of one program; the number that failed, at most 100.
int run_saves(const std::filesystem::path& target, int program) {
  int failed = 0;
  for (int n = 1; n <= kSaves; ++n) {
    if (!save_json_text(target, saver_text(program, n))) ++failed;
  }
  return failed > 100 ? 100 : failed;
}

#ifdef _WIN32
// One saving program: this test binary started again by the test below.
TEST(JsonSave, SaverProgram) {
  const wchar_t* target = _wgetenv(L"QM_TEST_SAVER_TARGET");
  const wchar_t* program = _wgetenv(L"QM_TEST_SAVER_PROGRAM");
  if (target == nullptr || program == nullptr) GTEST_SKIP() << "started by the test below";
  std::_Exit(run_saves(target, _wtoi(program)));
}

// Starts the saving programs at once; their exit codes.
std::vector<int> run_saving_programs(const std::filesystem::path& target) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(L"QM_TEST_SAVER_TARGET", target.c_str());
  std::vector<PROCESS_INFORMATION> started;
  for (int p = 0; p < kSavers; ++p) {
    SetEnvironmentVariableW(L"QM_TEST_SAVER_PROGRAM", std::to_wstring(p).c_str());
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=JsonSave.SaverProgram";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      started.push_back(info);
    }
  }
  SetEnvironmentVariableW(L"QM_TEST_SAVER_TARGET", nullptr);
  SetEnvironmentVariableW(L"QM_TEST_SAVER_PROGRAM", nullptr);
  std::vector<int> codes;
  for (const PROCESS_INFORMATION& info : started) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1000;
    GetExitCodeProcess(info.hProcess, &code);
    codes.push_back(static_cast<int>(code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  return codes;
}
#else
std::vector<int> run_saving_programs(const std::filesystem::path& target) {
  std::vector<pid_t> children;
  for (int p = 0; p < kSavers; ++p) {
    const pid_t child = fork();
    if (child == 0) _exit(run_saves(target, p));
    if (child > 0) children.push_back(child);
  }
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 1000);
  }
  return codes;
}
#endif

TEST(JsonSave, ProgramsSavingAtOnceNeverSpoilEachOthersSave) {
  test::TempDir dir;
  const auto target = dir.path() / "sync.json";
  const std::vector<int> failed = run_saving_programs(target);
  EXPECT_EQ(failed, std::vector<int>(kSavers, 0)) << "saves that failed in each program";
  auto parsed = parse_json_strict(read_file(target));
  ASSERT_TRUE(parsed) << parsed.message();
  const int p = parsed->at("p").get<int>();
  EXPECT_EQ(read_file(target), saver_text(p, kSaves));
  EXPECT_FALSE(std::filesystem::exists(json_tmp_sibling(target)));
}

}  // namespace
}  // namespace qm
