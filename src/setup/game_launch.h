#pragma once
// Running the game for the setup: the launch through Steam, the watch of
// BepInEx's logs while the game starts, and the close.
//
// A log that survives its deletion before a launch (a locked or read-only
// file) is not read as evidence: only what is written to it after the launch
// counts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "setup/bepinex_log.h"
#include "setup/setup_platform.h"

namespace qm {

inline constexpr uint32_t kSteamAppId = 7315062;

using LogRule = std::function<bool(const LogScan&)>;
using ProgressLine = std::function<void(const std::string& line)>;

// "steam://rungameid/7315062".
std::string steam_launch_text();

// Asks Steam to start the game; nothing waits for it. Fails with the
// platform's "Steam refused the launch (…{code}…)." sentence, or, when the
// opener could not be started at all, with the system's reason.
Status launch_game_via_steam(const SetupPlatform& platform);

// What a wait counts as new: the state of both logs just before the launch.
struct LaunchBaseline {
  LogBaseline output;
  LogBaseline error;
};

// Polls the logs until `rule` holds (the scan that satisfied it), BepInEx
// writes its error log, the game closes after BepInEx started, or `limit`
// passes; reports "{label}… {seconds}s" every 10 seconds. At the limit, when
// no game process was seen and the log holds nothing since the launch, the
// failure says that the game did not start and to look in Steam.
Result<LogScan> wait_for_bepinex(const SetupPlatform& platform,
                                 const std::filesystem::path& game_dir, const LogRule& rule,
                                 std::chrono::seconds limit, const ProgressLine& progress,
                                 const LaunchBaseline& baseline = {});

// Closes the running game: a close request to its window, then after the
// wait it is ended through the handle taken when it was found.
void close_game(const SetupPlatform& platform);

// The two launches: delete the old logs, launch, wait, close.
Result<LogScan> first_launch(const SetupPlatform& platform, const std::filesystem::path& game_dir,
                             const ProgressLine& progress);
Result<LogScan> second_launch(const SetupPlatform& platform, const std::filesystem::path& game_dir,
                              const ProgressLine& progress);

}  // namespace qm
