#include "setup/probes.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>

#include "setup/bepinex_config.h"
#include "test_support/user_folders.h"
#include "setup/zip_maker.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"
#include "test_support/links.h"

namespace qm {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folders.ok()) GTEST_SKIP() << test::kUserFoldersNotMapped;
    game = t.path() / "game";
    payload = t.path() / "app" / "plugin";
    fs::create_directories(game);
    write_file(payload / "Quillmark.Plugin.dll", "plugin-v2");
    write_file(payload / "CorvaneDeckTracker.Core.dll", "core-v2");
    write_file(payload / "version.txt", "2.0.0\n");
  }
  fs::path marker() const { return t.path() / "data" / "Quillmark" / "plugin-removed"; }
  fs::path installed(const char* name) const { return game / "BepInEx/plugins/Quillmark" / name; }

  test::TempDir t;
  test::UserFolders folders{t.path()};
  fs::path game, payload;
};

TEST_F(Probes, WriteTestLeavesNothingAndFailsWhereNothingCanBeWritten) {
  EXPECT_TRUE(probe_writable(game));
  EXPECT_FALSE(fs::exists(game / ".corvanedecktracker-write-test"));
  write_file(t.path() / "a-file", "x");
  EXPECT_FALSE(probe_writable(t.path() / "a-file"));  // not a folder
  EXPECT_FALSE(probe_writable(t.path() / "missing"));
}

TEST_F(Probes, BuildMarkerIsTheTwelveBytesAndReadsTrimmed) {
  fs::create_directories(game / "BepInEx");
  EXPECT_EQ(read_bepinex_build(game), std::nullopt);
  ASSERT_TRUE(write_bepinex_build(game).has_value());
  EXPECT_EQ(read_file(game / "BepInEx/.bepinex-build"), "6.0.0-be.791");

  write_file(game / "BepInEx/.bepinex-build", "6.0.0-be.791\r\n");
  EXPECT_EQ(read_bepinex_build(game), std::optional<std::string>(PINNED_BEPINEX_BUILD));
  write_file(game / "BepInEx/.bepinex-build", "6.0.0-BE.791");
  EXPECT_NE(read_bepinex_build(game), std::optional<std::string>(PINNED_BEPINEX_BUILD));
  write_file(game / "BepInEx/.bepinex-build", " \n");
  EXPECT_EQ(read_bepinex_build(game), std::nullopt);
  write_file(game / "BepInEx/.bepinex-build", "6.0.0\xff");
  EXPECT_EQ(read_bepinex_build(game), std::nullopt);

  // The BepInEx folder is not created by the marker write.
  EXPECT_FALSE(write_bepinex_build(t.path() / "elsewhere").has_value());
}

TEST_F(Probes, InteropCountsDllEntriesAndReadyNeedsQuarlFile) {
  EXPECT_EQ(count_interop_dlls(game), 0u);
  EXPECT_FALSE(interop_ready(game));
  write_file(game / "BepInEx/interop/Quarl.dll", "x");
  write_file(game / "BepInEx/interop/Other.DLL", "x");
  write_file(game / "BepInEx/interop/readme.txt", "x");
  write_file(game / "BepInEx/interop/.dll", "x");
  write_file(game / "BepInEx/interop/sub/Deep.dll", "x");
  EXPECT_EQ(count_interop_dlls(game), 2u);
  fs::create_directories(game / "BepInEx/interop/Folder.dll");
  EXPECT_EQ(count_interop_dlls(game), 3u);  // entries, not only files
  EXPECT_TRUE(interop_ready(game));
  fs::remove(game / "BepInEx/interop/Quarl.dll");
  fs::create_directories(game / "BepInEx/interop/Quarl.dll");
  EXPECT_FALSE(interop_ready(game));
}

TEST_F(Probes, PayloadFolderIsPluginBesideTheExecutable) {
  EXPECT_EQ(plugin_payload_dir_for(t.path() / "app" / "quillmark"), payload);
  EXPECT_EQ(plugin_payload_dir_for(t.path() / "game" / "quillmark"), std::nullopt);
  EXPECT_EQ(plugin_payload_dir_for(std::nullopt), std::nullopt);
}

#ifndef _WIN32
TEST_F(Probes, InstalledProgramFindsThePluginInItsDataFolder) {
  // <prefix>/bin/quillmark with the plugin in <prefix>/share/quillmark/plugin.
  const fs::path shared = t.path() / "usr" / "share" / "quillmark" / "plugin";
  fs::create_directories(shared);
  fs::create_directories(t.path() / "usr" / "bin");
  EXPECT_EQ(plugin_payload_dir_for(t.path() / "usr" / "bin" / "quillmark"), shared);
  // The folder beside the executable comes first.
  fs::create_directories(t.path() / "usr" / "bin" / "plugin");
  EXPECT_EQ(plugin_payload_dir_for(t.path() / "usr" / "bin" / "quillmark"),
            t.path() / "usr" / "bin" / "plugin");
}
#endif

TEST_F(Probes, InstallCopiesChangedFilesAndClearsTheRemovalMarker) {
  mark_plugin_removed();
  EXPECT_EQ(read_file(marker()), "removed from the settings window\n");

  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  for (const char* name : kPluginFiles) EXPECT_EQ(read_file(installed(name)), read_file(payload / name));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(installed_plugin_version(game), "2.0.0");
  EXPECT_EQ(payload_plugin_version(payload), "2.0.0");
  EXPECT_TRUE(plugin_up_to_date(game, payload));

  // All equal: nothing is copied (a read-only copy stays as it is), the marker still goes.
  const auto before = fs::last_write_time(installed("Quillmark.Plugin.dll"));
  mark_plugin_removed();
  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  EXPECT_EQ(fs::last_write_time(installed("Quillmark.Plugin.dll")), before);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Probes, UpToDateComparesTheAssembliesOnly) {
  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  write_file(installed("version.txt"), "   \n");
  EXPECT_TRUE(plugin_up_to_date(game, payload));
  EXPECT_EQ(installed_plugin_version(game), std::nullopt);
  write_file(installed("CorvaneDeckTracker.Core.dll"), "core-v1");
  EXPECT_FALSE(plugin_up_to_date(game, payload));
  fs::remove(installed("CorvaneDeckTracker.Core.dll"));
  EXPECT_FALSE(plugin_up_to_date(game, payload));
  EXPECT_FALSE(files_identical(payload / "missing", payload / "missing"));
}

TEST_F(Probes, MissingPayloadFileStopsAfterTheEarlierCopies) {
  fs::remove(payload / "version.txt");
  mark_plugin_removed();
  const Status r = install_plugin_files(game, payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.message(), "The installer is missing " + (payload / "version.txt").string() + ".");
  EXPECT_TRUE(fs::exists(installed("Quillmark.Plugin.dll")));
  EXPECT_TRUE(fs::exists(installed("CorvaneDeckTracker.Core.dll")));
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Probes, FailedCopyNamesTheDestination) {
  fs::create_directories(installed("CorvaneDeckTracker.Core.dll") / "in-the-way");
  const Status r = install_plugin_files(game, payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.message().rfind(installed("CorvaneDeckTracker.Core.dll").string() + ": ", 0), 0u)
      << r.message();
}

// A link planted at any name the setup writes is replaced by the new file;
// the file it points to keeps its content.
TEST_F(Probes, WritersReplaceALinkAtTheirNameAndNeverWriteThroughIt) {
  fs::create_directories(game / "BepInEx");
  fs::create_directories(marker().parent_path());
  const fs::path victim = t.path() / "victim";
  struct Case {
    const char* label;
    fs::path at;
    std::function<void()> write;
    std::string expected;  // what stands at the name afterwards; "" when nothing
  };
  const Case cases[] = {
      {"write test", game / ".corvanedecktracker-write-test",
       [&] { EXPECT_TRUE(probe_writable(game)); }, ""},
      {"build marker", game / "BepInEx/.bepinex-build",
       [&] { EXPECT_TRUE(write_bepinex_build(game).has_value()); }, "6.0.0-be.791"},
      {"plugin file", installed("CorvaneDeckTracker.Core.dll"),
       [&] { EXPECT_TRUE(install_plugin_files(game, payload).has_value()); }, "core-v2"},
      {"removal marker", marker(), [] { mark_plugin_removed(); },
       "removed from the settings window\n"},
  };
  for (const Case& c : cases) {
    write_file(victim, "keep me");
    fs::create_directories(c.at.parent_path());
    fs::remove(c.at);
    QM_NEED_LINK(test::make_link(c.at, victim));
    c.write();
    EXPECT_EQ(read_file(victim), "keep me") << c.label;
    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.at))) << c.label;
    } else {
      EXPECT_FALSE(fs::is_symlink(c.at)) << c.label;
      EXPECT_EQ(read_file(c.at), c.expected) << c.label;
    }
    for (const auto& entry : fs::directory_iterator(c.at.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << c.label << ": " << entry.path();
    }
  }
}

// The setup's writes and its removal walk every folder below the game folder
// without following a link: a folder link on the way to a folder outside (or
// to nothing) is refused by name, and nothing outside is written or removed.
TEST_F(Probes, WritesAndTheRemovalNeverFollowAFolderLinkOutOfTheGameFolder) {
  const fs::path outside = t.path() / "outside";
  struct Case {
    const char* label;
    const char* link;   // below the game folder
    bool dangling;      // to a folder that does not exist, else to `outside`
    std::function<Status()> act;
    std::string error;  // "" for success
  };
  const auto refused = [](const std::string& name) {
    return name + " is a link, which is not followed";
  };
  const Case cases[] = {
      {"configuration, config folder", "BepInEx/config", false,
       [&] { return write_log_settings(game); }, refused("BepInEx/config")},
      {"plugin copy, plugins folder", "BepInEx/plugins", false,
       [&] { return install_plugin_files(game, payload); }, refused("BepInEx/plugins")},
      {"plugin copy, plugin folder", "BepInEx/plugins/Quillmark", false,
       [&] { return install_plugin_files(game, payload); }, refused("BepInEx/plugins/Quillmark")},
      {"plugin copy, dangling plugin folder", "BepInEx/plugins/Quillmark", true,
       [&] { return install_plugin_files(game, payload); }, refused("BepInEx/plugins/Quillmark")},
      {"build marker, BepInEx folder", "BepInEx", false,
       [&] { return write_bepinex_build(game); }, refused("BepInEx")},
      {"removal, plugins folder", "BepInEx/plugins", false,
       [&] { return remove_plugin_dir(game); }, refused("BepInEx/plugins")},
      // The link at the plugin folder's own name is removed, not followed.
      {"removal, plugin folder", "BepInEx/plugins/Quillmark", false,
       [&] { return remove_plugin_dir(game); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(game);
    fs::remove_all(outside);
    write_file(outside / "keep.txt", "kept");
    write_file(outside / "Quillmark/version.txt", "1.0.0");
    write_file(outside / "BepInEx.cfg", "[Logging]\nUnityLogListening = true\n");
    const std::vector<std::string> before = test::tree(outside);
    fs::create_directories((game / c.link).parent_path());
    QM_NEED_LINK(c.dangling ? test::make_dangling_link(game / c.link, t.path() / "missing")
                            : test::make_link(game / c.link, outside));
    const Status r = c.act();
    EXPECT_EQ(r ? std::string() : r.message(), c.error);
    if (c.error.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(game / c.link)));
    }
    EXPECT_EQ(test::tree(outside), before);
    EXPECT_EQ(read_file(outside / "Quillmark/version.txt"), "1.0.0");
    EXPECT_EQ(read_file(outside / "BepInEx.cfg"), "[Logging]\nUnityLogListening = true\n");
    EXPECT_FALSE(fs::exists(t.path() / "missing"));
  }
}

#ifndef _WIN32
// Payload and installed files are read only when they are regular files of
// a bounded size: a pipe neither hangs the comparison nor the copy.
TEST_F(Probes, PluginReadsRefuseWhatIsNotARegularFile) {
  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  fs::remove(installed("Quillmark.Plugin.dll"));
  ASSERT_EQ(::mkfifo(installed("Quillmark.Plugin.dll").c_str(), 0600), 0);
  EXPECT_FALSE(plugin_up_to_date(game, payload));
  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  EXPECT_EQ(read_file(installed("Quillmark.Plugin.dll")), "plugin-v2");

  fs::remove(installed("version.txt"));
  fs::create_symlink("/dev/zero", installed("version.txt"));
  EXPECT_EQ(installed_plugin_version(game), std::nullopt);
}
#endif

TEST_F(Probes, RemovePluginDirAndTheMarkerWithoutADataFolder) {
  EXPECT_TRUE(remove_plugin_dir(game).has_value());  // nothing there yet
  ASSERT_TRUE(install_plugin_files(game, payload).has_value());
  write_file(game / "BepInEx/plugins/Other/keep.dll", "x");
  EXPECT_TRUE(remove_plugin_dir(game).has_value());
  EXPECT_FALSE(fs::exists(game / "BepInEx/plugins/Quillmark"));
  EXPECT_TRUE(fs::exists(game / "BepInEx/plugins/Other/keep.dll"));

  folders.remove_data_home();
  EXPECT_EQ(plugin_removed_marker_path(), std::nullopt);
  mark_plugin_removed();  // does nothing, reports nothing
  EXPECT_TRUE(install_plugin_files(game, payload).has_value());
}

}  // namespace
}  // namespace qm
