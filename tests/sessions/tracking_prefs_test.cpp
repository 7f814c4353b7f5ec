/*
 * Tests for the opponent-hiding preference: how a text decides it, how a file on disk is read, how
 * the preferences path is chosen, and the process-wide path that is set only once. Every case that
 * is not one of the exact accepted shapes, and every file that cannot be read as a fitting regular
 * file, expects true, so hiding stays on. The last test reads the real process cell, so it is
 * skipped when the environment variable is set.
 */
#include "sessions/tracking_prefs.h"

#include <gtest/gtest.h>

#include "fixtures/temp_tree.h"
#include "test_support/pipe_feeder.h"

namespace qm {
namespace {

using testing::TempTree;

// Only two shapes turn hiding off: an object with v as the integer 1 and hideOpponent as false,
// each given once, with other members allowed; or the array [1,false], with whitespace around it
// allowed. Every other case here expects true: a wrong type, version or number form, a repeated
// member, trailing text, an empty text or a bare false.
TEST(TrackingPrefs, FileTexts) {
  struct Case {
    std::string text;
    bool hide;
  } cases[] = {
      {R"({"v":1,"hideOpponent":false})", false},
      {R"({"hideOpponent":false,"v":1,"other":[1,2]})", false},  // other members ignored
      {" [1,false] \n", false},
      {R"({"v":1,"hideOpponent":true})", true},
      {R"({"v":1})", true},
      {R"([1])", true},
      {R"({"v":1,"hideOpponent":null})", true},
      {R"({"v":2,"hideOpponent":false})", true},
      {R"({"hideOpponent":false})", true},
      {"\xEF\xBB\xBF{\"v\":1,\"hideOpponent\":false}", true},  // a byte-order mark
      {R"({"v":1,"v":1,"hideOpponent":false})", true},          // a member twice
      {R"({"v":1,"hideOpponent":false,"hideOpponent":false})", true},
      {R"({"v":1.0,"hideOpponent":false})", true},
      {R"({"v":4294967297,"hideOpponent":false})", true},
      {R"({"v":"1","hideOpponent":false})", true},
      {R"({"v":1,"hideOpponent":"false"})", true},
      {R"({"v":1,"hideOpponent":0})", true},
      {R"([1,false,0])", true},
      {R"([])", true},
      {R"({"v":1,"hideOpponent":false} x)", true},
      {"", true},
      {"false", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_opponent_from_text(c.text), c.hide) << c.text;
}

// No path, a missing name, a folder, or a file whose string holds a byte that cannot appear in
// UTF-8 all give true; only a readable file with an accepted text gives false.
TEST(TrackingPrefs, ReadFromDisk) {
  TempTree tree;
  EXPECT_TRUE(hide_opponent_at(std::nullopt));
  EXPECT_TRUE(hide_opponent_at(tree / "missing.json"));
  EXPECT_TRUE(hide_opponent_at(tree.mkdir("folder.json")));
  EXPECT_TRUE(hide_opponent_at(tree.write("bad.json", "{\"v\":1,\"hideOpponent\":false,\"x\":\"\xFF\"}")));
  EXPECT_FALSE(hide_opponent_at(tree.write("ok.json", R"({"v":1,"hideOpponent":false})")));
}

// tracking.json is read on every refresh: a pipe or a device at its name is
// refused at once, and a file past the ceiling is not read.
TEST(TrackingPrefs, FileThatIsNoFitFileGivesTrue) {
  const std::string shown = R"({"v":1,"hideOpponent":false})";
  TempTree tree;
  // The newline padding brings at.json to exactly kTrackingPrefsMaxBytes, and newlines are JSON
  // whitespace, so it still reads as false. past.json is one byte longer and gives true.
  EXPECT_FALSE(hide_opponent_at(
      tree.write("at.json", shown + std::string(kTrackingPrefsMaxBytes - shown.size(), '\n'))));
  EXPECT_TRUE(hide_opponent_at(
      tree.write("past.json", shown + std::string(kTrackingPrefsMaxBytes - shown.size() + 1, '\n'))));
#ifndef _WIN32
  // A named pipe fed the accepted text still gives true, so only the file's kind decides here. A
  // symlink to /dev/zero also gives true.
  test::PipeFeeder pipe(tree / "pipe.json", shown);
  ASSERT_TRUE(pipe.ok());
  EXPECT_TRUE(hide_opponent_at(pipe.path()));
  std::filesystem::create_symlink("/dev/zero", tree / "zero.json");
  EXPECT_TRUE(hide_opponent_at(tree / "zero.json"));
#endif
}

// The override is used as written, even with a leading space, unless it is unset, all whitespace,
// or holds a byte that cannot appear in UTF-8; then tracking.json in the data folder is used. With
// neither override nor data folder there is no path.
TEST(TrackingPrefs, PathRule) {
  const std::optional<std::filesystem::path> data = std::filesystem::path("/d/Quillmark");
  EXPECT_EQ(tracking_prefs_path_from(std::nullopt, data), std::filesystem::path("/d/Quillmark/tracking.json"));
  EXPECT_EQ(tracking_prefs_path_from(" \t ", data), std::filesystem::path("/d/Quillmark/tracking.json"));
  EXPECT_EQ(tracking_prefs_path_from(" /p.json", data), std::filesystem::path(" /p.json"));
  EXPECT_EQ(tracking_prefs_path_from("/p\xFF", data), std::filesystem::path("/d/Quillmark/tracking.json"));
  EXPECT_EQ(tracking_prefs_path_from(std::nullopt, std::nullopt), std::nullopt);
}

TEST(TrackingPrefs, ProcessPathIsSetOnce) {
  // The process-wide cell: true before it is set, then fixed at the first
  // value. (QUILLMARK_TRACKER_PREFS is not set for the test binary.)
  if (std::getenv(kTrackerPrefsVariable) != nullptr) GTEST_SKIP() << "QUILLMARK_TRACKER_PREFS is set";
  EXPECT_FALSE(tracking_prefs_path());
  EXPECT_TRUE(hide_opponent());
  TempTree tree;
  tree.write("first/tracking.json", R"({"v":1,"hideOpponent":false})");
  tree.write("second/tracking.json", R"({"v":1,"hideOpponent":true})");
  // The second call changes nothing: the path stays in the first folder, whose file says false, so
  // hide_opponent() turns false.
  init_tracking_prefs_path(tree / "first");
  init_tracking_prefs_path(tree / "second");
  EXPECT_EQ(tracking_prefs_path(), tree / "first/tracking.json");
  EXPECT_FALSE(hide_opponent());
}

}  // namespace
}  // namespace qm
