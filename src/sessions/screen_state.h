#pragma once
// The live-match flags: whether a match is being played or loaded in the
// running game, and which game screen the plugin last saw (`screen.json`).
// `read_live` stores them in the application state, where the overlay follow
// loop reads them.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "sessions/session_status.h"

namespace qm {

enum class ScreenKind : uint8_t { unknown = 0, home = 1, other = 2, battle = 3 };

struct LiveFlags {
  bool live = false;
  ScreenKind screen = ScreenKind::unknown;

  bool operator==(const LiveFlags&) const = default;
};

// The flags for sessions folder `root` and the status just read from it.
// `game_start_ms` is the creation time of the running game process in Unix
// milliseconds, or nothing when it is not known (the game is not running, or
// its times could not be read). Never fails.
//
// - screen.json older than the game start describes an earlier run: unknown.
// - A state that has not ended (`ended` exactly `true`) is live, unless it
//   was last written before the game started.
// - A pending document is live unless its `atMs` lies before the game start.
LiveFlags read_screen_state(const std::filesystem::path& root, const SessionStatus& status,
                            std::optional<uint64_t> game_start_ms);

}  // namespace qm
