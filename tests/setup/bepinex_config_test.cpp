#include "setup/bepinex_config.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_identity.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

// Which file stands at the name and when it was last written: the same
// stamp twice means the file was left as it was.
struct FileStamp {
  std::optional<platform::FileIdentity> identity;
  fs::file_time_type written;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const fs::path& path) {
  return {platform::file_identity(path), fs::last_write_time(path)};
}

TEST(ReadLogSettings, LastOccurrenceWinsAndOnlyTrueIsTrue) {
  struct Case {
    const char* text;
    std::optional<bool> unity, console;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"[General]\nEnabled = true\n", std::nullopt, std::nullopt},
      {"[Logging]\nUnityLogListening = TRUE\n[Logging.Console]\nEnabled=True", true, true},
      {"[ LOGGING ]\n unityloglistening = true\nUnityLogListening=false\n", false, std::nullopt},
      {"[Logging.Console]\nEnabled = yes\n", std::nullopt, false},
      {"[Logging.Console]\nEnabled = true # on\n", std::nullopt, false},
      {"[Logging.Console]\nEnabled =\n", std::nullopt, false},
      {"[Logging.Console]\n# Enabled = true\n", std::nullopt, std::nullopt},
      {"[Logging.Console]\nEnabled = false\nEnabled = true\n", std::nullopt, true},
      {"[Logging.Console]\nEnabled = true\n[Logging]\n[logging.console]\nEnabled = 0\r\n",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    const LogSettings s = read_log_settings(c.text);
    EXPECT_EQ(s.unity_log_listening, c.unity) << c.text;
    EXPECT_EQ(s.console_enabled, c.console) << c.text;
  }
}

TEST(SetIniValue, ReplacesFirstKeyOrInsertsBelowHeaderOrAppends) {
  struct Case {
    std::vector<std::string> before, after;
  };
  const Case cases[] = {
      {{"[Logging.Console]", "  enabled = true ; note", "Enabled = true"},
       {"[Logging.Console]", "Enabled = false", "Enabled = true"}},
      {{"[logging.console]", "LogLevel = Info", "", "[Other]", "Enabled = true"},
       {"[logging.console]", "Enabled = false", "LogLevel = Info", "", "[Other]", "Enabled = true"}},
      {{"[ Logging.Console ]", "Enabled = true"},
       {"[ Logging.Console ]", "Enabled = true", "", "[Logging.Console]", "Enabled = false"}},
      {{"[A]", "x = 1", ""}, {"[A]", "x = 1", "", "[Logging.Console]", "Enabled = false"}},
      {{}, {"[Logging.Console]", "Enabled = false"}},
      {{"[Logging.Console]", "  [Next]", "Enabled = true"},
       {"[Logging.Console]", "Enabled = false", "  [Next]", "Enabled = true"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.before;
    set_ini_value(lines, "Logging.Console", "Enabled", "false");
    EXPECT_EQ(lines, c.after);
  }
}

class WriteLogSettings : public ::testing::Test {
 protected:
  fs::path cfg() const { return t.path() / "BepInEx" / "config" / "BepInEx.cfg"; }
  test::TempDir t;
};

TEST_F(WriteLogSettings, ChangesExactlyTheTwoLinesAndKeepsLineEnds) {
  const std::string before =
      "[Caching]\r\n\r\n## Enable caching\r\nEnableAssemblyCache = true\r\n\r\n"
      "[Logging]\r\n\r\n## Unity logs\r\n# Setting type: Boolean\r\nUnityLogListening = true\r\n"
      "LogLevels = Fatal, Error\r\n\r\n"
      "[Logging.Console]\r\n\r\n## Console\r\nEnabled = true\r\nLogLevels = All";
  write_file(cfg(), before);
  ASSERT_TRUE(write_log_settings(t.path()).has_value());
  std::string expected = before + "\r\n";
  expected.replace(expected.find("UnityLogListening = true"), 24, "UnityLogListening = false");
  expected.replace(expected.find("Enabled = true"), 14, "Enabled = false");
  EXPECT_EQ(read_file(cfg()), expected);
  EXPECT_EQ(with_log_settings_off(before), expected);

  // The second edit finds nothing to change: the file is not touched.
  const FileStamp first = stamp(cfg());
  ASSERT_TRUE(first.identity.has_value());
  ASSERT_TRUE(write_log_settings(t.path()).has_value());
  EXPECT_TRUE(stamp(cfg()) == first) << "written again";
  EXPECT_EQ(read_file(cfg()), expected);

  const LogSettings s = read_log_settings(read_file(cfg()));
  EXPECT_EQ(s, (LogSettings{false, false}));
}

TEST_F(WriteLogSettings, MissingFileGetsTheTwoSectionsAndLfStaysLf) {
  ASSERT_TRUE(write_log_settings(t.path()).has_value());
  EXPECT_EQ(read_file(cfg()), "[Logging]\nUnityLogListening = false\n\n[Logging.Console]\nEnabled = false\n");

  write_file(cfg(), "[Logging]\nUnityLogListening = false\n[Logging.Console]\nEnabled = false");
  ASSERT_TRUE(write_log_settings(t.path()).has_value());
  EXPECT_EQ(read_file(cfg()), "[Logging]\nUnityLogListening = false\n[Logging.Console]\nEnabled = false\n");
  EXPECT_TRUE(fs::is_regular_file(cfg()));
  EXPECT_EQ(std::distance(fs::directory_iterator(cfg().parent_path()), {}), 1);  // no temp file left
}

// Carriage returns that are not part of the file's line ends: the first write
// settles the file, so a second one finds nothing to change and leaves it be.
TEST_F(WriteLogSettings, StrayCarriageReturnsSettleOnTheFirstWrite) {
  const std::string off = "[Logging]\nUnityLogListening = false\n[Logging.Console]\nEnabled = false\n";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      // One CRLF among LF lines: every line takes CRLF; the line keeps its text.
      {"one CRLF line",
       "[General]\nName = a\r\n[Logging]\nUnityLogListening = true\n",
       "[General]\r\nName = a\r\n[Logging]\r\nUnityLogListening = false\r\n\r\n"
       "[Logging.Console]\r\nEnabled = false\r\n"},
      // A carriage return inside a value is the line's own text.
      {"CR inside a value", "[General]\nName = a\rb\n" + off, "[General]\nName = a\rb\n" + off},
      // Carriage returns ending an LF file end lines: kept in the last line,
      // the written line feed would pair with them and turn the file CRLF.
      {"CR ending an LF file", off + "# end\r", off + "# end\n"},
      {"two CRs ending an LF file", off + "# end\r\r", off + "# end\n\n"},
      // In a CRLF file such a carriage return stays the line's own.
      {"CR ending a CRLF file", "[Logging]\r\nUnityLogListening = true\r\n# end\r",
       "[Logging]\r\nUnityLogListening = false\r\n# end\r\r\n\r\n[Logging.Console]\r\n"
       "Enabled = false\r\n"},
  };
  for (const Case& c : cases) {
    write_file(cfg(), c.before);
    ASSERT_TRUE(write_log_settings(t.path()).has_value()) << c.name;
    EXPECT_EQ(read_file(cfg()), c.after) << c.name;
    EXPECT_EQ(read_log_settings(read_file(cfg())), (LogSettings{false, false})) << c.name;

    const FileStamp first = stamp(cfg());
    ASSERT_TRUE(first.identity.has_value()) << c.name;
    ASSERT_TRUE(write_log_settings(t.path()).has_value()) << c.name;
    EXPECT_EQ(read_file(cfg()), c.after) << c.name;
    EXPECT_TRUE(stamp(cfg()) == first) << c.name << ": written again";
  }
}

TEST_F(WriteLogSettings, UnreadableOrNonUtf8FileIsKept) {
  const std::string latin1 = "[General]\nName = Caf\xe9\n";
  write_file(cfg(), latin1);
  const Status r = write_log_settings(t.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.message(), "The BepInEx configuration " + cfg().string() + " is not UTF-8 text.");
  EXPECT_EQ(read_file(cfg()), latin1);

  fs::remove(cfg());
  fs::create_directories(cfg());  // a folder in its place
  EXPECT_FALSE(write_log_settings(t.path()).has_value());
  EXPECT_TRUE(fs::is_directory(cfg()));
}

TEST_F(WriteLogSettings, FailedReplaceLeavesTheFileWhole) {
  const std::string before = "[Logging]\nUnityLogListening = true\n";
  write_file(cfg(), before);
#ifdef _WIN32
  // A configuration file that another program holds open without sharing
  // deletion (as an editor may): it cannot be replaced.
  const HANDLE held = CreateFileW(cfg().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status r = write_log_settings(t.path());
  CloseHandle(held);
#else
  // A config folder where no new file can be created (the rename target
  // stays): make the folder immutable when the file system allows it,
  // otherwise a read-only bind is not available and the test is skipped.
  if (std::system(("chattr +i '" + cfg().parent_path().string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr is not available here";
  }
  const Status r = write_log_settings(t.path());
  (void)std::system(("chattr -i '" + cfg().parent_path().string() + "'").c_str());
#endif
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.message().find("os error"), std::string::npos) << r.message();
  EXPECT_EQ(read_file(cfg()), before);
}

// The rewrite keeps the file's permissions. It replaces the file at its name
// (a failed write never leaves half a configuration), so another hard link
// to the old file keeps the old text.
TEST_F(WriteLogSettings, RewriteKeepsTheModeAndLeavesOtherHardLinksAsTheyWere) {
#ifdef _WIN32
  // Windows keeps no POSIX mode: the read-only attribute is what the
  // rewrite keeps.
  const std::string before = "[Logging]\nUnityLogListening = true\n";
  for (const bool read_only : {false, true}) {
    write_file(cfg(), before);
    if (read_only) fs::permissions(cfg(), fs::perms::all, fs::perm_options::remove);
    const Status r = write_log_settings(t.path());
    const bool kept_read_only = (fs::status(cfg()).permissions() & fs::perms::owner_write) ==
                                fs::perms::none;
    fs::permissions(cfg(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(r.has_value()) << r.message();
    EXPECT_EQ(kept_read_only, read_only);
    EXPECT_EQ(read_log_settings(read_file(cfg())), (LogSettings{false, false}));
    fs::remove(cfg());
  }
#else
  const mode_t saved_umask = ::umask(022);
  const std::string before = "[Logging]\nUnityLogListening = true\n";
  for (const mode_t mode : {mode_t{0600}, mode_t{0660}, mode_t{0444}}) {
    write_file(cfg(), before);
    ASSERT_EQ(::chmod(cfg().c_str(), mode), 0);
    ASSERT_TRUE(write_log_settings(t.path()).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read_log_settings(read_file(cfg())), (LogSettings{false, false}));
    fs::remove(cfg());
  }
  ::umask(saved_umask);
#endif

  write_file(cfg(), before);
  fs::create_hard_link(cfg(), t.path() / "other-name.cfg");
  ASSERT_TRUE(write_log_settings(t.path()).has_value());
  EXPECT_EQ(read_log_settings(read_file(cfg())), (LogSettings{false, false}));
  EXPECT_EQ(read_file(t.path() / "other-name.cfg"), before);
}

TEST_F(WriteLogSettings, FolderCreationFailureIsReported) {
  write_file(t.path() / "BepInEx", "a file where the folder should be");
  const Status r = write_log_settings(t.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.message().find("os error"), std::string::npos) << r.message();
}

}  // namespace
}  // namespace qm
