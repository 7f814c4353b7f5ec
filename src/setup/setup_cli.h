#pragma once
// The setup's command-line modes, run before any window or thread exists:
//
//   --grant-write <folder>                 opens the game folder up for the
//                                          user who asked (run elevated by
//                                          the setup itself)
//   --setup-game [--game-dir <folder>] [--skip-launch]
//                                          the whole plugin setup, each line
//                                          printed with "[setup] " and written
//                                          to setup.log

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/write_access.h"
#include "setup/setup_platform.h"

namespace qm {

struct SetupArgs {
  bool setup_game = false;
  std::optional<std::string> game_dir;
  bool skip_launch = false;
  std::optional<std::string> grant_folder;
  bool operator==(const SetupArgs&) const = default;
};

// Reads the arguments after the program's name once, left to right, each
// compared whole and case-sensitively; "--game-dir" and "--grant-write" take
// the next argument whatever it is (none left: the value is cleared again).
SetupArgs parse_setup_args(const std::vector<std::string>& args);

struct SetupCliServices {
  SetupPlatform platform;
  platform::AccessTool access_tool;
  std::function<void(const std::string&)> print;  // the standard output
};

SetupCliServices default_setup_cli_services();

// The exit code of the mode that ran (the write-access mode when a folder was
// given, else the setup mode when asked for), or nothing when none ran.
std::optional<int> run_setup_cli(const std::vector<std::string>& args,
                                 const SetupCliServices& services);

// The write-access mode. The folder must hold the game (CorvaneTCG.exe as a
// file) and not be a system folder; only the invoking user gets access.
int run_grant_write(const std::string& folder, const SetupCliServices& services);

// The setup mode.
int run_setup_mode(const SetupArgs& args, const SetupCliServices& services);

}  // namespace qm
