#pragma once
// What the setup run, its launches and the setup status ask of the machine,
// as replaceable operations: the folder resolution, the game process, the
// launch and close of the game, the elevated helper, the clock and the
// archive's source. `default_setup_platform` gives the real ones; tests give a
// scripted game, a virtual clock and a local archive server.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "setup/bepinex_archive.h"
#include "setup/game_dir.h"

namespace qm {

using SetupClock = std::chrono::steady_clock;

// Every wait of the setup, in one place so that tests can shorten them.
struct SetupTimings {
  std::chrono::milliseconds log_poll{300};
  std::chrono::milliseconds progress_every{10'000};  // more than this since the last line
  std::chrono::seconds first_launch_limit{900};
  std::chrono::seconds second_launch_limit{240};
  std::chrono::milliseconds close_wait{30'000};
  std::chrono::milliseconds close_poll{250};
  int end_checks = 40;
  std::chrono::milliseconds end_poll{100};
  std::chrono::milliseconds grant_wait{120'000};
  std::chrono::milliseconds grant_poll{250};
  std::chrono::seconds auto_retry{60};
};

// A running game process, held from the moment it was found so that ending it
// later never ends another process that got its id.
class GameProcessHold {
 public:
  virtual ~GameProcessHold() = default;
  virtual void terminate() = 0;
};

// How the elevated helper ended.
enum class ElevationEnd {
  granted,   // it ran and reported success
  declined,  // the user (or the system's policy) did not allow it
  failed,    // it ran and failed
};

class ElevatedRun {
 public:
  virtual ~ElevatedRun() = default;
  // How it ended; nothing while it still runs. Never blocks.
  virtual std::optional<ElevationEnd> try_wait() = 0;
};

struct SetupPlatform {
  std::function<GameDirResolution()> resolve_game_dir;
  // The game process's id, or nothing when the game does not run.
  std::function<std::optional<uint32_t>()> find_game;
  // Holds the game process `pid`; nothing when it has gone.
  std::function<std::unique_ptr<GameProcessHold>(uint32_t pid)> hold_game;
  // Asks the game's window to close as its close button would; false when
  // no window was found.
  std::function<bool()> request_game_close;
  // Hands the Steam launch text to the desktop; the desktop's code (0 is
  // success) or the reason it could not be asked.
  std::function<Result<int>(const std::string& url)> open_url;
  std::function<bool(const std::filesystem::path&)> probe_writable;
  // The running program's own path.
  std::function<Result<std::filesystem::path>()> own_executable;
  // Starts the program's own `args` mode elevated; an error when it could not
  // be started at all.
  std::function<Result<std::unique_ptr<ElevatedRun>>(const std::filesystem::path& exe,
                                                     const std::vector<std::string>& args)>
      start_elevated;
  std::function<SetupClock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<std::filesystem::path>()> payload_dir;
  ArchiveSource archive;
  SetupTimings timings;
};

// The machine's own operations.
// Hands `url` to `opener` (on Linux xdg-open), started detached: outside some
// desktops the opener stays in the foreground as long as the program it
// starts (Steam) runs, so only its start is taken as the launch: 0 once it
// has started, or the reason it could not be started.
#ifndef _WIN32
Result<int> open_url_detached(const std::filesystem::path& opener, const std::string& url);
#endif

SetupPlatform default_setup_platform();

}  // namespace qm
