// The setup status over real fixture folders.

#include "setup/setup_status.h"

#include <gtest/gtest.h>

#include "setup/fake_setup_machine.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

using test::write_file;
namespace fs = std::filesystem;

// Builds folders by hand, without running setup, and checks what compute_setup_status reports
// through a FakeMachine whose game folder resolves to game with source "steam".
class SetupStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(payload / "Quillmark.Plugin.dll", "plugin");
    write_file(payload / "CorvaneDeckTracker.Core.dll", "core");
    write_file(payload / "version.txt", "1.2.3\n");
    machine.resolution = {game, "steam"};
  }

  // A folder the way a finished setup leaves it.
  void finished() {
    write_file(game / "CorvaneTCG.exe", "game");
    write_file(game / "BepInEx/core/BepInEx.Unity.IL2CPP.dll", "loader");
    write_file(game / "BepInEx/.bepinex-build", "6.0.0-be.791");
    write_file(game / "BepInEx/config/BepInEx.cfg",
               "[Logging]\nUnityLogListening = false\n\n[Logging.Console]\nEnabled = false\n");
    // There are three files in interop, and the golden JSON counts two of them, so notes.txt is
    // not counted; Quarl.dll is the file the interop step looks for.
    write_file(game / "BepInEx/interop/Quarl.dll", "q");
    write_file(game / "BepInEx/interop/Il2Cppmscorlib.dll", "m");
    write_file(game / "BepInEx/interop/notes.txt", "n");
    // The plugin folder gets byte copies of the payload files, so the plugin counts as up to date.
    for (const char* name : {"Quillmark.Plugin.dll", "CorvaneDeckTracker.Core.dll", "version.txt"}) {
      fs::create_directories(game / "BepInEx/plugins/Quillmark");
      fs::copy_file(payload / name, game / "BepInEx/plugins/Quillmark" / name,
                    fs::copy_options::overwrite_existing);
    }
    // The bracketed name and the hooks line become logLoadedVersion 1.2.3 and logHooks true in the
    // JSON.
    write_file(game / "BepInEx/LogOutput.log",
               "Loading [Corvane Deck Tracker 1.2.3]\nHooks installed: 7\n");
  }

  // The archive source is left empty. With has_payload false no payload folder is passed, which
  // leaves payloadVersion empty and puts step at "plugin".
  SetupStatus status(const SetupRun& run = {}) {
    return compute_setup_status(run, machine.platform({}, has_payload ? std::optional(payload)
                                                                      : std::nullopt));
  }

 public:
  test::TempDir t;
  fs::path game = t.path() / "Corvane TCG";
  fs::path payload = t.path() / "app/plugin";
  bool has_payload = true;
  test::FakeMachine machine{game};
};

TEST_F(SetupStatusTest, GoldenJsonOfAFinishedFolder) {
  finished();
  // The folder as JSON text (a Windows path's backslashes escaped).
  std::string dir_json;
  // Each backslash is doubled, so C:\Games becomes C:\\Games as the JSON writer emits it; paths
  // without backslashes are unchanged.
  for (const char c : game.string()) dir_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string expected =
      "{\"gameDir\":\"" + dir_json +
      "\",\"gameSource\":\"steam\",\"gameOk\":true,\"gameRunning\":false,\"writable\":true,"
      "\"bepinex\":true,\"bepinexVersion\":\"6.0.0-be.791\",\"bepinexPinned\":true,"
      "\"unityLogListening\":false,\"consoleEnabled\":false,\"interopReady\":true,"
      "\"interopCount\":2,\"pluginInstalled\":true,\"pluginVersion\":\"1.2.3\","
      "\"pluginUpToDate\":true,\"payloadVersion\":\"1.2.3\",\"logLoadedVersion\":\"1.2.3\","
      "\"logHooks\":true,\"logError\":null,\"step\":\"ready\",\"busy\":false,\"progress\":\"\","
      "\"lastError\":null}";
  EXPECT_EQ(to_compact(setup_status_json(status())), expected);
  // Checking writability leaves no probe file behind in the game folder.
  EXPECT_FALSE(fs::exists(game / ".corvanedecktracker-write-test"));

  // The dash of the hooks text is written as it is, not escaped.
  write_file(game / "BepInEx/LogOutput.log", "Hooks installed: 7\nFailed to install hooks\n");
  // The log now has no Loading line, so logLoadedVersion turns null while the failure line fills
  // logError. The run's progress, error and busy flag pass straight into the JSON.
  machine.running = true;
  const std::string json = to_compact(setup_status_json(
      status(SetupRun{"extracting BepInEx\u2026", "It broke.", true})));
  EXPECT_NE(json.find("\"gameRunning\":true"), std::string::npos);
  EXPECT_NE(json.find("\"logLoadedVersion\":null,\"logHooks\":true,\"logError\":\"The plugin "
                      "loaded but its hooks failed \u2014 see BepInEx\\\\LogOutput.log.\""),
            std::string::npos);
  EXPECT_NE(json.find("\"step\":\"ready\",\"busy\":true,\"progress\":\"extracting "
                      "BepInEx\u2026\",\"lastError\":\"It broke.\"}"),
            std::string::npos);
  // 69 bytes for 67 characters: in UTF-8 the em dash takes three bytes and the backslash one.
  EXPECT_EQ(std::string(kHooksFailedText).size(), 69u);
}

TEST_F(SetupStatusTest, NoFolderFillsOnlyWhatDoesNotNeedOne) {
  // Without a folder, every field that needs one is false or null and step is "game". gameRunning,
  // payloadVersion and the run's busy flag and progress are still filled.
  machine.resolution = {std::nullopt, "none"};
  machine.running = true;
  const std::string json = to_compact(setup_status_json(status(SetupRun{"p", std::nullopt, true})));
  EXPECT_EQ(json,
            "{\"gameDir\":null,\"gameSource\":\"none\",\"gameOk\":false,\"gameRunning\":true,"
            "\"writable\":false,\"bepinex\":false,\"bepinexVersion\":null,\"bepinexPinned\":false,"
            "\"unityLogListening\":null,\"consoleEnabled\":null,\"interopReady\":false,"
            "\"interopCount\":0,\"pluginInstalled\":false,\"pluginVersion\":null,"
            "\"pluginUpToDate\":false,\"payloadVersion\":\"1.2.3\",\"logLoadedVersion\":null,"
            "\"logHooks\":false,\"logError\":null,\"step\":\"game\",\"busy\":true,"
            "\"progress\":\"p\",\"lastError\":null}");
}

TEST_F(SetupStatusTest, StepIsTheFirstPieceNotInPlace) {
  struct Case {
    const char* name;
    std::function<void(SetupStatusTest&)> change;
    const char* step;
  };
  // Each case breaks one piece of a finished folder; the expected steps follow the order game,
  // bepinex, config, interop, plugin, ready.
  const std::vector<Case> cases = {
      {"finished", [](auto&) {}, "ready"},
      {"no executable", [](auto& s) { fs::remove(s.game / "CorvaneTCG.exe"); }, "game"},
      {"executable is a folder",
       [](auto& s) {
         fs::remove(s.game / "CorvaneTCG.exe");
         // A folder named CorvaneTCG.exe does not count as the executable.
         fs::create_directories(s.game / "CorvaneTCG.exe");
       },
       "game"},
      {"other build",
       [](auto& s) { write_file(s.game / "BepInEx/.bepinex-build", "6.0.0-be.790"); }, "bepinex"},
      {"no marker", [](auto& s) { fs::remove(s.game / "BepInEx/.bepinex-build"); }, "bepinex"},
      {"no core assembly",
       [](auto& s) { fs::remove(s.game / "BepInEx/core/BepInEx.Unity.IL2CPP.dll"); }, "bepinex"},
      {"no cfg", [](auto& s) { fs::remove(s.game / "BepInEx/config/BepInEx.cfg"); }, "config"},
      {"unity log still on",
       [](auto& s) {
         // UnityLogListening still true sends step back to config, even with the console off.
         write_file(s.game / "BepInEx/config/BepInEx.cfg",
                    "[Logging]\nUnityLogListening = true\n[Logging.Console]\nEnabled = false\n");
       },
       "config"},
      {"console setting absent",
       [](auto& s) {
         // A cfg without the console section counts as not in place either.
         write_file(s.game / "BepInEx/config/BepInEx.cfg", "[Logging]\nUnityLogListening = false\n");
       },
       "config"},
      {"no Quarl.dll", [](auto& s) { fs::remove(s.game / "BepInEx/interop/Quarl.dll"); }, "interop"},
      {"other plugin assembly",
       [](auto& s) { write_file(s.game / "BepInEx/plugins/Quillmark/Quillmark.Plugin.dll", "old"); },
       "plugin"},
      {"only version.txt differs",
       [](auto& s) { write_file(s.game / "BepInEx/plugins/Quillmark/version.txt", "0.9"); },
       "ready"},
      {"no payload", [](auto& s) { s.has_payload = false; }, "plugin"},
      {"game running and folder busy", [](auto& s) { s.machine.running = true; }, "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the folder, the payload flag and the running flag are
    // reset and the finished folder is rebuilt each time.
    fs::remove_all(game);
    has_payload = true;
    machine.running = false;
    finished();
    c.change(*this);
    // Every case passes a busy run, and the "game running and folder busy" case still yields
    // ready: neither the running game nor the busy flag changes the step.
    const SetupStatus s = status(SetupRun{"", std::nullopt, true});
    EXPECT_EQ(s.step, c.step);
    if (std::string(c.name) == "no Quarl.dll") {
      // Removing Quarl.dll leaves Il2Cppmscorlib.dll, so the count drops from 2 to 1.
      EXPECT_EQ(s.interopCount, 1u);
    }
    if (std::string(c.name) == "no payload") {
      EXPECT_FALSE(s.payloadVersion);
    }
    if (std::string(c.name) == "only version.txt differs") {
      // Only the assemblies decide whether the plugin is current: the installed version.txt of 0.9
      // is reported as it is, and the step stays ready.
      EXPECT_EQ(s.pluginVersion, "0.9");
      EXPECT_EQ(s.payloadVersion, "1.2.3");
    }
    if (std::string(c.name) == "no cfg") {
      // Without the cfg, both settings are empty rather than false.
      EXPECT_FALSE(s.unityLogListening);
      EXPECT_FALSE(s.consoleEnabled);
    }
  }
}

}  // namespace
}  // namespace qm
