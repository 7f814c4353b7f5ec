#include "overlay_prefs/overlay_prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"
#include "test_support/files.h"
#include "test_support/pipe_feeder.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

ModePrefs sized(uint32_t w, uint32_t h) { return ModePrefs{SheetSize{w, h}, std::nullopt}; }
ModePrefs placed(int32_t x, int32_t y) { return ModePrefs{std::nullopt, SheetPosition{x, y}}; }

struct LoadCase {
  const char* name;
  std::string text;
  OverlayPrefs expect;
};

OverlayPrefs local_only(SheetPrefs local) {
  OverlayPrefs p;
  p.local = local;
  return p;
}

TEST(OverlayPrefsParse, Table) {
  const OverlayPrefs defaults;
  SheetPrefs vert;
  vert.mode = SheetMode::vertical;
  SheetPrefs v280 = vert;
  v280.vertical = sized(280, 507);
  SheetPrefs v1_300 = vert;
  v1_300.vertical = sized(300, 543);
  SheetPrefs pos_only = vert;
  pos_only.vertical = placed(5, 6);
  SheetPrefs horiz_pos;
  horiz_pos.horizontal = placed(-99999, 99999);

  const std::vector<LoadCase> cases = {
      {"no v", R"({"local":{"mode":"vertical"}})", defaults},
      {"v 3", R"({"v":3,"local":{"mode":"vertical"}})", defaults},
      {"v as text", R"({"v":"2","local":{"mode":"vertical"}})", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":2,\"local\":{\"mode\":\"vertical\"}}", defaults},
      {"text after the value", R"({"v":2,"local":{"mode":"vertical"}} x)", defaults},
      {"broken", R"({"v":2,"local":)", defaults},
      {"repeated top-level key", R"({"v":2,"local":{"mode":"vertical"},"v":2})", defaults},
      {"empty array", "[]", defaults},
      {"array form", R"([2,{"mode":"vertical"}])", local_only(vert)},
      {"array form too long", R"([2,null,null,1])", defaults},
      {"trailing white space", "{\"v\":2,\"local\":{\"mode\":\"vertical\"}} \t\r\n", local_only(vert)},
      {"mode with a capital", R"({"v":2,"local":{"mode":"Vertical"},"opponent":{"mode":"vertical"}})",
       [&] { OverlayPrefs p; p.opponent = vert; return p; }()},
      {"mode as object", R"({"v":2,"local":{"mode":{"vertical":null}}})", local_only(vert)},
      {"mode object with a value", R"({"v":2,"local":{"mode":{"vertical":1}}})", defaults},
      {"width with a fraction", R"({"v":2,"local":{"mode":"vertical","horizontal":{"width":750.0,"height":253}}})", defaults},
      {"height off by one", R"({"v":2,"local":{"mode":"vertical","vertical":{"width":280,"height":508,"x":10}}})", local_only(v280)},
      {"height off by two", R"({"v":2,"local":{"mode":"vertical","vertical":{"width":280,"height":509,"x":5,"y":6}}})", local_only(pos_only)},
      {"width 700 dropped, position kept", R"({"v":2,"local":{"mode":"vertical","vertical":{"width":700,"height":1268,"x":5,"y":6}}})", local_only(pos_only)},
      {"x 100000", R"({"v":2,"local":{"horizontal":{"x":100000,"y":0}}})", defaults},
      {"x -100000", R"({"v":2,"local":{"horizontal":{"x":-100000,"y":0}}})", defaults},
      {"most negative x", R"({"v":2,"local":{"horizontal":{"x":-2147483648,"y":0}}})", defaults},
      {"x beyond 32 bits", R"({"v":2,"local":{"horizontal":{"x":2147483648,"y":0}}})", defaults},
      {"positions just inside", R"({"v":2,"local":{"horizontal":{"x":-99999,"y":99999}}})", local_only(horiz_pos)},
      {"repeated key inside a side", R"({"v":2,"local":{"mode":"horizontal","mode":"vertical"}})", local_only(vert)},
      {"unknown keys skipped", R"({"v":2,"extra":[1,2],"local":{"mode":"vertical","other":"x"}})", local_only(vert)},
      {"side not a record", R"({"v":2,"local":"vertical"})", defaults},
      {"null mode entries", R"({"v":2,"local":{"mode":"vertical","vertical":null,"horizontal":null}})", local_only(vert)},
      {"version 1", R"({"v":1,"local":{"width":300,"height":543}})", local_only(v1_300)},
      {"version 1 invalid side", R"({"v":1,"local":{"width":"300"}})", defaults},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_overlay_prefs(c.text), c.expect) << c.name;
  }
}

TEST(OverlayPrefsText, MatchesTheDocumentedExampleByteForByte) {
  OverlayPrefsStore store;
  test::TempDir dir;
  store.load(std::nullopt, dir.path());
  store.set_mode_pref("local", SheetMode::horizontal);
  store.set_width_pref("local", SheetMode::horizontal, 750);
  store.set_position_pref("local", SheetMode::horizontal, 120, 40);
  store.set_position_pref("opponent", SheetMode::vertical, 900, 200);
  store.set_mode_pref("opponent", SheetMode::vertical);
  const std::string expected =
      "{\n"
      "  \"local\": {\n"
      "    \"horizontal\": {\n"
      "      \"height\": 253,\n"
      "      \"width\": 750,\n"
      "      \"x\": 120,\n"
      "      \"y\": 40\n"
      "    },\n"
      "    \"mode\": \"horizontal\",\n"
      "    \"vertical\": null\n"
      "  },\n"
      "  \"opponent\": {\n"
      "    \"horizontal\": null,\n"
      "    \"mode\": \"vertical\",\n"
      "    \"vertical\": {\n"
      "      \"height\": null,\n"
      "      \"width\": null,\n"
      "      \"x\": 900,\n"
      "      \"y\": 200\n"
      "    }\n"
      "  },\n"
      "  \"v\": 2\n"
      "}";
  EXPECT_EQ(read_file(dir.path() / "overlay.json"), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "overlay.json.tmp"));
  // And it reads back as the same store.
  EXPECT_EQ(parse_overlay_prefs(expected), store.snapshot());
}

TEST(OverlayPrefsText, RoundTripsNegativePositionsAndBothModes) {
  OverlayPrefs p;
  p.local.mode = SheetMode::vertical;
  p.local.vertical = ModePrefs{SheetSize{620, 1123}, SheetPosition{-1500, -20}};
  p.opponent.horizontal = ModePrefs{SheetSize{1447, 488}, std::nullopt};
  p.opponent.vertical = placed(99999, -99999);
  EXPECT_EQ(parse_overlay_prefs(overlay_prefs_text(p)), p);
}

TEST(OverlayPrefsSetters, ClampAndDeriveTheHeight) {
  OverlayPrefsStore store;  // no path: in memory only
  struct Case { SheetMode mode; uint32_t width; SheetSize expect; };
  const Case cases[] = {
      {SheetMode::vertical, 100, {160, 290}},   {SheetMode::horizontal, 100, {373, 126}},
      {SheetMode::vertical, 420, {420, 761}},   {SheetMode::horizontal, 390, {390, 132}},
      {SheetMode::horizontal, 5000, {1447, 488}}, {SheetMode::vertical, 700, {620, 1123}},
      {SheetMode::vertical, 300, {300, 543}},
  };
  for (const auto& c : cases) {
    store.set_width_pref("local", c.mode, c.width);
    EXPECT_EQ(store.size_pref("local", c.mode), c.expect) << c.width;
  }
  store.set_position_pref("opponent", SheetMode::vertical, 250000, -250000);
  EXPECT_EQ(store.position_pref("opponent", SheetMode::vertical), (SheetPosition{250000, -250000}));
  store.clear_size_pref("local", SheetMode::vertical);
  EXPECT_FALSE(store.size_pref("local", SheetMode::vertical));
  EXPECT_TRUE(store.size_pref("local", SheetMode::horizontal));

  const OverlayPrefs before = store.snapshot();
  store.set_width_pref("Local", SheetMode::vertical, 300);
  store.set_mode_pref("both", SheetMode::vertical);
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_EQ(store.mode_pref("nobody"), SheetMode::horizontal);
  EXPECT_FALSE(store.size_pref("nobody", SheetMode::horizontal));
  EXPECT_TRUE(store.settings_json()["prefsPath"].is_null());
}

TEST(OverlayPrefsPath, ChoiceOfFile) {
  const std::filesystem::path data = "/data/Quillmark";
  EXPECT_EQ(choose_overlay_prefs_path(std::nullopt, data), data / "overlay.json");
  EXPECT_EQ(choose_overlay_prefs_path(std::string("   "), data), data / "overlay.json");
  EXPECT_EQ(choose_overlay_prefs_path(std::string(" /x/p.json"), data),
            std::filesystem::path(" /x/p.json"));
  EXPECT_EQ(choose_overlay_prefs_path(std::string("rel.json"), std::nullopt),
            std::filesystem::path("rel.json"));
  EXPECT_EQ(choose_overlay_prefs_path(std::string("\xFF"), data), data / "overlay.json");
  EXPECT_FALSE(choose_overlay_prefs_path(std::nullopt, std::nullopt));
}

TEST(OverlayPrefsStoreFile, LoadKeepsFirstPathAndVersionOneUntilASetter) {
  test::TempDir dir;
  const auto file = dir.path() / "prefs.cfg";
  const std::string v1 = R"({"v":1,"local":{"width":300,"height":543}})";
  write_file(file, v1);
  OverlayPrefsStore store;
  store.load(file.string(), std::nullopt);
  store.load(std::nullopt, dir.path());  // the first path stays
  EXPECT_EQ(store.path(), file);
  EXPECT_EQ(store.mode_pref("local"), SheetMode::vertical);
  EXPECT_EQ(store.size_pref("local", SheetMode::vertical), (SheetSize{300, 543}));
  EXPECT_EQ(read_file(file), v1);  // not written back at load

  store.set_mode_pref("opponent", SheetMode::vertical);
  const OverlayPrefs reread = parse_overlay_prefs(read_file(file));
  EXPECT_EQ(reread, store.snapshot());
  EXPECT_NE(read_file(file).find("\"v\": 2"), std::string::npos);
}

TEST(OverlayPrefsStoreFile, UnreadableFileLeavesStoreAndResetDeletes) {
  test::TempDir dir;
  const auto file = dir.path() / "sub" / "overlay.json";
  OverlayPrefsStore store;
  store.set_mode_pref("local", SheetMode::vertical);  // before load: memory only
  store.load(std::nullopt, dir.path() / "sub");        // no file yet: store untouched
  EXPECT_EQ(store.mode_pref("local"), SheetMode::vertical);
  auto settings = store.settings_json();
  EXPECT_EQ(settings["prefsPath"], file.string());
  EXPECT_FALSE(std::filesystem::exists(file));

  store.set_width_pref("local", SheetMode::vertical, 253);  // creates the folder and the file
  ASSERT_TRUE(std::filesystem::exists(file));
  store.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store.snapshot(), OverlayPrefs{});
  store.set_position_pref("local", SheetMode::horizontal, 1, 2);
  OverlayPrefs expect;
  expect.local.horizontal = placed(1, 2);
  EXPECT_EQ(parse_overlay_prefs(read_file(file)), expect);

  // Invalid UTF-8 in the file: the store is left alone.
  write_file(dir.path() / "bad.json", "{\"v\":2,\"local\":{\"mode\":\"vertical\"},\"x\":\"\xFF\"}");
  OverlayPrefsStore other;
  other.set_mode_pref("opponent", SheetMode::vertical);
  other.load((dir.path() / "bad.json").string(), std::nullopt);
  EXPECT_EQ(other.mode_pref("opponent"), SheetMode::vertical);
  EXPECT_EQ(other.mode_pref("local"), SheetMode::horizontal);
}

// overlay.json is read at start, before any window shows: a pipe or a device
// at its name is refused at once (never waited on, never read without end)
// and a file past the ceiling is not read; the store keeps what it holds.
TEST(OverlayPrefsStoreFile, FileThatIsNoFitFileLeavesTheStore) {
  const std::string vertical = R"({"v":2,"local":{"mode":"vertical"}})";
  test::TempDir dir;
  const auto load = [](const std::filesystem::path& file) {
    OverlayPrefsStore store;
    store.load(file.string(), std::nullopt);
    return store.mode_pref("local");
  };
  write_file(dir.path() / "at.json", vertical + std::string(kOverlayPrefsMaxBytes - vertical.size(), ' '));
  EXPECT_EQ(load(dir.path() / "at.json"), SheetMode::vertical);
  write_file(dir.path() / "past.json",
             vertical + std::string(kOverlayPrefsMaxBytes - vertical.size() + 1, ' '));
  EXPECT_EQ(load(dir.path() / "past.json"), SheetMode::horizontal);
#ifndef _WIN32
  test::PipeFeeder pipe(dir.path() / "pipe.json", vertical);
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(load(pipe.path()), SheetMode::horizontal);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.json");
  EXPECT_EQ(load(dir.path() / "zero.json"), SheetMode::horizontal);
#endif
}

TEST(OverlayPrefsSettings, ReplyShapeAndKeyOrder) {
  OverlayPrefs p;
  p.local.mode = SheetMode::vertical;
  p.local.vertical = ModePrefs{SheetSize{300, 543}, SheetPosition{-4, 7}};
  const auto json = overlay_settings_json(p, std::filesystem::path("/d/overlay.json"));
  EXPECT_EQ(to_compact(json),
            R"({"local":{"mode":"vertical","vertical":{"width":300,"x":-4,"y":7},)"
            R"("horizontal":{"width":null,"x":null,"y":null}},)"
            R"("opponent":{"mode":"horizontal","vertical":{"width":null,"x":null,"y":null},)"
            R"("horizontal":{"width":null,"x":null,"y":null}},"prefsPath":"/d/overlay.json",)"
            R"("minWidth":160,"maxWidth":620,"horizontalMinWidth":373,"horizontalMaxWidth":1447})");
}

// Saves from several threads at once never leave a broken or stale file.
TEST(OverlayPrefsStoreFile, ConcurrentSettersLeaveTheNewestStore) {
  test::TempDir dir;
  OverlayPrefsStore store;
  store.load(std::nullopt, dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 40; ++i) {
        const char* side = (t % 2) ? "local" : "opponent";
        store.set_position_pref(side, (i % 2) ? SheetMode::vertical : SheetMode::horizontal,
                                t * 1000 + i, -i);
        store.set_width_pref(side, SheetMode::horizontal, static_cast<uint32_t>(400 + t * 10 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(parse_overlay_prefs(read_file(dir.path() / "overlay.json")), store.snapshot());
}

}  // namespace
}  // namespace qm
