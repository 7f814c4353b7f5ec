// Reading a folder's files through its descriptor: what is opened, what is
// left out and what is handed over as an error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "platform/folder_files.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

bool not_skipped(const fs::path& name) { return name.string().rfind("skip", 0) != 0; }

TEST(ReadFolderFiles, RegularFilesOnlyWithTheirBytesOrErrors) {
  test::TempDir dir;
  const fs::path d = dir.path();
  test::write_file(d / "a.json", "alpha");
  test::write_file(d / "empty", "");
  test::write_file(d / "big", std::string(101, 'b'));
  test::write_file(d / "skip-me", "never read");
  fs::create_directory(d / "folder");
  fs::create_symlink(d / "a.json", d / "link");
  fs::create_symlink(d / "missing", d / "dangling");
  fs::create_symlink(d / "folder", d / "folder-link");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);  // opening it must not wait

  std::map<std::string, std::string> seen;
  bool tails_zero = true;
  ASSERT_TRUE(read_folder_files(d, not_skipped, 100, 8,
                                [&](const fs::path& name, const Result<std::string_view>& bytes) {
                                  if (!bytes) {
                                    seen[name.string()] = "error: " + bytes.message();
                                    return;
                                  }
                                  seen[name.string()] = std::string(*bytes);
                                  const char* tail = bytes->data() + bytes->size();
                                  tails_zero = tails_zero && std::all_of(tail, tail + 8, [](char c) {
                                                 return c == '\0';
                                               });
                                }));
  const std::map<std::string, std::string> expected = {
      {"a.json", "alpha"},
      {"big", "error: The file is larger than 100 bytes."},
      {"empty", ""},
      {"link", "alpha"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(tails_zero);
}

TEST(ReadFolderFiles, ListingOrderAndAMissingFolder) {
  test::TempDir dir;
  for (int i = 0; i < 50; ++i) {
    test::write_file(dir.path() / ("f" + std::to_string(i)), std::string(static_cast<size_t>(i) * 300, 'x'));
  }
  std::vector<std::string> order;
  ASSERT_TRUE(read_folder_files(dir.path(), nullptr, 1 << 20, 0,
                                [&](const fs::path& name, const Result<std::string_view>& bytes) {
                                  ASSERT_TRUE(bytes);
                                  EXPECT_EQ(bytes->size(), std::stoul(name.string().substr(1)) * 300);
                                  order.push_back(name.string());
                                }));
  const auto listed = list_regular_files(dir.path(), nullptr);
  ASSERT_TRUE(listed);
  std::vector<std::string> listed_order;
  for (const FolderFile& file : *listed) listed_order.push_back(file.name.string());
  EXPECT_EQ(order, listed_order);

  EXPECT_FALSE(read_folder_files(dir.path() / "missing", nullptr, 100, 0,
                                 [](const fs::path&, const Result<std::string_view>&) {
                                   ADD_FAILURE() << "nothing to read";
                                 }));
}

}  // namespace
}  // namespace qm::platform
