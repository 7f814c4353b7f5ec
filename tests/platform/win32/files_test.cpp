// Files, file times, known folders and the environment on Windows.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "carddb/card_art.h"
#include "common/env.h"
#include "common/file_time.h"
#include "common/path_text.h"
#include "platform/file_times.h"
#include "platform/folder_files.h"
#include "platform/known_folders.h"
#include "platform/safe_files.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"
#include "test_support/user_folders.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

void set_write_time_ms(const fs::path& path, uint64_t ms) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const uint64_t ticks = ms * 10000 + 116444736000000000ULL;
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

TEST(FileTimesWin32, KeepMillisecondsOfFilesAndFolders) {
  test::TempDir dir;
  const fs::path file = dir.path() / "state.json";
  test::write_file(file, "{}");
  for (const fs::path& path : {file, dir.path()}) {
    set_write_time_ms(path, 1700000000123);
    const auto time = file_modified_time(path);
    ASSERT_TRUE(time);
    EXPECT_EQ(unix_ms(*time), 1700000000123u);
  }
  EXPECT_FALSE(file_modified_time(dir.path() / "missing"));
}

TEST(FileTimesWin32, PictureRewrittenWithinOneSecondGetsANewArtVersion) {
  test::TempDir dir;
  const fs::path art = dir.path() / "cardart";
  fs::create_directories(art);
  const fs::path picture = art / "Fire_Std.png";
  test::write_file(picture, "old picture");
  set_write_time_ms(picture, 1700000000100);
  const auto first = card_art_signature(art);
  ASSERT_TRUE(first);
  test::write_file(picture, "new picture");  // the same size
  set_write_time_ms(picture, 1700000000600);
  const auto second = card_art_signature(art);
  ASSERT_TRUE(second);
  EXPECT_NE(first->version, second->version);

  // And a real rewrite a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  test::write_file(picture, "one more pic");
  EXPECT_NE(card_art_signature(art)->version, second->version);
}

TEST(SafeFilesWin32, ReplaceReadAndRefuse) {
  test::TempDir dir;
  const fs::path target = dir.path() / L"r\x00E9glages.json";
  ASSERT_TRUE(replace_file_no_follow(target, "first"));
  ASSERT_TRUE(replace_file_no_follow(target, "second, longer", FileAccess::owner_only));
  const auto read = read_file_no_follow(target, 1024);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(*read, "second, longer");
  // No temporary sibling is left behind.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  const auto too_big = read_file_no_follow(target, 5);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.message(), "The file is larger than 5 bytes.");
  const auto folder = read_file_no_follow(dir.path(), 1024);
  EXPECT_FALSE(folder);
  const auto missing = read_file_no_follow(dir.path() / "missing", 1024);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("(os error 2)"), std::string::npos) << missing.message();
  const auto no_parent = replace_file_no_follow(dir.path() / "no" / "x.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_NE(no_parent.message().find("(os error 3)"), std::string::npos) << no_parent.message();
}

TEST(FolderFilesWin32, ReadsRegularFilesWithTheirBytesOrErrors) {
  test::TempDir dir;
  test::write_file(dir.path() / L"carte\x00E9.json", "alpha");
  test::write_file(dir.path() / "big.json", std::string(101, 'b'));
  fs::create_directory(dir.path() / "folder.json");
  std::map<std::wstring, std::string> seen;
  ASSERT_TRUE(read_folder_files(dir.path(), nullptr, 100, 4,
                                [&](const fs::path& name, const Result<std::string_view>& bytes) {
                                  seen[name.wstring()] = bytes ? std::string(*bytes) : bytes.message();
                                  if (bytes) {
                                    EXPECT_EQ(std::string(bytes->data() + bytes->size(), 4),
                                              std::string(4, '\0'));
                                  }
                                }));
  const std::map<std::wstring, std::string> expected = {
      {L"big.json", "The file is larger than 100 bytes."}, {L"carte\x00E9.json", "alpha"}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(read_folder_files(dir.path() / "missing", nullptr, 100, 0,
                                 [](const fs::path&, const Result<std::string_view>&) {}));
}

TEST(SafeFilesWin32, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside.txt";
  test::write_file(outside, "keep");
  const fs::path link = dir.path() / "prefs.json";
  QM_NEED_LINK(test::make_link(link, outside));
  EXPECT_FALSE(read_file_no_follow(link, 1024)) << "a link is not read through";
  ASSERT_TRUE(replace_file_no_follow(link, "new"));
  EXPECT_EQ(test::read_file(outside), "keep");
  const auto read = read_file_no_follow(link, 1024);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "new");
}

TEST(KnownFoldersWin32, LocalAppDataTempAndExecutable) {
  const auto local = local_app_data();
  ASSERT_TRUE(local);
  EXPECT_TRUE(fs::is_directory(*local)) << path_display(*local);
  EXPECT_EQ(data_folder(), *local / "Quillmark");
  EXPECT_TRUE(fs::is_directory(temp_folder()));
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), fs::path(L"platform_win32_tests.exe"));
  // The private cache folder is made in the data folder: the test's own, so
  // that nothing is left in the user's.
  test::TempDir dir;
  const test::UserFolders folders(dir.path());
  ASSERT_TRUE(folders.ok()) << test::kUserFoldersNotMapped;
  const auto cache = private_cache_folder();
  ASSERT_TRUE(cache);
  EXPECT_TRUE(fs::is_directory(*cache));
  EXPECT_EQ(cache->parent_path(), folders.data_home() / "Quillmark");
  EXPECT_EQ(cache->parent_path(), *data_folder());
}

TEST(EnvironmentWin32, NonAsciiValuesArriveAsUtf8) {
  const std::string profile = "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // C:\Users\Иван
  test::ScopedEnv set("USERPROFILE", profile);
  EXPECT_EQ(env_raw("USERPROFILE"), profile);
  EXPECT_EQ(env_text("USERPROFILE"), profile);
  EXPECT_EQ(path_from_utf8(*env_raw("USERPROFILE")).native(), L"C:\\Users\\\x0418\x0432\x0430\x043D");

  // A value longer than the first buffer, and a set but empty one.
  const std::string longer(1000, 'x');
  test::ScopedEnv big("QUILLMARK_SESSIONS_ROOT", longer);
  EXPECT_EQ(env_raw("QUILLMARK_SESSIONS_ROOT"), longer);
  test::ScopedEnv empty("QUILLMARK_OPEN_SETTINGS", "");
  EXPECT_TRUE(env_present("QUILLMARK_OPEN_SETTINGS"));
  EXPECT_EQ(env_raw("QUILLMARK_OPEN_SETTINGS"), "");
  test::ScopedEnv gone("QUILLMARK_OPEN_INSTALL");
  EXPECT_FALSE(env_present("QUILLMARK_OPEN_INSTALL"));
}

TEST(PathTextWin32, NamesThatAreNotUnicodeNeverThrow) {
  test::TempDir dir;
  const fs::path odd = dir.path() / std::wstring(L"state\xD800.png");
  HANDLE file = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system refuses such a name";
  CloseHandle(file);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(path_display(entry.path().filename()), "state\xEF\xBF\xBD.png");
  }
  EXPECT_TRUE(card_art_signature(dir.path()));
}

}  // namespace
}  // namespace qm::platform
