/*
 * Tests for finding, saving and reading back the game folder. normalize_game_dir turns an
 * executable or file name into its folder, saved_game_dir_text and parse_saved_game_dir write and
 * read game.json, and parse_library_folders pulls library paths out of Steam's libraryfolders.vdf.
 * resolve_game_dir_from tries its sources in order: the environment value, then the saved
 * game.json, then each Steam library. It reports which one answered as "env", "saved", "steam" or
 * "none". The ResolveGameDir fixture builds a Steam folder and a second library in a temporary
 * folder, and a last test checks the UTF-16 conversion.
 */
#include "setup/game_dir.h"
#include "setup/wide_text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>

#include "test_support/user_folders.h"
#include "test_support/links.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"
#include "test_support/wine.h"
#include "test_support/files.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

// A name ending in .exe, in any letter case, gives its parent whether or not it exists or is a
// folder. Any other existing file gives its folder too. Every other name is returned unchanged.
TEST(NormalizeGameDir, ExecutableNamesGiveTheirFolder) {
  test::TempDir t;
  write_file(t.path() / "game" / "readme.txt", "x");
  fs::create_directories(t.path() / "Folder.EXE");
  struct Case {
    fs::path in, out;
  };
  // A relative bare executable name has an empty parent, so it gives "". "/nowhere/.exe" stays as
  // it is because std::filesystem gives a dot-file no extension.
  const Case cases[] = {
      {"/nowhere/Corvane TCG/CorvaneTCG.exe", "/nowhere/Corvane TCG"},  // need not exist
      {"/nowhere/game.Exe", "/nowhere"},
      {t.path() / "Folder.EXE", t.path()},                      // a folder named .EXE too
      {t.path() / "game" / "readme.txt", t.path() / "game"},    // any existing file
      {t.path() / "game", t.path() / "game"},
      {"/nowhere/.exe", "/nowhere/.exe"},                        // a dot-file has no extension
      {"/nowhere/game.exe2", "/nowhere/game.exe2"},
      {"CorvaneTCG.exe", ""},
      {"/", "/"},
      {"", ""},
  };
  // Streaming c.in names the input of whichever case fails.
  for (const Case& c : cases) EXPECT_EQ(normalize_game_dir(c.in), c.out) << c.in;
}

// The text is a versioned JSON object with "v" set to 1. Backslashes, quotes and tabs in the path
// are escaped, and the result reads back to the same path.
TEST(SavedGameDir, TextIsFourLinesWithEscapedPath) {
  EXPECT_EQ(saved_game_dir_text("C:\\Games\\Corvane TCG"),
            "{\n  \"v\": 1,\n  \"gameDir\": \"C:\\\\Games\\\\Corvane TCG\"\n}\n");
  EXPECT_EQ(parse_saved_game_dir(saved_game_dir_text("C:\\Games\\Corvane TCG")),
            fs::path("C:\\Games\\Corvane TCG"));
  EXPECT_EQ(saved_game_dir_text("/g/a\"b\tc"),
            "{\n  \"v\": 1,\n  \"gameDir\": \"/g/a\\\"b\\tc\"\n}\n");
}

// Whitespace, extra keys and any key order are accepted, and an empty folder string is a valid
// answer. "v" must be the integer 1, not 1.0 or "1", and "gameDir" must be a string. A repeated
// key, a top-level array, text after the object or empty input all give nullopt.
TEST(SavedGameDir, OnlyVersionOneWithAStringFolderIsRead) {
  struct Case {
    const char* text;
    std::optional<fs::path> dir;
  };
  const Case cases[] = {
      {R"({"v":1,"gameDir":"/games/corvane"})", fs::path("/games/corvane")},
      {"  {\n\"extra\": [1, {}],\n  \"gameDir\" : \"/g\", \"v\" : 1 }\n\n", fs::path("/g")},
      {R"({"v":1,"gameDir":""})", fs::path("")},
      {R"({"v":2,"gameDir":"/g"})", std::nullopt},
      {R"({"v":1.0,"gameDir":"/g"})", std::nullopt},
      {R"({"v":"1","gameDir":"/g"})", std::nullopt},
      {R"({"v":1,"gameDir":5})", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"({"v":1,"gameDir":"/a","gameDir":"/b"})", std::nullopt},  // a key given twice
      {R"([{"v":1,"gameDir":"/g"}])", std::nullopt},
      {R"({"v":1,"gameDir":"/g"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_saved_game_dir(c.text), c.dir) << c.text;
}

// The save creates the missing data/Quillmark folders. It writes game.json.tmp first and leaves no
// temporary file behind once the save succeeds.
TEST(SaveGameDir, WritesThroughTheTemporarySiblingAndReportsFailures) {
  test::TempDir t;
  const fs::path file = t.path() / "data" / "Quillmark" / "game.json";
  ASSERT_TRUE(save_game_dir_to(file, "/games/Corvane TCG").has_value());
  EXPECT_EQ(read_file(file), saved_game_dir_text("/games/Corvane TCG"));
  EXPECT_FALSE(fs::exists(t.path() / "data" / "Quillmark" / "game.json.tmp"));

  // With no data root there is no path to write to, and the failure is reported in words.
  EXPECT_EQ(save_game_dir_to(std::nullopt, "/g").message(), "The tracker data root is not available.");

  // A folder in the way of the temporary file: the save fails with the
  // system's text and game.json keeps its content.
  fs::create_directories(t.path() / "data" / "Quillmark" / "game.json.tmp" / "x");
  // The earlier content surviving shows the temporary file is written before game.json is
  // replaced.
  const Status failed = save_game_dir_to(file, "/other");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.message().find("os error"), std::string::npos) << failed.message();
  EXPECT_EQ(read_file(file), saved_game_dir_text("/games/Corvane TCG"));

  write_file(t.path() / "blocker", "a file");
  // A regular file standing where a parent folder must be created also makes the save fail.
  EXPECT_FALSE(save_game_dir_to(t.path() / "blocker" / "game.json", "/g").has_value());
}

// Only a quoted lowercase "path" key followed by a quoted value counts, even with no space between
// them or text after the value. "Path", "paths" and a value missing its closing quote are skipped.
// Escaped backslashes are unescaped.
TEST(ParseLibraryFolders, ReadsOnlyExactPathLines) {
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n"
      "\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
      "\t\t\"label\"\t\t\"\"\r\n\t}\r\n"
      "\t\"1\" { \"Path\" \"E:\\\\Wrong\" }\r\n"
      "  \"paths\"  \"F:\\\\Wrong\"\n"
      "\"path\"  \"only one quote\n"
      "\"path\"\"D:\\\\SteamLibrary\" trailing\n"
      "\"path\" \"/home/u/lib\"";
  const std::vector<fs::path> expected = {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary",
                                          "/home/u/lib"};
  EXPECT_EQ(parse_library_folders(vdf), expected);
  // A doubled backslash becomes one, while a backslash before any other character is kept. For
  // example, the file text a\\\b\\\\c reads as a\\b\\c.
  EXPECT_EQ(parse_library_folders("\"path\" \"a\\\\\\b\\\\\\\\c\""),
            std::vector<fs::path>{"a\\\\b\\\\c"});
}

// steam() is the Steam folder, lib2() a second library, and game_in() the game's folder inside a
// given library.
class ResolveGameDir : public ::testing::Test {
 protected:
  fs::path steam() const { return t.path() / "steam"; }
  fs::path lib2() const { return t.path() / "lib2"; }
  fs::path game_in(const fs::path& library) const {
    return library / "steamapps" / "common" / "Corvane TCG";
  }
  void library_file(const std::string& text) {
    write_file(steam() / "steamapps" / "libraryfolders.vdf", text);
  }
  // Only the two Steam path callbacks are set, each returning a fixed value. All other sources
  // keep their defaults.
  GameDirSources steam_only(std::optional<std::string> user,
                            std::optional<std::string> machine = std::nullopt) {
    GameDirSources s;
    s.steam_user_path = [user] { return user; };
    s.steam_machine_path = [machine] { return machine; };
    return s;
  }
  test::TempDir t;
};

TEST_F(ResolveGameDir, EnvironmentComesFirstTrimmedAndUntested) {
  write_file(t.path() / "game.json", saved_game_dir_text("/saved"));
  GameDirSources s = steam_only(steam().string());
  s.game_json = t.path() / "game.json";
  s.env_value = " \t/nowhere/Corvane TCG/CorvaneTCG.exe\u3000";
  auto r = resolve_game_dir_from(s);
  EXPECT_EQ(r.source, "env");
  EXPECT_EQ(r.dir, fs::path("/nowhere/Corvane TCG"));

  // A value that is blank after trimming counts as absent.
  s.env_value = "   ";
  r = resolve_game_dir_from(s);
  EXPECT_EQ(r.source, "saved");
  EXPECT_EQ(r.dir, fs::path("/saved"));

  write_file(t.path() / "game.json", R"({"v":2,"gameDir":"/saved"})");
  r = resolve_game_dir_from(s);  // Steam has no library file here
  EXPECT_EQ(r.source, "none");
  EXPECT_FALSE(r.dir.has_value());
}

// Libraries are searched in the file's order. The game only in lib2 is found there, and once the
// Steam folder, listed first, has it too, that copy wins.
TEST_F(ResolveGameDir, SteamLibrariesInOrderSteamFolderFirst) {
  library_file("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam().string() +
               "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2().string() +
               "\"\n\t}\n}\n");
  write_file(game_in(lib2()) / "CorvaneTCG.exe", "game");
  auto r = resolve_game_dir_from(steam_only(steam().string()));
  EXPECT_EQ(r.source, "steam");
  EXPECT_EQ(r.dir, game_in(lib2()));

  write_file(game_in(steam()) / "CorvaneTCG.exe", "game");
  // With no user value, the machine value names the Steam folder.
  r = resolve_game_dir_from(steam_only(std::nullopt, steam().string()));  // machine key
  EXPECT_EQ(r.dir, game_in(steam()));
}

// Without a library file, even a game sitting in the Steam folder itself is not found.
TEST_F(ResolveGameDir, SteamWithoutLibraryFileOrGameGivesNone) {
  write_file(game_in(steam()) / "CorvaneTCG.exe", "game");
  EXPECT_EQ(resolve_game_dir_from(steam_only(steam().string())).source, "none");

  library_file("\"path\" \"" + lib2().string() + "\"\n");
  fs::remove(game_in(steam()) / "CorvaneTCG.exe");
  // The executable must be a regular file.
  fs::create_directories(game_in(steam()) / "CorvaneTCG.exe");  // a folder does not count
  EXPECT_EQ(resolve_game_dir_from(steam_only(steam().string())).source, "none");
  EXPECT_EQ(resolve_game_dir_from(steam_only(std::nullopt)).source, "none");

  // An empty user value is used as it is and does not lead to the machine key.
  EXPECT_EQ(resolve_game_dir_from(steam_only(std::string(), steam().string())).source, "none");

  // The library file's only path holds a byte that is not valid UTF-8, and the search then gives
  // none rather than a mangled path.
  write_file(t.path() / "bad.vdf.dir" / "steamapps" / "libraryfolders.vdf", "\"path\" \"\xff\"");
  EXPECT_EQ(resolve_game_dir_from(steam_only((t.path() / "bad.vdf.dir").string())).source, "none");
}

// A pipe, a link to an endless device and an oversized file at either name
// count as unreadable at once; the search goes on as for a missing file.
TEST_F(ResolveGameDir, GameJsonAndLibraryFileMustBeSmallRegularFiles) {
  library_file("\"path\" \"" + lib2().string() + "\"\n");
  write_file(game_in(lib2()) / "CorvaneTCG.exe", "game");
  const fs::path vdf = steam() / "steamapps" / "libraryfolders.vdf";
  const fs::path json = t.path() / "game.json";
  GameDirSources s = steam_only(steam().string());
  s.game_json = json;

  // Resolves on a worker; a reader stuck on a pipe is released by opening
  // the pipe's other end, and the case fails instead of hanging the suite.
  auto resolve = [&](const fs::path& pipe) {
    // The worker reads s by reference, so the later reset of s.game_json reaches every call.
    auto pending = std::async(std::launch::async, [&] { return resolve_game_dir_from(s); });
    if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the read of " << pipe << " blocked";
#ifndef _WIN32
      // Non-blocking, so this open cannot itself hang when no reader is waiting on the pipe.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
#endif
    }
    // After the pipe is released, get() still waits for the worker to finish.
    return pending.get();
  };

  // The padding alone is kGameJsonMaxBytes, so the whole text is over the limit.
  const std::string big_json =
      R"({"v":1,"gameDir":"/saved","pad":")" + std::string(kGameJsonMaxBytes, ' ') + "\"}";
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  // Windows has no pipes or devices at a name in a folder.
  const Case cases[] = {
#ifndef _WIN32
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
#endif
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  // Each unusable kind at game.json's name is passed over, and the Steam library answers.
  for (const Case& c : cases) {
    fs::remove_all(json);
    c.make(json);
    const auto r = resolve(json);
    EXPECT_EQ(r.source, "steam") << "game.json: " << c.label;
    EXPECT_EQ(r.dir, game_in(lib2())) << "game.json: " << c.label;
  }
  fs::remove_all(json);
  write_file(json, big_json);
  EXPECT_EQ(resolve(json).source, "steam") << "oversized game.json";
  // A small regular file at the same name is read again, so the earlier fallbacks came from the
  // file's kind or size alone.
  write_file(json, saved_game_dir_text("/saved"));
  EXPECT_EQ(resolve(json).source, "saved");

  // With no game.json, the library file is the only way to the game, so rejecting it gives none.
  s.game_json.reset();
  for (const Case& c : cases) {
    fs::remove_all(vdf);
    c.make(vdf);
    EXPECT_EQ(resolve(vdf).source, "none") << "libraryfolders.vdf: " << c.label;
  }
  fs::remove_all(vdf);
  // The valid first line is not read on its own: an oversized file is rejected whole.
  library_file("\"path\" \"" + lib2().string() + "\"\n" +
               std::string(kLibraryFoldersMaxBytes, '\n'));
  EXPECT_EQ(resolve(vdf).source, "none") << "oversized libraryfolders.vdf";
  fs::remove(vdf);
  write_file(t.path() / "real.vdf", "\"path\" \"" + lib2().string() + "\"\n");
  QM_NEED_LINK(test::make_link(vdf, t.path() / "real.vdf"));  // a link to a regular file is read
  EXPECT_EQ(resolve(vdf).source, "steam");
}

// HOME and the user folders are pointed into the temporary folder, so the real sources read only
// test data. The test is skipped where that mapping cannot be made.
TEST_F(ResolveGameDir, RealSourcesReadTheEnvironmentAndTheDataFolder) {
  test::set_env("HOME", (t.path() / "home").string());
  const test::UserFolders folders(t.path());
  if (!folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
  // Cleared so that only the saved file and Steam can answer.
  test::unset_env("CORVANE_GAME_DIR");
  EXPECT_EQ(game_json_path(), t.path() / "data" / "Quillmark" / "game.json");
#ifdef _WIN32
  // An empty Steam folder in the user's Steam key (here the test's) is an
  // answer, so the machine's key is never read.
  const std::wstring steam_key = L"Software\\Valve\\Steam";
  folders.set_user_value(steam_key, L"SteamPath", L"");
#endif
  EXPECT_EQ(resolve_game_dir().source, "none");

#ifdef _WIN32
  // The user's Steam key names the Steam folder.
  write_file(game_in(steam()) / "CorvaneTCG.exe", "game");
  library_file("\"libraryfolders\"\n{\n}\n");
  folders.set_user_value(steam_key, L"SteamPath", steam().wstring());
  auto found = resolve_game_dir();
  EXPECT_EQ(found.source, "steam");
  EXPECT_EQ(found.dir, game_in(steam()));
  const fs::path picked = t.path() / "games" / "picked";
  const fs::path from_env = t.path() / "games" / "env";
#else
  const fs::path picked = "/games/picked";
  const fs::path from_env = "/games/env";
#endif
  // save_game_dir writes to game_json_path(), which resolve_game_dir then reads as the saved
  // source.
  ASSERT_TRUE(save_game_dir(picked).has_value());
  auto r = resolve_game_dir();
  EXPECT_EQ(r.source, "saved");
  EXPECT_EQ(r.dir, picked);

  // The trailing slash survives, showing the environment value is used without normalizing it, and
  // it outranks the saved folder.
  test::set_env("CORVANE_GAME_DIR", from_env.string() + "/");
  r = resolve_game_dir();
  EXPECT_EQ(r.source, "env");
  EXPECT_EQ(r.dir, fs::path(from_env.string() + "/"));
  // Unset again so later tests do not see the value.
  test::unset_env("CORVANE_GAME_DIR");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// UTF-8 becomes UTF-16 code units with one terminating zero, so the 20-character key gives 21
// units. A three-byte sequence gives one unit and a four-byte sequence a surrogate pair.
TEST(ToWide, Utf16UnitsWithOneTerminatingZero) {
  EXPECT_EQ(to_wide(""), std::vector<char16_t>{0});
  EXPECT_EQ(to_wide("Software\\Valve\\Steam").size(), 21u);
  EXPECT_EQ(to_wide("a\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<char16_t>{u'a', 0x20AC, 0xD83D, 0xDE00, 0}));
  // A stray 0xFF byte becomes one U+FFFD unit, and the bytes around it convert normally.
  EXPECT_EQ(to_wide("x\xFFy"), (std::vector<char16_t>{u'x', 0xFFFD, u'y', 0}));
}

}  // namespace
}  // namespace qm
