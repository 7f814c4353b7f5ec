#pragma once
// Two background threads keep the overlay windows in step with the game: the
// follow thread (every 500 ms, and as soon as the window system reports a
// change) decides from the game window, the live-match flags and the tray's
// overlay switch whether the sheets and the badge are shown, and lays them
// out; the z-order keeper (every 250 ms) keeps them just above the game: over
// everything while the game is in front, and never over another program
// brought in front of the game. Both keep what they read of the windows and
// read again only what the window system reports as changed, so a tick in
// which nothing changed asks the window system nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "overlay/overlay_windows.h"
#include "platform/game_window.h"

namespace qm::overlay {

// The live-match flags as the follow thread reads them: whether a match is
// live and the game screen (0 unknown, 1 home, 2 other, 3 battle).
struct LiveReading {
  bool live = false;
  uint8_t screen = 0;
};

struct OverlayWants {
  bool sheets = false;
  bool badge = false;
  bool operator==(const OverlayWants&) const = default;
};

// Sheets: forced, or a game window with a live match. Badge: not forced, a
// game window, no live match, and the home screen or none known.
OverlayWants overlay_wants(bool game_found, bool forced, const LiveReading& live);

// Whether the sheets must be laid out again for this reading; updates `last`.
// Only a wanted sheet over a found game window counts; otherwise `last` is
// forgotten so that the next found window counts as a change.
bool geometry_changed(GameWindow& last, const GameWindow& reading, bool sheets_wanted);

// The follow thread's own state.
struct FollowState {
  GameWindow last;
  bool sheet_shown[2] = {false, false};  // local, opponent
  bool sheets_shown() const { return sheet_shown[0] && sheet_shown[1]; }
  bool badge_shown = false;
  std::optional<SheetSize> badge_size;
  // Ticks left in which the sheets are looked at after a layout: the window
  // system applies the sizes and places asked in its own time and order, a
  // window manager or another program may still move a sheet, and a sheet
  // found elsewhere than the layout put it is laid out again. Each tick of
  // the window looks, whatever the one before found.
  int settle_ticks = 0;
};

// How many ticks after a layout the sheets are looked at (5 s).
inline constexpr int kSettleTicks = 10;

// One tick of the follow loop for a reading of the game window. A window that
// could not be created is never counted as shown, so a later tick creates it
// again while it is still wanted.
void follow_tick(FollowState& state, OverlayWindowOps& ops, const GameWindow& reading,
                 const LiveReading& live, bool forced);

// The game window the follow thread saw last (0: none), read by the keeper.
std::atomic<uint64_t>& last_game_hwnd();

// What the z-order keeper saw on its last tick: whether each of the two
// sheets and the badge was shown.
struct KeeperState {
  bool shown[3] = {false, false, false};
  // The game window each overlay was last marked as standing for (0: none,
  // while it is hidden).
  uint64_t owner[3] = {0, 0, 0};
  // An overlay shown or marked while another program is in front is put just
  // above the game at once and looked at again on the next tick, once the
  // window manager has taken in the change.
  bool restack_due[3] = {false, false, false};
  // Each overlay's native window, once known (the windows live until the
  // process ends).
  platform::NativeWindow handle[3] = {0, 0, 0};
  // What the last tick acted on.
  bool checked = false;
  bool front = false;
  uint64_t game = 0;
};

// Whether the keeper has anything to do: on its first tick, when the window
// system reported a change, when the game came to or left the front or
// another game window is followed, and while a restack is due. A change of
// the window in front counts only while a game window is followed. An
// overlay window not known yet (one never shown) waits for a change of the
// window list, which its showing brings.
bool keeper_tick_due(const KeeperState& state, const platform::WindowChanges& changes,
                     bool game_in_front, uint64_t game_hwnd);

// How long the keeper waits for word of a change after a tick, before its
// next one: without a game window, with nothing left to do and a window
// system that reports its changes, it has nothing to keep until an overlay is
// shown or hidden, the window list moves or a game window is found, so it
// waits for such word (at most `kKeeperIdleWait`, since a game window found
// again after being minimised need not move the window list); otherwise not
// at all.
inline constexpr std::chrono::milliseconds kKeeperIdleWait{2000};
std::chrono::milliseconds keeper_idle_wait(const KeeperState& state,
                                           const platform::WindowChanges& changes,
                                           uint64_t game_hwnd);

// One tick of the z-order keeper. Where overlays are owned by the game
// (X11), each shown overlay is marked as the game's own window, which the
// window manager keeps just above the game, and one shown while another
// program is in front is put back just above the game. In the topmost band
// (Windows), each overlay is topmost while the game is in front, and
// otherwise not, directly above the game; an overlay that appears while
// another program is in front goes directly above the game too. No overlay
// is ever owned by the game there.
void keep_overlays_topmost_tick(OverlayHost& host, KeeperState& state, bool game_in_front,
                                uint64_t game_hwnd);

struct FollowInputs {
  std::function<LiveReading()> live;
  std::function<bool()> forced;
  std::string version;
};

// Starts the keeper and then the follow thread, once per process; later calls
// do nothing. The threads are detached and run until the process ends.
void start_overlay_threads(std::shared_ptr<ShellOverlayHost> host, FollowInputs inputs);

}  // namespace qm::overlay
