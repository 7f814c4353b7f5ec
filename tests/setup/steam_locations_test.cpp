/*
 * Checks the Steam lookups under a temporary HOME. The user path is the SteamPath directly under
 * HKCU/Software/Valve/Steam in ~/.steam/registry.vdf; the SteamPath entries under HKLM and in a
 * nested app entry are ignored. The machine install path follows the ~/.steam/root link. Both
 * lookups are empty before the files exist, and a pipe at the registry file's name is rejected
 * unread.
 */
#include "platform/steam_locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support/pipe_feeder.h"
#include "test_support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(SteamLocations, UserPathComesFromSteamsRegistryFile) {
  test::TempDir t;
  // HOME points at the temporary folder, so both lookups see only the files made here.
  setenv("HOME", t.path().c_str(), 1);
  EXPECT_EQ(platform::steam_user_path(), std::nullopt);
  EXPECT_EQ(platform::steam_machine_install_path(), std::nullopt);

  fs::create_directories(t.path() / ".steam");
  std::ofstream(t.path() / ".steam" / "registry.vdf")
      << "\"Registry\"\n{\n\t\"HKLM\"\n\t{\n\t\t\"Software\" { \"Valve\" { \"Steam\" {\n"
         "\t\t\t\"SteamPath\"\t\t\"/wrong/root\"\n\t\t} } }\n\t}\n"
         "\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
         "\t\t\t\t\"Steam\"\n\t\t\t\t{\n"
         "\t\t\t\t\t\"language\"\t\t\"english\"\n"
         "\t\t\t\t\t\"Apps\" { \"7315062\" { \"SteamPath\" \"/wrong/app\" } }\n"
         "\t\t\t\t\t\"SteamPath\"\t\t\"/home/u/.local/share/Steam\"\n"
         "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  EXPECT_EQ(platform::steam_user_path(), "/home/u/.local/share/Steam");

  fs::create_directories(t.path() / "steam-install");
  fs::create_directory_symlink(t.path() / "steam-install", t.path() / ".steam" / "root");
  EXPECT_EQ(platform::steam_machine_install_path(), (t.path() / "steam-install").string());
}

// Steam's file is read only when it is a regular file: a pipe at its name is
// refused at once, and never read.
TEST(SteamLocations, APipeAtTheRegistryFileIsNotRead) {
  test::TempDir t;
  setenv("HOME", t.path().c_str(), 1);
  fs::create_directories(t.path() / ".steam");
  test::PipeFeeder pipe(t.path() / ".steam" / "registry.vdf",
                        "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { "
                        "\"SteamPath\" \"/from/the/pipe\" } } } } }\n");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(platform::steam_user_path(), std::nullopt);
  // The feeder wrote nothing, so the pipe was never opened for reading.
  EXPECT_EQ(pipe.fed(), 0);
}

}  // namespace
}  // namespace qm
