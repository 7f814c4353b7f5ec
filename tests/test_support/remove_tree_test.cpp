// The removal of a test's temporary folder: whatever a test leaves in it goes,
// and nothing outside it does.

#include "test_support/remove_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/worker.h"
#include "test_support/files.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qm::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
void make_read_only(const fs::path& path) {
  SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
}
#else
void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}
#endif

TEST(RemoveTree, ReadOnlyEntriesGoAndLinksAreNotWalkedThrough) {
  TempDir outside;
  write_file(outside.path() / "kept.txt", "kept");
  struct Case {
    const char* name;
    // Makes what the test leaves in `root`; a text when the case cannot be
    // made here (why it is skipped).
    std::function<std::optional<std::string>(const fs::path& root)> make;
  };
  const std::vector<Case> cases = {
      {"a read-only file deep down",
       [](const fs::path& root) -> std::optional<std::string> {
         write_file(root / "a" / "b" / "setup.log", "log");
         make_read_only(root / "a" / "b" / "setup.log");
         return std::nullopt;
       }},
      {"a read-only folder with a read-only file",
       [](const fs::path& root) -> std::optional<std::string> {
         write_file(root / "update" / "Quillmark_0.2.79_x64-setup.exe", "MZ");
         make_read_only(root / "update" / "Quillmark_0.2.79_x64-setup.exe");
         make_read_only(root / "update");
         return std::nullopt;
       }},
#ifndef _WIN32
      {"a folder without the owner's rights",
       [](const fs::path& root) -> std::optional<std::string> {
         write_file(root / "locked" / "inner" / "file", "x");
         fs::permissions(root / "locked" / "inner", fs::perms::none);
         fs::permissions(root / "locked", fs::perms::none);
         return std::nullopt;
       }},
#endif
      {"a link to a folder outside",
       [&outside](const fs::path& root) { return make_link(root / "game", outside.path()); }},
      {"a link to a file outside",
       [&outside](const fs::path& root) {
         return make_link(root / "kept.txt", outside.path() / "kept.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const fs::path root = parent.path() / "qm-test-case";
    fs::create_directories(root);
    if (const auto skipped = c.make(root)) {
      std::printf("%s: skipped, %s\n", c.name, skipped->c_str());
      continue;
    }
    EXPECT_TRUE(remove_tree(root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(read_file(outside.path() / "kept.txt"), "kept");
  }
}

#ifdef _WIN32
// A file still open (a program the test started that has not yet ended) is
// waited for: the folder goes once the handle is closed.
TEST(RemoveTree, AFileStillOpenIsWaitedFor) {
  TempDir parent;
  const fs::path root = parent.path() / "qm-test-held";
  write_file(root / "held.exe", "MZ");
  write_file(root / "sibling.txt", "x");
  // Open without leave to delete: DeleteFileW fails while it is open.
  HANDLE held = CreateFileW((root / "held.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(DeleteFileW((root / "held.exe").c_str()));
  platform::Worker closer("qm-test-closer");
  // The handle is closed once the removal has begun (its sibling is gone or
  // it was tried on the held file first), or at the latest after a while.
  ASSERT_TRUE(closer.post([&] {
    for (int i = 0; i < 500 && fs::exists(root / "sibling.txt"); ++i) {
      platform::sleep_unless_stopped(std::chrono::milliseconds(10));
    }
    CloseHandle(held);
  }));
  EXPECT_TRUE(remove_tree(root));
  closer.finish();
  EXPECT_FALSE(fs::exists(root));
}
#endif

}  // namespace
}  // namespace qm::test
