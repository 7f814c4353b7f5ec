#include "sessions/state_text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/safe_files.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A state read into the kept buffer is the file's content with the faults of
// any whole read of a regular file: the same bytes, the same sentences.
TEST(StateText, AReadGivesWhatAWholeReadGives) {
  test::TempDir dir;
  constexpr size_t kMax = 300 * 1024;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a small file", [](const fs::path& p) { test::write_file(p, R"({"ended":false})"); }},
      {"an empty file", [](const fs::path& p) { test::write_file(p, ""); }},
      {"several pieces", [](const fs::path& p) { test::write_file(p, std::string(200 * 1024 + 7, 'x')); }},
      {"at the ceiling", [](const fs::path& p) { test::write_file(p, std::string(kMax, 'y')); }},
      {"past the ceiling", [](const fs::path& p) { test::write_file(p, std::string(kMax + 1, 'z')); }},
      {"missing", [](const fs::path&) {}},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
#ifndef _WIN32
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a file", [&dir](const fs::path& p) {
         test::write_file(dir.path() / "elsewhere.json", R"({"m":1})");
         fs::create_symlink(dir.path() / "elsewhere.json", p);
       }},
#endif
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / ("state" + std::to_string(n++) + ".json");
    c.make(file);
    const Result<std::string> whole = platform::read_regular_file(file, kMax);
    const Result<std::string> read = read_state_file(file, kMax);
    ASSERT_EQ(static_cast<bool>(read), static_cast<bool>(whole)) << c.what;
    if (whole) {
      EXPECT_EQ(*read, *whole) << c.what;
      EXPECT_GE(read->capacity(), read->size() + platform::kReadRoomBytes) << c.what;
    } else {
      EXPECT_EQ(read.message(), whole.message()) << c.what;
    }
  }
}

// A state no longer held leaves its buffer to the next read of a file that
// fits it, and only to one that needs at least half of it.
TEST(StateText, TheNextStateIsReadIntoTheBufferOfOneNoLongerHeld) {
  test::TempDir dir;
  const fs::path large = dir.path() / "large.json";
  const fs::path other = dir.path() / "other.json";
  const fs::path small = dir.path() / "small.json";
  test::write_file(large, std::string(400 * 1024, 'a'));
  test::write_file(other, std::string(400 * 1024 - 9, 'b'));
  test::write_file(small, R"({"ended":true})");
  release_spare_state_text();

  std::shared_ptr<const std::string> first = share_state_text(read_state_file(large, 1 << 20).value());
  const char* const buffer = first->data();
  const size_t room = first->capacity();
  // Held: the next read has a buffer of its own.
  std::shared_ptr<const std::string> second = share_state_text(read_state_file(other, 1 << 20).value());
  EXPECT_NE(second->data(), buffer);
  second.reset();
  first.reset();  // the larger buffer is kept: the first one's

  const std::string tiny = read_state_file(small, 1 << 20).value();
  // A small state does not keep a large buffer.
  EXPECT_NE(tiny.data(), buffer);
  EXPECT_LT(tiny.capacity(), 64 * 1024u);
  EXPECT_EQ(tiny, R"({"ended":true})");

  const std::string again = read_state_file(other, 1 << 20).value();
  EXPECT_EQ(again.data(), buffer);
  EXPECT_EQ(again.capacity(), room);  // not a new one made where the old one was
  EXPECT_EQ(again, std::string(400 * 1024 - 9, 'b'));
}

}  // namespace
}  // namespace qm
