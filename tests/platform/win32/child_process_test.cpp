// Child processes against the real system calls: the test tool stands in for
// the programs started, a copy of the test window program for the game.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "common/path_text.h"
#include "platform/child_process.h"
#include "platform/sockets.h"
#include "platform/win32/test_tool_support.h"
#include "platform/win32/test_window_support.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace test_win32;  // the test tool, its reports and waiting for a file

// A name no other test (or program) uses at the same time.
std::wstring unique_name(const wchar_t* stem) {
  static std::atomic<int> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++);
}

TEST(RunCapturedWin32, EveryArgumentArrivesAsGivenAndBothStreamsAreCaptured) {
  test::ScopedEnv err("QM_TEST_TOOL_ERR", "a warning");
  test::ScopedEnv out("QM_TEST_TOOL_OUT", "done");
  test::ScopedEnv code("QM_TEST_TOOL_EXIT", "7");
  const std::vector<std::string> args{"plain",        "two words", "quote\"inside", "C:\\Games\\",
                                      "C:\\Games\\ x\\", "",          "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xF0\x9F\x98\x80",
                                      "*S-1-5-32-545:(OI)(CI)M", "a & b | c"};
  const auto run = run_captured(test_tool(), args);
  ASSERT_TRUE(run) << run.message();
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(argument_lines(run->out), expected + "done");
  EXPECT_EQ(run->err, "a warning");
  EXPECT_EQ(run->exit_code, 7);
}

// A started program is handed its standard handles and nothing else: not a
// handle that another part of the program made inheritable meanwhile, and
// no socket of its connections, which are never inheritable.
TEST(RunCapturedWin32, AChildIsHandedItsStandardHandlesAlone) {
  test::TempDir dir;
  const fs::path held_file = dir.path() / "held-open.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE held = CreateFileW(held_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  test::ScopedEnv handles("QM_TEST_TOOL_HANDLES",
                          std::to_string(reinterpret_cast<uintptr_t>(held)));
  const auto run = run_captured(test_tool(), {"x"});
  CloseHandle(held);
  ASSERT_TRUE(run) << run.message();
  EXPECT_NE(run->out.find("[x]\n"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("held="), std::string::npos) << run->out;

  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const std::optional<std::intptr_t> socket = open_private_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_TRUE(socket.has_value()) << WSAGetLastError();
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(*socket), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  closesocket(static_cast<SOCKET>(*socket));
  WSACleanup();
}

TEST(RunCapturedWin32, ProgramsThatCannotStartFailWithTheSystemsReason) {
  const auto missing = run_captured(fs::path(L"C:\\no\\such\\tool.exe"), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("(os error "), std::string::npos) << missing.message();
  // A bare name is never looked up on the search path.
  EXPECT_FALSE(run_captured(fs::path(L"cmd.exe"), {"/c", "exit 0"}));
  test::TempDir dir;
  const fs::path not_a_program = dir.path() / "fake.exe";
  test::write_file(not_a_program, "not a program");
  EXPECT_FALSE(run_captured(not_a_program, {}));
}

TEST(ChildWin32, AStartedChildIsAskedWithoutWaitingUntilItEnds) {
  test::TempDir dir;
  const fs::path go = dir.path() / "go";
  test::ScopedEnv wait("QM_TEST_TOOL_WAIT_FOR", path_raw_text(go));
  test::ScopedEnv code("QM_TEST_TOOL_EXIT", "3");
  auto child = start_child(test_tool(), {"x"});
  ASSERT_TRUE(child) << child.message();
  EXPECT_EQ((*child)->try_wait(), std::nullopt) << "it waits for the file";
  test::write_file(go, "");
  std::optional<int> ended;
  for (int i = 0; i < 1500 && !ended; ++i) {
    ended = (*child)->try_wait();
    if (!ended) Sleep(20);
  }
  EXPECT_EQ(ended, 3);
  EXPECT_EQ((*child)->try_wait(), 3) << "the answer stays";
  EXPECT_FALSE(start_child(fs::path(L"C:\\no\\such\\tool.exe"), {}));
}

TEST(HeldProcessWin32, TheHeldGameIsEndedOnceAndAnEndedOneIsNotHeld) {
  test::TempDir dir;
  test_win32::GameProcess game(dir.path(), unique_name(L"HeldGame") + L".exe", L"HeldGameClass", 200, 100);
  ASSERT_TRUE(game.started());
  ASSERT_NE(game.wait_for_window(), nullptr);
  auto held = hold_process(game.pid());
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->terminate());
  ASSERT_TRUE(game.wait_for_exit(10000));
  EXPECT_FALSE(held->terminate()) << "an ended process is not ended again";
  // The test still holds the ended process, so its id is not reused yet.
  EXPECT_EQ(hold_process(game.pid()), nullptr);
}

TEST(ElevatedStartWin32, TheHelperRunsWithItsArgumentsAndReportsItsEnd) {
  test::TempDir dir;
  const fs::path record = dir.path() / "record.txt";
  test::ScopedEnv to("QM_TEST_TOOL_RECORD", path_raw_text(record));
  test::ScopedEnv code("QM_TEST_TOOL_EXIT", "0");
  // The folder as the setup passes it: spaces, a trailing backslash.
  auto child = start_elevated(test_tool(), {"--grant-write", "C:\\Games\\Corvane TCG\\"});
  if (!child) GTEST_SKIP() << "the shell offers no elevated start here: " << child.message();
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(argument_lines(test::read_file(record)), "[--grant-write]\n[C:\\Games\\Corvane TCG\\]\n");
  std::optional<int> ended;
  for (int i = 0; i < 1500 && !ended; ++i) {
    ended = (*child)->try_wait();
    if (!ended) Sleep(20);
  }
  EXPECT_EQ(ended, 0);
}

// A URL scheme of this test's own whose handler is the test tool, registered
// for the user (HKEY_CURRENT_USER\Software\Classes) or, where the shell reads
// only the merged view's machine part (Wine), under HKEY_CLASSES_ROOT; made
// afresh and removed at the end.
class OwnScheme {
 public:
  explicit OwnScheme(HKEY root) : m_root(root), m_scheme(unique_name(L"quillmark-test")) {
    m_key = (root == HKEY_CURRENT_USER ? L"Software\\Classes\\" : L"") + m_scheme;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(m_root, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS) {
      return;
    }
    RegCloseKey(key);
    m_made = disposition == REG_CREATED_NEW_KEY;
    if (!m_made) return;
    set(L"", L"", L"URL:Quillmark test");
    set(L"", L"URL Protocol", L"");
    set(L"\\shell\\open\\command", L"", L"\"" + test_tool().native() + L"\" \"%1\"");
  }
  ~OwnScheme() {
    if (m_made) RegDeleteTreeW(m_root, m_key.c_str());
  }
  bool made() const { return m_made; }
  std::string url(const std::string& rest) const {
    return path_raw_text(fs::path(m_scheme)) + "://" + rest;
  }

 private:
  void set(const std::wstring& sub, const wchar_t* name, const std::wstring& value) const {
    RegSetKeyValueW(m_root, (m_key + sub).c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY m_root;
  std::wstring m_scheme;
  std::wstring m_key;
  bool m_made = false;
};

TEST(OpenUrlWin32, TheShellHandsTheUrlToItsHandler) {
  test::TempDir dir;
  const fs::path record = dir.path() / "record.txt";
  test::ScopedEnv to("QM_TEST_TOOL_RECORD", path_raw_text(record));
  std::optional<int> code;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
    OwnScheme scheme(root);
    if (!scheme.made()) continue;
    const auto opened = open_url(scheme.url("rungameid/7315062"));
    ASSERT_TRUE(opened) << opened.message();
    code = *opened;
    if (*code == 0) break;
  }
  if (code != 0) GTEST_SKIP() << "no URL scheme of a test's own reaches the shell here";
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_NE(test::read_file(record).find("rungameid/7315062"), std::string::npos);
}

TEST(OpenUrlWin32, AnUnknownSchemeIsRefusedWithTheShellsCode) {
  const auto code = open_url(path_raw_text(fs::path(unique_name(L"quillmark-none"))) + "://x");
  ASSERT_TRUE(code) << code.message();
  EXPECT_GE(*code, 1);
  EXPECT_LE(*code, 32);
}

TEST(OpenUrlWin32, AnOpenerProgramGetsTheUrlAsOneArgument) {
  test::ScopedEnv code("QM_TEST_TOOL_EXIT", "0");
  const auto opened = open_url_with(test_tool(), "steam://rungameid/7315062");
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_EQ(*opened, 0);
  test::ScopedEnv failing("QM_TEST_TOOL_EXIT", "4");
  EXPECT_EQ(open_url_with(test_tool(), "steam://x").value_or(-1), 4);
}

fs::path console_program() { return test_win32::this_program().parent_path() / QM_TEST_CONSOLE; }

TEST(ConsoleWin32, OutputAlreadyRedirectedStaysWhereItGoes) {
  const auto run = run_captured(console_program(), {});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "[setup] done\n");
}

TEST(ConsoleWin32, ADesktopProgramWithoutOutputJoinsItsParentsConsole) {
  if (GetConsoleWindow() == nullptr && GetConsoleCP() == 0) GTEST_SKIP() << "this test runs without a console";
  std::wstring line = L"\"" + console_program().native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles handed down: the program starts with nowhere to write.
  ASSERT_TRUE(CreateProcessW(console_program().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info));
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (code == 3) GTEST_SKIP() << "the program found no console of its parent to join here";
  EXPECT_EQ(code, 0u) << "it wrote its line to the joined console";
}

}  // namespace
}  // namespace qm::platform
