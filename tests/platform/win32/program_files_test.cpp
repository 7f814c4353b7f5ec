// File identity, appends, downloaded programs and the write-access grant on
// Windows, with real files in temporary folders and the test tool standing in
// for the installer and for icacls.

#include <gtest/gtest.h>

#include <windows.h>

#include "common/path_text.h"
#include "platform/append_file.h"
#include "platform/file_identity.h"
#include "platform/program_files.h"
#include "platform/write_access.h"
#include "platform/win32/test_tool_support.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace test_win32;  // the test tool, its reports and waiting for a file

TEST(FileIdentityWin32, TellsAKeptFileFromOneWrittenAfresh) {
  test::TempDir dir;
  const fs::path log = dir.path() / L"LogOutput \x00E9.log";
  EXPECT_EQ(file_identity(log), std::nullopt);
  test::write_file(log, "first run\n");
  const auto first = file_identity(log);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 10u);
  EXPECT_EQ(file_identity(log), first) << "read twice, the same";

  test::write_file(dir.path() / "other.log", "first run\n");
  const auto other = file_identity(dir.path() / "other.log");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size, first->size);
  EXPECT_NE(other->file, first->file) << "another file of the same size";

  // Deleted and written again under the same name: a new file.
  fs::remove(log);
  test::write_file(log, "second run\n");
  const auto second = file_identity(log);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);

  EXPECT_EQ(file_identity(dir.path()), std::nullopt) << "a folder is no regular file";
  if (!test::make_link(dir.path() / "link.log", log)) {
    EXPECT_EQ(file_identity(dir.path() / "link.log"), std::nullopt) << "a link is not followed";
  }
}

TEST(AppendFileWin32, EveryWriteLandsAtTheEndAlsoBetweenTwoWriters) {
  test::TempDir dir;
  const fs::path log = dir.path() / "Quillmark" / "setup.log";
  fs::create_directories(log.parent_path());
  test::write_file(log, "an earlier run\n");

  auto cli = AppendFile::open(log, true);
  ASSERT_TRUE(cli) << cli.message();
  EXPECT_EQ(test::read_file(log), "") << "emptied first";
  auto other = AppendFile::open(log, false);
  ASSERT_TRUE(other) << other.message();
  ASSERT_TRUE(cli->append("game folder: C:\\Games\n"));
  ASSERT_TRUE(other->append("automatic install: ready\n"));
  ASSERT_TRUE(cli->append("done\n"));
  EXPECT_EQ(test::read_file(log), "game folder: C:\\Games\nautomatic install: ready\ndone\n");

  // A moved file keeps writing; the moved-from one holds nothing.
  AppendFile moved = std::move(*cli);
  ASSERT_TRUE(moved.append("one more\n"));
  EXPECT_EQ(test::read_file(log).substr(test::read_file(log).size() - 9), "one more\n");

  // Opened again without emptying: kept.
  { auto again = AppendFile::open(log, false); ASSERT_TRUE(again); }
  EXPECT_FALSE(test::read_file(log).empty());
}

TEST(AppendFileWin32, ALinkOrAFolderAtTheNameIsRefused) {
  test::TempDir dir;
  EXPECT_FALSE(AppendFile::open(dir.path(), false)) << "a folder";
  EXPECT_FALSE(AppendFile::open(dir.path() / "missing" / "setup.log", false));
  const fs::path outside = dir.path() / "outside.txt";
  test::write_file(outside, "keep");
  const fs::path link = dir.path() / "setup.log";
  QM_NEED_LINK(test::make_link(link, outside));
  EXPECT_FALSE(AppendFile::open(link, true));
  EXPECT_FALSE(AppendFile::open(link, false));
  EXPECT_EQ(test::read_file(outside), "keep");
}

TEST(ProgramFilesWin32, PrivateFolderIsMadeOnceAndALinkIsRefused) {
  test::TempDir dir;
  const auto folder = private_folder(dir.path(), "update");
  ASSERT_TRUE(folder) << folder.message();
  EXPECT_EQ(*folder, dir.path() / "update");
  EXPECT_TRUE(fs::is_directory(*folder));
  test::write_file(*folder / "kept.exe", "x");
  const auto again = private_folder(dir.path(), "update");
  ASSERT_TRUE(again) << again.message();
  EXPECT_TRUE(fs::exists(*folder / "kept.exe"));

  test::write_file(dir.path() / "file", "x");
  EXPECT_FALSE(private_folder(dir.path(), "file")) << "a file is no folder";
  EXPECT_FALSE(private_folder(dir.path() / "missing", "update"));
  fs::create_directories(dir.path() / "elsewhere");
  if (!test::make_link(dir.path() / "linked", dir.path() / "elsewhere")) {
    EXPECT_FALSE(private_folder(dir.path(), "linked")) << "a link to a folder is refused";
  }
}

TEST(ProgramFilesWin32, TheCheckedFileIsReadAndStartedWithItsRawTail) {
  test::TempDir dir;
  const fs::path installer = dir.path() / L"Quillmark_0.2.79_x64-setup.exe";
  fs::copy_file(test_tool(), installer);
  const fs::path record = dir.path() / "record.txt";
  test::ScopedEnv to("QM_TEST_TOOL_RECORD", path_raw_text(record));

  auto program = open_program_file(installer);
  ASSERT_TRUE(program) << program.message();
  EXPECT_EQ(program->size(), fs::file_size(installer));
  std::string content;
  ASSERT_TRUE(program->read_all([&](std::string_view piece) { content.append(piece); }));
  EXPECT_EQ(content, test::read_file(installer));

  // While it is held nobody can write, replace or delete it.
  test::write_file(dir.path() / "swap.exe", "not the checked file");
  EXPECT_FALSE(MoveFileExW((dir.path() / "swap.exe").c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileW(installer.c_str()));
  HANDLE writer = CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  const std::string folder = "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\AppData\\Local\\Quill mark";
  ASSERT_TRUE(start_program(*program, {"/S", "/R"}, "/D=" + folder));
  ASSERT_TRUE(wait_for_file(record));
  const std::string report = test::read_file(record);
  const std::string line = command_of(report);
  const std::string tail = " /S /R /D=" + folder;
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "the folder goes last, unquoted: " << line;
}

TEST(ProgramFilesWin32, ALinkOrSomethingElseIsNeverOpenedAsTheProgram) {
  test::TempDir dir;
  EXPECT_FALSE(open_program_file(dir.path() / "missing.exe"));
  EXPECT_FALSE(open_program_file(dir.path())) << "a folder";
  const fs::path real = dir.path() / "real.exe";
  fs::copy_file(test_tool(), real);
  if (!test::make_link(dir.path() / "link.exe", real)) {
    EXPECT_FALSE(open_program_file(dir.path() / "link.exe"));
  }
  // A file that is no program opens (to be checked) but does not start.
  const fs::path text = dir.path() / "notes.exe";
  test::write_file(text, "no program");
  auto program = open_program_file(text);
  ASSERT_TRUE(program);
  const Status started = start_program(*program, {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.message().find("(os error "), std::string::npos) << started.message();
  EXPECT_FALSE(start_program(OpenProgram(), {}));
}

TEST(ProgramFilesWin32, AProgramWhoseFolderWasSwappedIsNotStarted) {
  test::TempDir dir;
  const fs::path checked = dir.path() / "update";
  fs::create_directories(checked);
  fs::copy_file(test_tool(), checked / "setup.exe");
  const fs::path record = dir.path() / "record.txt";
  test::ScopedEnv to("QM_TEST_TOOL_RECORD", path_raw_text(record));
  auto program = open_program_file(checked / "setup.exe");
  ASSERT_TRUE(program);
  // Windows keeps a folder with a file held open from being renamed; where
  // the rename goes through, another program now stands at the name.
  if (!MoveFileExW(checked.c_str(), (dir.path() / "moved").c_str(), 0)) {
    GTEST_SKIP() << "the folder of a held program cannot be renamed here";
  }
  fs::create_directories(checked);
  fs::copy_file(test_tool(), checked / "setup.exe");
  const Status started = start_program(*program, {"/S"});
  EXPECT_FALSE(started);
  EXPECT_NE(started.message().find("is not the file that was checked"), std::string::npos)
      << started.message();
  EXPECT_FALSE(fs::exists(record)) << "the other program never ran";
}

TEST(WriteAccessWin32, IcaclsGetsTheFolderAndTheUsersModifyEntry) {
  test::TempDir dir;
  const fs::path game = dir.path() / L"Corvane TCG \x00E9\\";
  fs::create_directories(game);
  AccessTool tool{test_tool(), "icacls"};
  auto opened = OpenFolder::open(game);
  ASSERT_TRUE(opened) << opened.message();
  EXPECT_TRUE(opened->is_folder());
  EXPECT_FALSE(opened->holds_file("CorvaneTCG.exe"));
  {
    test::ScopedEnv code("QM_TEST_TOOL_EXIT", "0");
    const fs::path record = dir.path() / "record.txt";
    test::ScopedEnv to("QM_TEST_TOOL_RECORD", path_raw_text(record));
    ASSERT_TRUE(grant_user_write(*opened, tool));
    EXPECT_EQ(argument_lines(test::read_file(record)),
              "[" + path_raw_text(opened->resolved()) + "]\n[/grant]\n[*S-1-5-32-545:(OI)(CI)M]\n[/T]\n[/L]\n");
  }
  {
    test::ScopedEnv code("QM_TEST_TOOL_EXIT", "5");
    test::ScopedEnv out("QM_TEST_TOOL_OUT", "  Access is denied.  \r\n");
    const Status failed = grant_user_write(*opened, tool);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message().rfind("icacls failed: cmd=", 0), 0u) << failed.message();
    EXPECT_NE(failed.message().find("Access is denied."), std::string::npos);
  }
  const Status missing =
      grant_user_write(*opened, AccessTool{dir.path() / "no-icacls.exe", "icacls"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message().rfind("icacls could not start: ", 0), 0u) << missing.message();

  const AccessTool real = default_access_tool();
  EXPECT_EQ(real.name, "icacls");
  EXPECT_EQ(real.program.filename(), fs::path(L"icacls.exe"));
  EXPECT_TRUE(real.program.is_absolute());
}

}  // namespace
}  // namespace qm::platform
